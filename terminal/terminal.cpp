// SPDX-License-Identifier: GPL-2.0-or-later
// The controlling terminal on Linux: its modes, window and title, given back on every way out.
#include "terminal/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "terminal/terminal_query.h"

namespace terminal {

namespace {

std::atomic<bool> windowHidden{false};
constexpr int MaxRestorers = 4;
std::atomic<TerminalRestorer> restorers[MaxRestorers];
std::atomic<bool> restoreBegun{false};
std::atomic<bool> stoppedByUser{false};
std::atomic<pid_t> turnThread{0};
// How long a give-back waits for a turn that another thread has under way: a question, and the
// second one of a terminal that draws sixel images, take a tenth of a second each at most.
constexpr int MostMillisecondsToWaitForTurn = 300;

// The window was maximized by this process; `windowGiveBack` puts back the size it had before,
// written whole before the flag is set, so that a signal handler finds it ready to send.
std::atomic<bool> windowMaximized{false};
char windowGiveBack[64];
std::atomic<std::size_t> windowGiveBackLength{0};

// The user's title is on the terminal's title stack once the program has set a title of its own.
// A title being written holds off the pop until it is out, so that the pop comes last.
std::atomic<bool> titlePushed{false};
std::atomic<int> titlesBeingWritten{0};

// The modes as they were before the first change; written before `modesSaved` is set, so a
// signal handler that sees the flag finds them whole. Echo stays off in every changed state,
// since an echoed newline would move a picture just as an echoed character would overwrite it.
termios originalModes{};
std::atomic<bool> modesSaved{false};
std::atomic<bool> repaintKeyArmed{false};
// The modes of a question kept for its answers still to come, so that they are never echoed: given
// back when the last answer has been read, unless the picture has taken the modes meanwhile.
std::atomic<bool> modesHeldForAnswers{false};
constexpr tcflag_t ChangedLocalModes = ECHO | ECHONL | ICANON;

std::atomic<void (*)()> continueCallback{nullptr};
std::atomic<void (*)()> changeCallback{nullptr};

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

void SleepOneMillisecond() {
  const timespec millisecond{0, 1000000};
  nanosleep(&millisecond, nullptr);
}

// Waits for a title write under way on another thread, a little while at most: a signal handler
// may have interrupted that very write on its own thread.
void AwaitTitleWrites() {
  for (int waited = 0; titlesBeingWritten.load() > 0 && waited < 100; ++waited) SleepOneMillisecond();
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

// Ctrl+Z: the user's own screen, window and modes come back while the process is stopped, and
// everything is taken again when it goes on. Runs with every terminal signal blocked.
void StopWithTerminalGivenBack(int signalNumber) {
  const int savedErrno = errno;
  stoppedByUser = true;
  WaitForTurnOnOtherThread();
  // Answers still to come are read before echo comes back, or the shell would get them.
  DropLateAnswers();
  for (auto& slot : restorers) {
    if (const TerminalRestorer restorer = slot.load()) restorer();
  }
  GiveWindowBack();
  RestoreModes();
  struct sigaction ours {};
  sigaction(signalNumber, nullptr, &ours);
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
  // Unblocked, the signal stops the process here; a process group that may not stop (no shell
  // left to continue it) lets it go and runs on at once.
  sigset_t stopSignal;
  sigemptyset(&stopSignal);
  sigaddset(&stopSignal, signalNumber);
  pthread_sigmask(SIG_UNBLOCK, &stopSignal, nullptr);
  pthread_sigmask(SIG_BLOCK, &stopSignal, nullptr);
  sigaction(signalNumber, &ours, nullptr);
  stoppedByUser = false;
  // Continued by `bg`, the process is no longer in the foreground: the window stays the user's.
  if (InTerminalForeground()) TakeWindowAgain();
  if (void (*const callback)() = continueCallback.load()) callback();
  errno = savedErrno;
}

void ChangeSignal(int) {
  const int savedErrno = errno;
  if (void (*const callback)() = changeCallback.load()) callback();
  errno = savedErrno;
}

}  // namespace

int TerminalDescriptor() {
  // Read too, for the terminal's answers to the questions asked of it.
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
  WaitForTurnOnOtherThread();
  // Answers still to come are read before echo comes back, or the next program would get them.
  DropLateAnswers();
  // Each step is marked done only once it is: a signal whose handler cuts into the give-back (a
  // write held up by Ctrl+S, then Ctrl+C) finds the rest still to do and does it. A step cut off
  // halfway is done again whole, which its sequences bear.
  for (auto& slot : restorers) {
    if (const TerminalRestorer restorer = slot.load()) {
      restorer();
      slot.store(nullptr);
    }
  }
  RestoreModes();
  DeiconifyWindow();
  GiveWindowBack();
  AwaitTitleWrites();
  if (titlePushed.load()) {
    SendToTerminal(PopTitle);
    titlePushed = false;
  }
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
      // handler (a sanitizer's, the display's own for Ctrl+C) stays in place.
      if (sigaction(signalNumber, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
          current.sa_handler != SIG_DFL) {
        continue;
      }
      sigaction(signalNumber, &restoring, nullptr);
    }
  });
}

void RestoreTerminalOnFaults() {
  struct sigaction restoring {};
  restoring.sa_handler = RestoreAndEnd;
  restoring.sa_mask = TerminalSignals();
  for (const int signalNumber : EndingSignals()) {
    if (IsFault(signalNumber) && signalNumber != SIGTRAP && signalNumber != SIGSYS) {
      sigaction(signalNumber, &restoring, nullptr);
    }
  }
}

TerminalTurn::TerminalTurn() {
  const sigset_t terminalSignals = TerminalSignals();
  pthread_sigmask(SIG_BLOCK, &terminalSignals, &previousMask_);
  turnThread = gettid();
  allowed_ = !restoreBegun && !stoppedByUser;
}

TerminalTurn::~TerminalTurn() {
  turnThread = 0;
  pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

void WaitForTurnOnOtherThread() {
  // A fault on the turn's own thread: the interrupted turn never goes on.
  const pid_t self = gettid();
  for (int waited = 0; waited < MostMillisecondsToWaitForTurn; ++waited) {
    const pid_t holder = turnThread;
    if (holder == 0 || holder == self) return;
    SleepOneMillisecond();
  }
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
  modesHeldForAnswers = false;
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

bool TakeModesForKeys() {
  const bool taken = TakeModesForAnswers();
  modesHeldForAnswers = false;
  return taken;
}

void RestoreModes() {
  repaintKeyArmed = false;
  modesHeldForAnswers = false;
  const int descriptor = TerminalDescriptor();
  termios modes{};
  if (!modesSaved.load() || descriptor < 0 || tcgetattr(descriptor, &modes) != 0) return;
  modes.c_lflag = (modes.c_lflag & ~ChangedLocalModes) | (originalModes.c_lflag & ChangedLocalModes);
  for (const int control : {VMIN, VTIME, VEOL}) modes.c_cc[control] = originalModes.c_cc[control];
  // Marked given back only once they are, for a handler that cuts in here.
  tcsetattr(descriptor, TCSANOW, &modes);
  modesSaved = false;
}

void HoldModesForAnswers() { modesHeldForAnswers = modesSaved.load(); }

void ReleaseModesHeldForAnswers() {
  if (modesHeldForAnswers.load()) RestoreModes();
}

bool RepaintKeyArmed() { return repaintKeyArmed; }

void IconifyWindow() {
  if (restoreBegun) return;
  RestoreTerminalOnSignals();  // a hidden clock ended by a signal shows its window again
  windowHidden = true;
  SendToTerminal(IconifyRequest);
}

void DeiconifyWindow() {
  if (!windowHidden.load()) return;
  SendToTerminal(DeiconifyRequest);
  windowHidden = false;
}

void MaximizeWindow() {
  if (restoreBegun || windowMaximized) return;
  winsize size{};
  if (ioctl(TerminalDescriptor(), TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return;
  // The user's size in cells, then the end of the maximize for a terminal that keeps a state of
  // it (xterm). The other way round, xterm takes the resize for part of its maximized state and
  // stays at the screen's size.
  std::string giveBack(ResizeStart);
  giveBack += std::to_string(size.ws_row);
  giveBack += ResizeSeparator;
  giveBack += std::to_string(size.ws_col);
  giveBack += ResizeEnd;
  giveBack += UnmaximizeRequest;
  if (giveBack.size() > sizeof windowGiveBack) return;
  giveBack.copy(windowGiveBack, giveBack.size());
  windowGiveBackLength = giveBack.size();
  windowMaximized = true;
  RestoreTerminalOnSignals();
  HandleJobControl(nullptr, nullptr);  // Ctrl+Z gives the window back, whoever maximized it
  SendToTerminal(MaximizeRequest);
}

void GiveWindowBack() {
  if (!windowMaximized.load()) return;
  SendToTerminal({windowGiveBack, windowGiveBackLength.load()});
  windowMaximized = false;
}

void TakeWindowAgain() {
  if (restoreBegun || windowGiveBackLength.load() == 0 || windowMaximized.exchange(true)) return;
  SendToTerminal(MaximizeRequest);
}

void SetTitle(std::string_view title) {
  std::string sequence(TitleStart);
  for (char c : title) {
    // A control character would end the title early and be taken as a sequence of its own.
    if (static_cast<unsigned char>(c) >= ' ' && c != '\x7f') sequence += c;
  }
  sequence += TitleEnd;
  if (DumbTerminal()) return;
  ++titlesBeingWritten;
  // Once the terminal is being given back, no title may follow the pop.
  if (!restoreBegun) {
    if (!titlePushed.exchange(true)) {
      RestoreTerminalOnSignals();  // Ctrl+C gives the user's title back as well
      SendToTerminal(PushTitle);
    }
    SendToTerminal(sequence);
  }
  --titlesBeingWritten;
}

void HandleJobControl(void (*onContinue)(), void (*onChange)()) {
  if (onContinue != nullptr) continueCallback = onContinue;
  if (onChange != nullptr) changeCallback = onChange;
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_mask = TerminalSignals();
    // No SA_RESTART: a read on the main thread ends with EINTR and goes on, so that a sanitizer
    // that holds a signal until the interrupted call returns hands it on at once.
    action.sa_flags = 0;
    for (const int signalNumber : {SIGTSTP, SIGCONT, SIGWINCH}) {
      struct sigaction current {};
      // A stop the process was started to ignore stays ignored.
      if (sigaction(signalNumber, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
          current.sa_handler != SIG_DFL) {
        continue;
      }
      action.sa_handler = signalNumber == SIGTSTP ? StopWithTerminalGivenBack : ChangeSignal;
      sigaction(signalNumber, &action, nullptr);
    }
  });
}

bool StoppedByUser() { return stoppedByUser; }

}  // namespace terminal
