// SPDX-License-Identifier: GPL-2.0-or-later
// What the terminal can show and take, from the environment and its answers to the questions.
#include "terminal/terminal_query.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "terminal/sequences.h"
#include "terminal/terminal.h"

namespace terminal {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view Csi = "\033[";
constexpr std::string_view Apc = "\033_";
constexpr std::string_view NameAnswer = "\033P>|";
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

// After the wait: the answers still to come, picked out by standard input's reader (the one
// thread that reads it) until the last one has come, and the time of the question, in
// milliseconds of the monotonic clock, from which the give-back waits for them.
std::atomic<bool> answersOutstanding{false};
std::atomic<long long> askedAt{0};
AnswerStream lateAnswers;

long long NowInMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe, for the give-back
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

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
    } else if (input.substr(at, NameAnswer.size()) == NameAnswer) {
      const std::size_t end = input.find(StringTerminator, at);
      if (end == std::string_view::npos) break;  // cut off
      answers.name = input.substr(at + NameAnswer.size(), end - at - NameAnswer.size());
      at = end + StringTerminator.size();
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

TerminalAnswers AskTerminal(std::string_view questions, std::chrono::milliseconds timeout) {
  const int descriptor = AnswerDescriptor();
  if (descriptor < 0) return {};
  {
    const std::lock_guard<std::mutex> lock(answersLock);
    answersSoFar.clear();
  }
  answersOutstanding = false;
  askedAt = NowInMilliseconds();
  querying = true;
  SendToTerminal(questions);

  const Clock::time_point deadline = Clock::now() + timeout;
  TerminalAnswers answers;
  for (bool last = false; !answers.complete && !last;) {
    // A last look once the time is up: on a busy machine this thread may run again only after
    // the deadline, and answers that came in time count.
    last = Clock::now() >= deadline;
    pollfd waiting{descriptor, POLLIN, 0};
    if (poll(&waiting, 1, last ? 0 : PollSliceMilliseconds) > 0) {
      char buffer[256];
      const ssize_t count = read(descriptor, buffer, sizeof buffer);
      if (count > 0) AddAnswers(buffer, static_cast<std::size_t>(count));
    }
    answers = ParseTerminalAnswers(AnswersSoFar());
  }
  if (!answers.complete) {
    // The rest comes late: picked out of the input from where these answers stopped, should one
    // of them be cut off halfway.
    lateAnswers = AnswerStream();
    for (const char byte : AnswersSoFar()) lateAnswers.Take(byte);
    answersOutstanding = true;
  }
  querying = false;
  return answers;
}

long TakeTerminalAnswers(char* buffer, long count) {
  if ((!querying && !answersOutstanding) || isatty(STDIN_FILENO) != 1) return count;
  if (querying) {
    AddAnswers(buffer, static_cast<std::size_t>(count));
    return 0;
  }
  long kept = 0;
  for (long i = 0; i < count; ++i) {
    if (!lateAnswers.Take(buffer[i])) buffer[kept++] = buffer[i];
  }
  if (lateAnswers.LastAnswerTaken()) {
    answersOutstanding = false;
    ReleaseModesHeldForAnswers();
  }
  return kept;
}

bool AnswersOutstanding() { return answersOutstanding; }

void DropLateAnswers() {
  if (!answersOutstanding.load()) return;
  const int descriptor = AnswerDescriptor();
  // From the background even a look at the terminal's input would stop the process.
  termios held{};
  if (descriptor < 0 || !InTerminalForeground() || tcgetattr(descriptor, &held) != 0) {
    answersOutstanding = false;
    return;
  }
  // Each byte readable at once, and none echoed, a line begun by an answer included.
  termios reading = held;
  reading.c_lflag &= ~(ECHO | ECHONL | ICANON);
  reading.c_cc[VMIN] = 1;
  reading.c_cc[VTIME] = 0;
  tcsetattr(descriptor, TCSANOW, &reading);
  AnswerStream stream = lateAnswers;
  const long long deadline = askedAt.load() + LateAnswerTimeout.count();
  for (long long now = NowInMilliseconds(); !stream.LastAnswerTaken() && now < deadline; now = NowInMilliseconds()) {
    pollfd waiting{descriptor, POLLIN, 0};
    const int ready = poll(&waiting, 1, static_cast<int>(deadline - now));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (waiting.revents & POLLIN) == 0) break;
    char buffer[256];
    const ssize_t count = read(descriptor, buffer, sizeof buffer);
    for (ssize_t i = 0; i < count; ++i) stream.Take(buffer[i]);
  }
  // The last answer never came: whatever came of the others goes, whoever would read it next.
  if (!stream.LastAnswerTaken()) tcflush(descriptor, TCIFLUSH);
  tcsetattr(descriptor, TCSANOW, &held);
  answersOutstanding = false;
}

bool AnswerStream::Take(char byte) {
  if (byte == '\r' || byte == '\n') {
    state_ = State::Text;
    return false;
  }
  switch (state_) {
    case State::Text:
      if (byte != '\033') return false;
      state_ = State::Escape;
      return true;
    case State::Escape:
      if (byte == '[') {
        state_ = State::Control;
        firstParameter_ = true;
        privateAnswer_ = false;
      } else if (byte == 'P' || byte == '_') {
        state_ = State::String;
      } else if (byte != '\033') {
        state_ = State::Text;
      }
      return true;
    case State::Control:
      if (firstParameter_) privateAnswer_ = byte == '?';
      firstParameter_ = false;
      if (byte >= 0x40 && byte <= 0x7E) {
        lastAnswerTaken_ |= byte == 'c' && privateAnswer_;
        state_ = State::Text;
      } else if (static_cast<unsigned char>(byte) < 0x20) {
        state_ = State::Text;  // no answer holds a control character: a key, kept
        return false;
      }
      return true;
    case State::String:
      if (byte == '\033') state_ = State::StringEscape;
      return true;
    case State::StringEscape:
      state_ = byte == '\\' ? State::Text : byte == '\033' ? State::StringEscape : State::String;
      return true;
  }
  return false;
}

std::optional<Graphics> ForcedGraphics(const char* setting) {
  if (setting == nullptr) return std::nullopt;
  if (strcmp(setting, "sixel") == 0) return Graphics::Sixel;
  if (strcmp(setting, "kitty") == 0) return Graphics::Kitty;
  if (strcmp(setting, "braille") == 0) return Graphics::Braille;
  if (strcmp(setting, "blocks") == 0) return Graphics::Blocks;
  return std::nullopt;
}

Graphics ChooseGraphics(const TerminalAnswers& answers) {
  if (answers.kittyGraphics) return Graphics::Kitty;
  if (answers.sixel) return Graphics::Sixel;
  return Graphics::Braille;
}

TerminalSetting SettingFrom(const char* term, const char* tmux) {
  const std::string_view name = term == nullptr ? "" : term;
  TerminalSetting setting;
  setting.dumb = name.empty() || name == "dumb";
  setting.multiplexer = (tmux != nullptr && *tmux != '\0') || name.starts_with("tmux") || name.starts_with("screen");
  setting.linuxConsole = name == "linux" || name.starts_with("linux-");
  return setting;
}

bool DumbTerminal() {
  static const bool dumb = SettingFrom(getenv("TERM"), nullptr).dumb;
  return dumb;
}

std::string FirstQuestions(const TerminalSetting& setting) {
  std::string questions(NameQuery);
  if (!setting.multiplexer) questions += KittyGraphicsQuery;
  questions += TextAreaSizeQuery;
  questions += CellSizeQuery;
  questions += PrimaryDeviceAttributesQuery;  // last: every terminal answers it, so it ends the wait
  return questions;
}

bool AskSixelLimit(const TerminalAnswers& answers) {
  return answers.complete && answers.sixel && !answers.kittyGraphics && !answers.sixelLimit.Known();
}

TerminalDescription Describe(const TerminalSetting& setting, std::optional<Graphics> forced,
                             const std::optional<TerminalAnswers>& answers) {
  TerminalDescription description;
  description.alternateScreen = !setting.linuxConsole && !setting.dumb;
  if (setting.dumb) {
    description.graphics = Graphics::PlainText;
    return description;
  }
  if (!answers) {
    description.graphics = forced.value_or(setting.linuxConsole ? Graphics::Blocks : Graphics::Braille);
    return description;
  }
  description.graphics = forced.value_or(ChooseGraphics(*answers));
  description.cell = answers->cell;
  description.sixelLimit = answers->sixelLimit;
  // xterm and mlterm take them; a terminal that answered without a name is of their old kind.
  // Others log them as errors (kitty), and a multiplexer keeps the window as its own.
  const std::string_view name = answers->name;
  description.windowOperations = answers->complete && !setting.multiplexer &&
                                 (name.empty() || name.starts_with("XTerm") || name.starts_with("mlterm"));
  return description;
}

namespace {

// Asks the terminal, in the foreground only and in a turn: a give-back waits for the short
// question to end, and nothing changes the terminal's modes once it has begun.
std::optional<TerminalAnswers> AskTheTerminal(const TerminalSetting& setting, std::optional<Graphics> forced) {
  if (forced == Graphics::Braille || forced == Graphics::Blocks || setting.linuxConsole || setting.dumb) {
    return std::nullopt;
  }
  if (TerminalDescriptor() < 0 || !InTerminalForeground()) return std::nullopt;
  // A signal during the question, or while its answers are still to come, gives the modes back.
  RestoreTerminalOnSignals();
  const TerminalTurn turn;
  if (!turn || !TakeModesForAnswers()) return std::nullopt;
  TerminalAnswers answers = AskTerminal(FirstQuestions(setting), TerminalAnswerTimeout);
  if (AskSixelLimit(answers)) {
    std::string questions(SixelLimitQuery);
    questions += PrimaryDeviceAttributesQuery;
    const TerminalAnswers more = AskTerminal(questions, TerminalAnswerTimeout);
    answers.sixelLimit = more.sixelLimit;
  }
  // Answers still to come would be echoed into the user's input: no echo until they are read.
  if (AnswersOutstanding()) {
    HoldModesForAnswers();
  } else {
    RestoreModes();
  }
  return answers;
}

}  // namespace

const TerminalDescription& DescribeTerminal() {
  static const TerminalDescription description = [] {
    const TerminalSetting setting = SettingFrom(getenv("TERM"), getenv("TMUX"));
    const std::optional<Graphics> forced = ForcedGraphics(getenv("TESSALINE_GRAPHICS"));
    return Describe(setting, forced, AskTheTerminal(setting, forced));
  }();
  return description;
}

}  // namespace terminal

namespace terminal {

std::optional<PixelSize> AskCellSizeAgain() {
  const int descriptor = TerminalDescriptor();
  if (!DescribeTerminal().cell.Known() || descriptor < 0 || !InTerminalForeground()) return std::nullopt;
  const TerminalTurn turn;
  termios held{};
  if (!turn || tcgetattr(descriptor, &held) != 0 || !TakeModesForAnswers()) return std::nullopt;
  std::string questions(CellSizeQuery);
  questions += PrimaryDeviceAttributesQuery;
  const TerminalAnswers answers = AskTerminal(questions, TerminalAnswerTimeout);
  // The modes of the picture, or of whoever had them, come back as they were.
  tcsetattr(descriptor, TCSANOW, &held);
  if (!answers.cell.Known()) return std::nullopt;
  return answers.cell;
}

}  // namespace terminal
