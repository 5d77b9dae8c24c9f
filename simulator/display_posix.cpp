// SPDX-License-Identifier: GPL-2.0-or-later
// tessaline-display on Linux: follows the user's port state and draws the clock's digits in the
// terminal, redrawn as soon as a write comes, idle otherwise. The terminal is given back on q,
// Ctrl+C, a hang-up, a termination or a fatal signal, and for as long as Ctrl+Z stops it.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "simulator/digit_picture.h"
#include "simulator/shared_state.h"
#include "simulator/sim_diagnostic.h"

namespace {

// The terminal's escape sequences, all in one place.
constexpr const char* EnterScreen = "\x1b[?1049h\x1b[?25l";  // alternate screen, cursor hidden
constexpr const char* LeaveScreen = "\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr const char* Home = "\x1b[H";
constexpr const char* ClearLineEnd = "\x1b[K";
constexpr const char* ClearBelow = "\x1b[J";
constexpr const char* LitColour = "\x1b[1;31m";   // a lit LED segment
constexpr const char* DarkColour = "\x1b[2;31m";  // an unlit one, faint
constexpr const char* PlainColour = "\x1b[0m";

constexpr const char* Usage =
    "Usage: tessaline-display\n"
    "Shows the clock's two digits and point as the wiring would light them, for the byte last\n"
    "written through the display simulator's port library (run the clock with tessaline-sim).\n"
    "q or Ctrl+C quits.\n";

// Time between two redraws at the most, well inside the 20 ms in which a change must show.
constexpr std::chrono::milliseconds DrawSpacing{8};

// Shared with the signal handlers: only what they may touch.
termios savedModes{};
volatile sig_atomic_t terminalTaken = 0;
volatile sig_atomic_t quitSignal = 0;
int wakeWriter = -1;

void WriteFully(int descriptor, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t count = write(descriptor, bytes, size);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    bytes += count;
    size -= static_cast<std::size_t>(count);
  }
}

// Both are async-signal-safe: write and tcsetattr only.
void GiveBackTerminal() {
  if (!terminalTaken) return;
  terminalTaken = 0;
  WriteFully(STDOUT_FILENO, LeaveScreen, std::strlen(LeaveScreen));
  tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
}

void TakeTerminal() {
  termios modes = savedModes;
  // Keys one at a time and unechoed; Ctrl+C, Ctrl+\ and Ctrl+Z still give their signals.
  modes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &modes);
  WriteFully(STDOUT_FILENO, EnterScreen, std::strlen(EnterScreen));
  terminalTaken = 1;
}

void Wake() {
  const int saved = errno;
  const char byte = 0;
  if (write(wakeWriter, &byte, 1) < 0) {
    // The pipe is full: a wake-up is pending anyway.
  }
  errno = saved;
}

void OnQuit(int signal) {
  quitSignal = signal;
  Wake();
}

void OnResize(int) { Wake(); }

// Ctrl+Z: the terminal goes back while the display is stopped, and is taken again on resume.
void OnStop(int) {
  const int saved = errno;
  GiveBackTerminal();
  raise(SIGSTOP);
  TakeTerminal();
  Wake();
  errno = saved;
}

void OnFatal(int signal) {
  GiveBackTerminal();
  ::signal(signal, SIG_DFL);
  raise(signal);
}

void Handle(int signal, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

void InstallHandlers() {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) Handle(signal, OnQuit, 0);
  Handle(SIGWINCH, OnResize, SA_RESTART);
  Handle(SIGTSTP, OnStop, SA_RESTART);
  Handle(SIGCONT, OnResize, SA_RESTART);
  for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) Handle(signal, OnFatal, SA_RESETHAND);
  Handle(SIGPIPE, SIG_IGN, 0);
}

// Waits on the state's count of writes, on a thread of its own, and wakes the main loop at each
// change. It takes no signal, so that the handlers always run on the main thread.
void FollowWrites(simulator::SharedState& state, std::uint32_t seen) {
  for (;;) {
    state.WaitForChange(seen);
    simulator::PortState now;
    std::string why;
    if (!state.Read(now, why)) {
      Wake();  // the main loop reads it too, and says what is wrong
      usleep(200 * 1000);
    } else if (now.writes != seen) {
      seen = now.writes;
      Wake();
    } else {
      // The wait came back without a change (an old kernel, a spurious wake): do not spin.
      usleep(10 * 1000);
    }
  }
}

std::string Coloured(const std::string& line) {
  const std::size_t blockSize = std::strlen(simulator::LitBlock);
  std::string out;
  const char* current = nullptr;
  for (std::size_t i = 0; i < line.size();) {
    const char* colour = line.compare(i, blockSize, simulator::LitBlock) == 0    ? LitColour
                         : line.compare(i, blockSize, simulator::DarkBlock) == 0 ? DarkColour
                                                                                 : PlainColour;
    if (colour != current && !(current == nullptr && colour == PlainColour)) out += colour;
    current = colour;
    const std::size_t length = colour == PlainColour ? 1 : blockSize;
    out.append(line, i, length);
    i += length;
  }
  if (current != nullptr && current != PlainColour) out += PlainColour;
  return out;
}

void Draw(const simulator::PortState& state) {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    size.ws_col = 80;
    size.ws_row = 24;
  }
  const std::vector<std::string> lines = simulator::DisplayPicture(state, size.ws_col, size.ws_row);
  std::string frame = Home;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    frame += Coloured(lines[i]) + ClearLineEnd;
    if (i + 1 < lines.size()) frame += "\r\n";  // none after the last row, which would scroll
  }
  frame += ClearBelow;
  WriteFully(STDOUT_FILENO, frame.data(), frame.size());
}

// True when a key asks to quit, or the terminal has gone.
bool QuitKey() {
  char keys[64];
  const ssize_t count = read(STDIN_FILENO, keys, sizeof keys);
  if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN)) return true;
  for (ssize_t i = 0; i < count; ++i) {
    if (keys[i] == 'q' || keys[i] == 'Q' || keys[i] == '\x03') return true;
  }
  return false;
}

int Run(simulator::SharedState& state) {
  simulator::PortState shown;
  std::string why;
  if (!state.Read(shown, why)) {
    simulator::WriteDiagnosticLine("tessaline-display: " + why);
    return 1;
  }
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    simulator::WriteDiagnosticLine(std::string("tessaline-display: ") + std::strerror(errno));
    return 1;
  }
  wakeWriter = wake[1];
  tcgetattr(STDIN_FILENO, &savedModes);
  InstallHandlers();
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  std::thread(FollowWrites, std::ref(state), shown.writes).detach();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);

  TakeTerminal();
  Draw(shown);
  auto drawn = std::chrono::steady_clock::now();
  bool pending = false;
  for (;;) {
    // A fast writer (a clock without delay) is drawn at most once per DrawSpacing, the last byte
    // always; a single change is drawn at once.
    int timeout = -1;
    if (pending) {
      const auto due = drawn + DrawSpacing - std::chrono::steady_clock::now();
      timeout = static_cast<int>(std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(due).count()));
    }
    pollfd events[2] = {{STDIN_FILENO, POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (poll(events, 2, timeout) < 0 && errno != EINTR) break;
    if (quitSignal) break;
    if ((events[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && QuitKey()) break;
    if ((events[1].revents & POLLIN) != 0) {
      char drained[64];
      while (read(wake[0], drained, sizeof drained) > 0) {
      }
      if (quitSignal) break;
      pending = true;  // a write, a new size, or the return from a stop
    }
    if (pending && std::chrono::steady_clock::now() >= drawn + DrawSpacing) {
      if (!state.Read(shown, why)) {
        GiveBackTerminal();
        simulator::WriteDiagnosticLine("tessaline-display: " + why);
        return 1;
      }
      Draw(shown);
      drawn = std::chrono::steady_clock::now();
      pending = false;
    }
  }
  GiveBackTerminal();
  if (quitSignal != 0 && quitSignal != SIGINT) {
    // Ended by a signal: end by it too, now that the terminal is back, so the parent knows.
    signal(quitSignal, SIG_DFL);
    raise(quitSignal);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
    std::fputs(Usage, help ? stdout : stderr);
    return help ? 0 : 2;
  }
  std::string why;
  // Kept to the end of the process: the thread that follows the writes holds on to it.
  simulator::SharedState* const state = simulator::SharedState::Open(why).release();
  if (state == nullptr) {
    simulator::WriteDiagnosticLine("tessaline-display: the port state cannot be used: " + why);
    return 1;
  }
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    simulator::WriteDiagnosticLine("tessaline-display: needs a terminal to draw in");
    return 1;
  }
  return Run(*state);
}
