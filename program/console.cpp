// The console: whole lines and prompts on standard output, whole lines from standard input.
#include "program/console.h"

#include "platform/platform.h"
#include "program/errors.h"

namespace tessaline::console {

namespace {

platform::Lock outputLock;  // keeps the main thread's and a worker's lines from interleaving

// Standard input is read only by the main thread.
std::string pending;          // bytes read past the last line handed out
bool inputExhausted = false;  // the system has reported the end of standard input
bool inputEnded = false;      // a read found no line: none will come any more

[[noreturn]] void RaiseInOutError() { throw EInOutError("I/O error " + std::to_string(platform::LastOSError().code)); }

// Takes the first whole line out of `pending` into `line`; false when there is none yet. The
// search starts at `from`, past what was searched before, so a long line costs no more than its
// length.
bool TakeLine(std::string& line, std::size_t from = 0) {
  const std::size_t end = pending.find('\n', from);
  if (end == std::string::npos) return false;
  line.assign(pending, 0, end);
  pending.erase(0, end + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace

void Write(std::string_view text) {
  const platform::LockHold hold(outputLock);
  // The error is read at once, on the thread whose write was refused.
  if (!platform::WriteOutput(text)) RaiseInOutError();
}

void WriteLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + LineEnd.size());
  line.append(text).append(LineEnd);
  Write(line);
}

std::string ReadLine() {
  std::string line;
  std::size_t searched = 0;
  while (!TakeLine(line, searched)) {
    if (inputExhausted) {
      // A last line without a line end is still a line; after it, nothing more comes.
      inputEnded = pending.empty();
      line = std::move(pending);
      pending.clear();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    char buffer[4096];
    const long count = platform::ReadInput(buffer, sizeof buffer);
    if (count < 0) RaiseInOutError();
    if (count == 0) inputExhausted = true;
    searched = pending.size();
    pending.append(buffer, static_cast<std::size_t>(count));
  }
  return line;
}

bool InputEnded() { return inputEnded; }

}  // namespace tessaline::console
