// The controlling terminal on Linux, the stand-in for the console window.
#include "platform/posix/terminal.h"

#include <errno.h>
#include <fcntl.h>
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
  for (auto& slot : restorers) {
    if (const TerminalRestorer restorer = slot.exchange(nullptr)) restorer();
  }
  if (windowHidden.exchange(false)) SendToTerminal(DeiconifyWindow);
}

}  // namespace platform::posix

namespace platform {

void ShowConsoleWindow(int showCommand) {
  using namespace posix;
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
  std::string sequence(posix::TitleStart);
  for (char c : title) {
    // A control character would end the title early and be taken as a sequence of its own.
    if (static_cast<unsigned char>(c) >= ' ' && c != '\x7f') sequence += c;
  }
  sequence += posix::TitleEnd;
  posix::SendToTerminal(sequence);
}

}  // namespace platform
