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

// The echo modes that SuppressEcho turned off, to be turned on again; none are left on, since an
// echoed newline would move the picture just as an echoed character would overwrite it.
constexpr tcflag_t EchoModes = ECHO | ECHONL;
std::atomic<tcflag_t> echoTakenAway{0};

constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Waits for a title write under way on another thread, a little while at most: a signal handler
// may have interrupted that very write on its own thread.
void AwaitTitleWrites() {
  const timespec millisecond{0, 1000000};
  for (int waited = 0; titlesBeingWritten.load() > 0 && waited < 100; ++waited) nanosleep(&millisecond, nullptr);
}

void RestoreAndEnd(int signalNumber) {
  RestoreTerminal();
  // Blocked while this handler runs, the signal comes again as soon as it returns and then ends
  // the process as it would have without the handler.
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

}  // namespace

int TerminalDescriptor() {
  static const int descriptor = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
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

void RestoreTerminalOnSignals() {
  struct sigaction restoring {};
  restoring.sa_handler = RestoreAndEnd;
  sigemptyset(&restoring.sa_mask);
  for (const int other : EndingSignals) sigaddset(&restoring.sa_mask, other);  // one restorer at a time
  for (const int signalNumber : EndingSignals) {
    struct sigaction current {};
    // An ignored signal stays ignored (nohup, a background job); another handler stays in place.
    if (sigaction(signalNumber, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
        current.sa_handler != SIG_DFL) {
      continue;
    }
    sigaction(signalNumber, &restoring, nullptr);
  }
}

bool InTerminalForeground() {
  const int descriptor = TerminalDescriptor();
  return descriptor >= 0 && tcgetpgrp(descriptor) == getpgrp();
}

bool SuppressEcho() {
  const int descriptor = TerminalDescriptor();
  termios modes{};
  if (descriptor < 0 || tcgetattr(descriptor, &modes) != 0) return false;
  // Noted before the change, so that a signal arriving in between still finds what to restore.
  echoTakenAway.fetch_or(modes.c_lflag & EchoModes);
  modes.c_lflag &= ~EchoModes;
  return tcsetattr(descriptor, TCSANOW, &modes) == 0;
}

void RestoreEcho() {
  const tcflag_t taken = echoTakenAway.exchange(0);
  const int descriptor = TerminalDescriptor();
  termios modes{};
  if (taken == 0 || descriptor < 0 || tcgetattr(descriptor, &modes) != 0) return;
  modes.c_lflag |= taken;
  tcsetattr(descriptor, TCSANOW, &modes);
}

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
