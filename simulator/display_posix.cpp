// SPDX-License-Identifier: GPL-2.0-or-later
// tessaline-display on Linux: follows the user's port state by its name and draws the clock's
// digits in the terminal, redrawn as soon as a write comes, idle otherwise. The terminal is the
// program's own terminal module's: given back on q, Ctrl+C, a hang-up, a termination or a fatal
// signal, and for as long as Ctrl+Z stops it.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "graphics/kitty_graphics.h"
#include "graphics/sixel.h"
#include "simulator/digit_picture.h"
#include "simulator/shared_state.h"
#include "simulator/sim_diagnostic.h"
#include "terminal/screen.h"
#include "terminal/sequences.h"
#include "terminal/terminal.h"
#include "terminal/terminal_query.h"

namespace {

constexpr const char* Usage =
    "Usage: tessaline-display\n"
    "Shows the clock's two digits and point as the wiring would light them, for the byte last\n"
    "written through the display simulator's port library (run the clock with tessaline-sim).\n"
    "q or Ctrl+C quits.\n";

// Time between two redraws at the most, well inside the 20 ms in which a change must show.
constexpr std::chrono::milliseconds DrawSpacing{8};

// Shared with the signal handlers: only what they may touch.
volatile sig_atomic_t quitSignal = 0;
int wakeWriter = -1;

// The state the display follows now; one replaced is kept (a few bytes for each replacement), as
// the thread that follows the writes may still wait on it.
std::atomic<simulator::SharedState*> followed{nullptr};

void Wake() {
  const int saved = errno;
  const char byte = 0;
  if (write(wakeWriter, &byte, 1) < 0) {
    // The pipe is full: a wake-up is pending anyway.
  }
  errno = saved;
}

// Ctrl+C quits as q does; the other ending signals are the terminal module's, which gives the
// terminal back and ends the process by the signal.
void OnInterrupt(int signal) {
  quitSignal = signal;
  Wake();
}

// Waits on the followed state's count of writes, on a thread of its own, and wakes the main loop
// at each change. It takes no signal, so that the handlers run on the main thread.
void FollowWrites() {
  simulator::SharedState* state = nullptr;
  simulator::PortState seen;
  for (;;) {
    simulator::SharedState* const now = followed.load();
    if (now != state) {
      state = now;
      std::string why;
      seen = {};
      state->Read(seen, why);
    }
    state->WaitForChange(seen.writes);
    simulator::PortState read = seen;
    std::string why;
    if (!state->Read(read, why)) {
      Wake();  // the main loop reads it too, and says what is wrong
      usleep(200 * 1000);
    } else if (read.writes != seen.writes) {
      seen = read;
      Wake();
    }
  }
}

// The picture's lines with the segments in colour: lit ones bright, unlit ones faint.
std::string Coloured(const std::string& line) {
  const std::size_t blockSize = std::strlen(simulator::LitBlock);
  std::string out;
  std::string_view current;
  for (std::size_t i = 0; i < line.size();) {
    const std::string_view colour = line.compare(i, blockSize, simulator::LitBlock) == 0 ? terminal::LitSegmentColour
                                    : line.compare(i, blockSize, simulator::DarkBlock) == 0
                                        ? terminal::DarkSegmentColour
                                        : terminal::DefaultColours;
    if (colour != current && !(current.empty() && colour == terminal::DefaultColours)) out += colour;
    current = colour;
    const std::size_t length = colour == terminal::DefaultColours ? 1 : blockSize;
    out.append(line, i, length);
    i += length;
  }
  if (!current.empty() && current != terminal::DefaultColours) out += terminal::DefaultColours;
  return out;
}

// Real pixels: a lit segment as a red LED, an unlit one faint, on a dark panel.
constexpr graphics::TwoColours LedColours{{255, 40, 24}, {20, 6, 6}};
// Of an unlit segment's pixels, one in so many is lit, faint as an unlit LED looks.
constexpr int FaintEvery = 5;

// The cells of the picture that hold the digits: rows [top, top + rows), columns [left, right].
struct DigitCells {
  int top = -1, rows = 0, left = 1 << 30, right = -1;
};

// Each line's characters, a block or one other character each.
std::vector<std::string> CellsOf(const std::string& line) {
  std::vector<std::string> cells;
  for (std::size_t i = 0; i < line.size();) {
    const std::size_t length = (static_cast<unsigned char>(line[i]) & 0xE0) == 0xE0 ? 3 : 1;
    cells.push_back(line.substr(i, length));
    i += length;
  }
  return cells;
}

DigitCells FindDigits(const std::vector<std::string>& lines) {
  DigitCells found;
  for (std::size_t row = 0; row < lines.size(); ++row) {
    const std::vector<std::string> cells = CellsOf(lines[row]);
    for (std::size_t column = 0; column < cells.size(); ++column) {
      if (cells[column] != simulator::LitBlock && cells[column] != simulator::DarkBlock) continue;
      if (found.top < 0) found.top = static_cast<int>(row);
      found.rows = static_cast<int>(row) - found.top + 1;
      found.left = std::min(found.left, static_cast<int>(column));
      found.right = std::max(found.right, static_cast<int>(column));
    }
  }
  return found;
}

// The digits in pixels, each cell of a segment filled whole, lit or faint.
graphics::MonochromeBitmap DigitPixels(const std::vector<std::string>& lines, const DigitCells& area,
                                       graphics::PixelSize cell) {
  graphics::MonochromeBitmap picture((area.right - area.left + 1) * cell.width, area.rows * cell.height);
  for (int row = 0; row < area.rows; ++row) {
    const std::vector<std::string> cells = CellsOf(lines[static_cast<std::size_t>(area.top + row)]);
    for (int column = area.left; column <= area.right && column < static_cast<int>(cells.size()); ++column) {
      const bool lit = cells[static_cast<std::size_t>(column)] == simulator::LitBlock;
      if (!lit && cells[static_cast<std::size_t>(column)] != simulator::DarkBlock) continue;
      for (int y = row * cell.height; y < (row + 1) * cell.height; ++y) {
        for (int x = (column - area.left) * cell.width; x < (column - area.left + 1) * cell.width; ++x) {
          picture.SetBlack(x, y, lit || (x + 2 * y) % FaintEvery == 0);
        }
      }
    }
  }
  return picture;
}

void Draw(const simulator::PortState& state, bool alternating) {
  terminal::ScreenSize size = terminal::ReadScreenSize();
  if (size.columns <= 0 || size.rows <= 0) size = {80, 24, {}};
  std::vector<std::string> lines = simulator::DisplayPicture(state, size.columns, size.rows, alternating);
  // Where the terminal takes images, the digits are drawn in its pixels, over rows left blank.
  const graphics::Graphics kind = terminal::DescribeTerminal().graphics;
  const bool pixels = (kind == graphics::Graphics::Sixel || kind == graphics::Graphics::Kitty) && size.pixels.Known();
  const DigitCells digits = FindDigits(lines);
  std::string image;
  if (pixels && digits.rows > 0) {
    const graphics::PixelSize cell{size.pixels.width / size.columns, size.pixels.height / size.rows};
    const graphics::MonochromeBitmap picture = DigitPixels(lines, digits, cell);
    graphics::AppendCursorPosition(image, digits.top + 1, digits.left + 1);
    // At the cursor, not at the screen's corner, where sixel scrolling off would put it.
    if (kind == graphics::Graphics::Sixel) image += terminal::SixelScrollingOn;
    image += kind == graphics::Graphics::Kitty ? graphics::KittyImage(picture, LedColours)
                                               : graphics::SixelImage(picture, LedColours);
    for (int row = digits.top; row < digits.top + digits.rows; ++row) lines[static_cast<std::size_t>(row)].clear();
  }
  std::string frame(terminal::CursorHome);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    frame += Coloured(lines[i]);
    frame += terminal::EraseLineEnd;
    if (i + 1 < lines.size()) frame += "\r\n";  // none after the last row, which would scroll
  }
  frame += terminal::EraseBelow;
  frame += image;
  terminal::DrawOnScreen(frame, pixels ? kind : graphics::Graphics::Blocks);
}

// True when a key asks to quit, or the terminal has gone.
bool QuitKey() {
  char keys[64];
  const ssize_t got = read(STDIN_FILENO, keys, sizeof keys);
  if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return true;
  // Answers to the questions that came late are no keys.
  const long count = got < 0 ? 0 : terminal::TakeTerminalAnswers(keys, static_cast<long>(got));
  for (long i = 0; i < count; ++i) {
    if (keys[i] == 'q' || keys[i] == 'Q' || keys[i] == '\x03') return true;
  }
  return false;
}

// A watch on the state's directory: any change of a name there may be the state's replacement.
int WatchDirectory(const std::string& path) {
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0) return -1;
  const std::string directory = path.substr(0, path.rfind('/'));
  if (inotify_add_watch(watch, directory.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO) < 0) {
    close(watch);
    return -1;
  }
  return watch;
}

void Drain(int descriptor) {
  alignas(inotify_event) char drained[4096];
  while (read(descriptor, drained, sizeof drained) > 0) {
  }
}

// The state by its name again when the one followed is no longer there; false and `why` when the
// new one is refused.
bool FollowAgain(std::string& why) {
  if (!followed.load()->Replaced()) return true;
  std::unique_ptr<simulator::SharedState> fresh = simulator::SharedState::Open(why);
  if (!fresh) return false;
  followed = fresh.release();
  return true;
}

int Fail(const std::string& why) {
  terminal::RestoreTerminal();
  simulator::WriteDiagnosticLine("tessaline-display: " + why);
  return 1;
}

int Run() {
  simulator::PortState shown;
  std::string why;
  if (!followed.load()->Read(shown, why)) return Fail(why);
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return Fail(std::strerror(errno));
  wakeWriter = wake[1];
  const int directoryWatch = WatchDirectory(followed.load()->Where());

  struct sigaction interrupt {};
  interrupt.sa_handler = OnInterrupt;
  sigaction(SIGINT, &interrupt, nullptr);
  signal(SIGPIPE, SIG_IGN);
  terminal::PrepareScreen(terminal::Keys::Single);
  terminal::RestoreTerminalOnFaults();
  terminal::OnRepaintRequest(Wake);
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  std::thread(FollowWrites).detach();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);

  bool alternating = false;
  Draw(shown, alternating);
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
    pollfd events[3] = {{STDIN_FILENO, POLLIN, 0}, {wake[0], POLLIN, 0}, {directoryWatch, POLLIN, 0}};
    if (poll(events, 3, timeout) < 0 && errno != EINTR) break;
    if (quitSignal) break;
    if ((events[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && QuitKey()) break;
    if ((events[1].revents & POLLIN) != 0) {
      Drain(wake[0]);
      if (quitSignal) break;
      pending = true;  // a write, a new size, or the return from a stop
    }
    if ((events[2].revents & POLLIN) != 0) {
      Drain(directoryWatch);
      simulator::SharedState* const before = followed.load();
      if (!FollowAgain(why)) return Fail(why);
      if (followed.load() != before) {
        shown = {};
        alternating = false;
        pending = true;
      }
    }
    if (pending && std::chrono::steady_clock::now() >= drawn + DrawSpacing) {
      simulator::PortState now = shown;
      if (!followed.load()->Read(now, why)) return Fail(why);
      alternating = simulator::FollowAlternation(shown, now, alternating);
      shown = now;
      Draw(shown, alternating);
      drawn = std::chrono::steady_clock::now();
      pending = false;
    }
  }
  terminal::RestoreTerminal();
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
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO) || terminal::TerminalDescriptor() < 0) {
    simulator::WriteDiagnosticLine("tessaline-display: needs a terminal to draw in");
    return 1;
  }
  followed = state;
  return Run();
}
