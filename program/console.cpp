// SPDX-License-Identifier: GPL-2.0-or-later
// The console: whole lines and prompts on standard output, whole lines from standard input.
#include "program/console.h"

#include "platform/platform.h"
#include "program/errors.h"
#include "program/line_reader.h"

namespace tessaline::console {

namespace {

platform::Lock outputLock;  // keeps the main thread's and a worker's lines from interleaving

// Standard input is read only by the main thread.
LineReader& Input() {
  static LineReader reader(platform::ReadInput);
  return reader;
}

[[noreturn]] void RaiseInOutError() { throw EInOutError("I/O error " + std::to_string(platform::LastOSError().code)); }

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

void ReadLine(const std::function<void(std::string_view piece)>& consumer) {
  // The error is read at once, before anything else can change it.
  if (Input().Read(consumer) == LineReader::Outcome::Refused) RaiseInOutError();
}

void SkipLine() {
  ReadLine([](std::string_view) {});
}

bool InputEnded() { return Input().InputEnded(); }

}  // namespace tessaline::console
