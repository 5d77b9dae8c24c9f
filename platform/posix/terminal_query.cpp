// SPDX-License-Identifier: GPL-2.0-or-later
// What the terminal can show, from its answers to the kitty graphics query, the window size
// reports and the primary device attributes, asked in that order.
#include "platform/posix/terminal_query.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/terminal.h"

namespace platform::posix {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view Csi = "\033[";
constexpr std::string_view Apc = "\033_";
constexpr std::string_view KittyOk = ";OK";
constexpr int SixelAttribute = 4;
constexpr int TextAreaReport = 4;  // the answer to CSI 14 t
constexpr int CellReport = 6;      // the answer to CSI 16 t
constexpr int SixelGeometry = 2;   // the item of the graphics attributes that holds the limit
constexpr int Success = 0;

// While a query waits, the bytes that the terminal sends, from whichever reader got them.
std::atomic<bool> querying{false};
std::mutex answersLock;
std::string answersSoFar;

// A slice of the wait: the reader of standard input may be the one that gets the answers.
constexpr int PollSliceMilliseconds = 5;

void AddAnswers(const char* bytes, std::size_t count) {
  const std::lock_guard<std::mutex> lock(answersLock);
  answersSoFar.append(bytes, count);
}

std::string AnswersSoFar() {
  const std::lock_guard<std::mutex> lock(answersLock);
  return answersSoFar;
}

// The terminal for reading without waiting, so that a reader that was quicker leaves this one
// with nothing rather than stuck.
int AnswerDescriptor() {
  static const int descriptor = open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  return descriptor;
}

// The numbers of a control sequence's parameters, up to its final byte; `at` is past the CSI.
// The final byte is given back through `final`, 0 when the sequence is cut off.
std::vector<int> Parameters(std::string_view input, std::size_t& at, char& final) {
  std::vector<int> numbers{0};
  final = 0;
  for (; at < input.size(); ++at) {
    const char c = input[at];
    if (c >= '0' && c <= '9') {
      if (numbers.back() < 100000) numbers.back() = numbers.back() * 10 + (c - '0');
    } else if (c == ';') {
      numbers.push_back(0);
    } else if (c >= 0x40 && c <= 0x7E) {
      final = c;
      ++at;
      break;
    }  // private markers such as '?' are skipped
  }
  return numbers;
}

void ReadControlSequence(std::string_view input, std::size_t& at, TerminalAnswers& answers) {
  const bool privateAnswer = at < input.size() && input[at] == '?';
  char final = 0;
  const std::vector<int> numbers = Parameters(input, at, final);
  if (final == 'c' && privateAnswer) {
    answers.complete = true;
    for (std::size_t i = 1; i < numbers.size(); ++i) answers.sixel |= numbers[i] == SixelAttribute;
  } else if (final == 't' && numbers.size() == 3) {
    const PixelSize size{numbers[2], numbers[1]};  // height comes first
    if (numbers[0] == TextAreaReport) answers.textArea = size;
    if (numbers[0] == CellReport) answers.cell = size;
  } else if (final == 'S' && privateAnswer && numbers.size() == 4 && numbers[0] == SixelGeometry &&
             numbers[1] == Success) {
    answers.sixelLimit = {numbers[2], numbers[3]};
  }
}

}  // namespace

TerminalAnswers ParseTerminalAnswers(std::string_view input) {
  TerminalAnswers answers;
  std::size_t at = 0;
  while (at < input.size()) {
    if (input.substr(at, Csi.size()) == Csi) {
      at += Csi.size();
      ReadControlSequence(input, at, answers);
    } else if (input.substr(at, Apc.size()) == Apc) {
      const std::size_t end = input.find(StringTerminator, at);
      const std::string_view body = input.substr(at, end == std::string_view::npos ? end : end - at);
      if (body.substr(Apc.size(), 1) == "G" && body.find(KittyOk) != std::string_view::npos) {
        answers.kittyGraphics = true;
      }
      at = end == std::string_view::npos ? input.size() : end + StringTerminator.size();
    } else {
      ++at;
    }
  }
  return answers;
}

TerminalAnswers AskTerminal(std::chrono::milliseconds timeout) {
  const int descriptor = AnswerDescriptor();
  if (descriptor < 0) return {};
  {
    const std::lock_guard<std::mutex> lock(answersLock);
    answersSoFar.clear();
  }
  querying = true;
  std::string queries(KittyGraphicsQuery);
  queries += TextAreaSizeQuery;
  queries += CellSizeQuery;
  queries += SixelLimitQuery;
  queries += PrimaryDeviceAttributesQuery;  // last: every terminal answers it, so it ends the wait
  SendToTerminal(queries);

  const Clock::time_point deadline = Clock::now() + timeout;
  TerminalAnswers answers;
  while (!answers.complete && Clock::now() < deadline) {
    pollfd waiting{descriptor, POLLIN, 0};
    if (poll(&waiting, 1, PollSliceMilliseconds) > 0) {
      char buffer[256];
      const ssize_t count = read(descriptor, buffer, sizeof buffer);
      if (count > 0) AddAnswers(buffer, static_cast<std::size_t>(count));
    }
    answers = ParseTerminalAnswers(AnswersSoFar());
  }
  querying = false;
  return answers;
}

bool TakeTerminalAnswers(const char* buffer, long count) {
  if (!querying || isatty(STDIN_FILENO) != 1) return false;
  AddAnswers(buffer, static_cast<std::size_t>(count));
  return true;
}

std::optional<Graphics> ForcedGraphics(const char* setting) {
  if (setting == nullptr) return std::nullopt;
  if (strcmp(setting, "sixel") == 0) return Graphics::Sixel;
  if (strcmp(setting, "kitty") == 0) return Graphics::Kitty;
  if (strcmp(setting, "braille") == 0) return Graphics::Braille;
  return std::nullopt;
}

Graphics ChooseGraphics(const TerminalAnswers& answers) {
  if (answers.kittyGraphics) return Graphics::Kitty;
  if (answers.sixel) return Graphics::Sixel;
  return Graphics::Braille;
}

}  // namespace platform::posix
