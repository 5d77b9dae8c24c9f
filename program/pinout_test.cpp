// SPDX-License-Identifier: GPL-2.0-or-later
// The pinout test: one chosen data line of the port toggled at a fixed period, the register's
// value in the console window's title, the next line asked for on the console.
#include "program/pinout_test.h"

#include "platform/platform.h"
#include "program/clock_worker.h"
#include "program/command_line.h"
#include "program/console.h"
#include "program/port_driver.h"
#include "program/settings.h"
#include "program/worker.h"

namespace tessaline {

namespace {

constexpr std::string_view BitPrompt = "Enter bit to oscillate between 0 and 7,any other number quits: ";

void StartPinoutWorker(std::int32_t bit) {
  StartWorker([bit](WorkerControl& control) { PinoutWorker(bit, control); });
}

// The toggling worker is let go first: its port access under way ends whole, and the process does
// not end under a thread still driving the port and the title.
[[noreturn]] void EndPinoutTest() {
  StopWorker();
  platform::ExitProcess(0);
}

}  // namespace

void PinoutWorker(std::int32_t bit, WorkerControl& control) {
  const std::int32_t address = PortAddress();
  // Each port access and each title is a step of its own: a stop lets the one under way finish,
  // and no further one begins.
  const auto inStep = [&control](auto&& access) {
    const WorkerControl::Step step(control);
    if (step) access();
    return static_cast<bool>(step);
  };
  const std::int32_t mask = 1 << bit;
  std::int32_t value = 0;
  if (!inStep([&] { PortWrite(address, 0); })) return;
  for (;;) {
    if (!inStep([&] { value = PortRead(address); })) return;
    if (!inStep([&] { platform::SetConsoleTitle("Tessaline " + std::to_string(static_cast<std::uint32_t>(value))); })) {
      return;
    }
    if (!inStep([&] { value = PortRead(address); })) return;
    if (!inStep([&] { PortWrite(address, mask ^ value); })) return;
    if (!control.WaitFor(DelayMilliseconds(DelayText, DEFAULT_PINOUT_DELAY_MS))) return;
  }
}

void RunPinoutTest() {
  StartPinoutWorker(0);
  for (;;) {
    console::Write(BitPrompt);
    // The answer is converted as it comes, never kept whole: a line of any length costs no memory.
    IntegerParser answer;
    console::ReadLine([&answer](std::string_view piece) { answer.Feed(piece); });
    // No answer can come any more: the test ends as it does at an answer outside 0..7.
    if (console::InputEnded()) EndPinoutTest();
    const std::int32_t bit = answer.Result(0);
    if (bit < 0 || bit > 7) EndPinoutTest();
    StartPinoutWorker(bit);  // stops the running worker first
  }
}

}  // namespace tessaline
