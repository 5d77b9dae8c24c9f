// SPDX-License-Identifier: GPL-2.0-or-later
// The controlling terminal on Linux, the stand-in for the console window.
#include "platform/posix/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform::posix {

namespace {

std::atomic<bool> windowHidden{false};
constexpr int MaxRestorers = 4;
std::atomic<TerminalRestorer> restorers[MaxRestorers];
std::atomic<bool> restoreBegun{false};

// The user's title is on the terminal's title stack once the program has set a title of its own.
// A title being written holds off the pop until it is out, so that the pop comes last.
std::atomic<bool> titlePushed{false};
std::atomic<int> titlesBeingWritten{0};

// The modes the viewer changes, as they were before its first change; written before
// `modesSaved` is set, so a signal handler that sees the flag finds them whole. Echo stays off in
// every changed state, since an echoed newline would move the picture just as an echoed character
// would overwrite it.
termios originalModes{};
std::atomic<bool> modesSaved{false};
std::atomic<bool> repaintKeyArmed{false};
constexpr tcflag_t ChangedLocalModes = ECHO | ECHONL | ICANON;

// Every signal whose default action ends the process and that a handler may catch. glibc keeps
// the first real-time signals for itself; SIGRTMIN is the first one left to programs.
std::vector<int> EndingSignals() {
  std::vector<int> signals{SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
                           SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                           SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
  for (int real = SIGRTMIN; real <= SIGRTMAX; ++real) signals.push_back(real);
  return signals;
}

// Faults come from the instruction at hand: blocking them would not hold them off.
bool IsFault(int signalNumber) {
  return signalNumber == SIGSEGV || signalNumber == SIGBUS || signalNumber == SIGFPE || signalNumber == SIGILL ||
         signalNumber == SIGTRAP || signalNumber == SIGSYS || signalNumber == SIGABRT;
}

// Waits for a title write under way on another thread, a little while at most: a signal handler
// may have interrupted that very write on its own thread.
void AwaitTitleWrites() {
  const timespec millisecond{0, 1000000};
  for (int waited = 0; titlesBeingWritten.load() > 0 && waited < 100; ++waited) nanosleep(&millisecond, nullptr);
}

void RestoreAndEnd(int signalNumber) {
  RestoreTerminal();
  // Blocked while this handler runs, the signal comes again as soon as it returns and then ends
  // the process as it would have without the handler, with a core dump where it makes one.
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

template <typename Change>
bool ChangeModes(Change change) {
  const int descriptor = TerminalDescriptor();
  termios modes{};
  if (descriptor < 0 || tcgetattr(descriptor, &modes) != 0) return false;
  if (!modesSaved) {
    originalModes = modes;
    modesSaved = true;
  }
  change(modes);
  return tcsetattr(descriptor, TCSANOW, &modes) == 0;
}

}  // namespace

int TerminalDescriptor() {
  // Read too, for the terminal's answers to the viewer's queries.
  static const int descriptor = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  return descriptor;
}

void SendToTerminal(std::string_view bytes) {
  const int descriptor = TerminalDescriptor();
  if (descriptor < 0) return;
  while (!bytes.empty()) {
    const ssize_t written = write(descriptor, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // best effort: the terminal is no part of the program's output
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void OnTerminalRestore(TerminalRestorer restorer) {
  for (auto& slot : restorers) {
    TerminalRestorer empty = nullptr;
    if (slot.compare_exchange_strong(empty, restorer)) return;
  }
}

void RestoreTerminal() {
  restoreBegun = true;
  for (auto& slot : restorers) {
    if (const TerminalRestorer restorer = slot.exchange(nullptr)) restorer();
  }
  if (windowHidden.exchange(false)) SendToTerminal(DeiconifyWindow);
  AwaitTitleWrites();
  if (titlePushed.exchange(false)) SendToTerminal(PopTitle);
}

bool TerminalRestoreBegun() { return restoreBegun; }

sigset_t TerminalSignals() {
  static const sigset_t signals = [] {
    sigset_t set;
    sigemptyset(&set);
    for (const int signalNumber : EndingSignals()) {
      if (!IsFault(signalNumber)) sigaddset(&set, signalNumber);
    }
    for (const int jobControl : {SIGTSTP, SIGCONT, SIGWINCH}) sigaddset(&set, jobControl);
    return set;
  }();
  return signals;
}

void RestoreTerminalOnSignals() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction restoring {};
    restoring.sa_handler = RestoreAndEnd;
    restoring.sa_mask = TerminalSignals();  // one restorer at a time
    for (const int signalNumber : EndingSignals()) {
      struct sigaction current {};
      // An ignored signal stays ignored (nohup, a background job, a closed pipe); another
      // handler (a sanitizer's) stays in place.
      if (sigaction(signalNumber, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
          current.sa_handler != SIG_DFL) {
        continue;
      }
      sigaction(signalNumber, &restoring, nullptr);
    }
  });
}

bool InTerminalForeground() {
  const int descriptor = TerminalDescriptor();
  return descriptor >= 0 && tcgetpgrp(descriptor) == getpgrp();
}

bool TakeModesForAnswers() {
  return ChangeModes([](termios& modes) {
    modes.c_lflag &= ~ChangedLocalModes;
    // A read waits for one byte, as it did for a line: standard input's reader must not take
    // an empty read for the end of input.
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
  });
}

bool TakeModesForPicture() {
  const bool taken = ChangeModes([](termios& modes) {
    modes.c_lflag = (modes.c_lflag & ~ChangedLocalModes) | (originalModes.c_lflag & ICANON);
    modes.c_cc[VMIN] = originalModes.c_cc[VMIN];
    modes.c_cc[VTIME] = originalModes.c_cc[VTIME];
    // Without it the key would wait in the line until Enter.
    if ((modes.c_lflag & ICANON) != 0) modes.c_cc[VEOL] = static_cast<cc_t>(RepaintKey);
  });
  repaintKeyArmed = taken && isatty(STDIN_FILENO) == 1;
  return taken;
}

void RestoreModes() {
  repaintKeyArmed = false;
  const int descriptor = TerminalDescriptor();
  termios modes{};
  if (!modesSaved.exchange(false) || descriptor < 0 || tcgetattr(descriptor, &modes) != 0) return;
  modes.c_lflag = (modes.c_lflag & ~ChangedLocalModes) | (originalModes.c_lflag & ChangedLocalModes);
  for (const int control : {VMIN, VTIME, VEOL}) modes.c_cc[control] = originalModes.c_cc[control];
  tcsetattr(descriptor, TCSANOW, &modes);
}

bool RepaintKeyArmed() { return repaintKeyArmed; }

}  // namespace platform::posix

namespace platform {

void ShowConsoleWindow(int showCommand) {
  using namespace posix;
  // A worker may ask while the process ends: the terminal stays as it is being given back.
  if (TerminalRestoreBegun()) return;
  switch (showCommand) {
    case SW_HIDE:
      windowHidden = true;
      SendToTerminal(IconifyWindow);
      break;
    case SW_SHOWMAXIMIZED:
      windowHidden = false;
      SendToTerminal(DeiconifyWindow);
      SendToTerminal(MaximizeWindow);
      break;
    default:
      windowHidden = false;
      SendToTerminal(DeiconifyWindow);
      break;
  }
}

void SetConsoleTitle(std::string_view title) {
  using namespace posix;
  std::string sequence(TitleStart);
  for (char c : title) {
    // A control character would end the title early and be taken as a sequence of its own.
    if (static_cast<unsigned char>(c) >= ' ' && c != '\x7f') sequence += c;
  }
  sequence += TitleEnd;
  ++titlesBeingWritten;
  // Once the terminal is being given back, no title may follow the pop.
  if (!TerminalRestoreBegun()) {
    if (!titlePushed.exchange(true)) {
      RestoreTerminalOnSignals();  // Ctrl+C gives the user's title back as well
      SendToTerminal(PushTitle);
    }
    SendToTerminal(sequence);
  }
  --titlesBeingWritten;
}

}  // namespace platform
