// SPDX-License-Identifier: GPL-2.0-or-later
// Figures for a person to compare: the cost of one clock half, the pause latency, the stop time.
// Printed, never asserted.
#include <chrono>
#include <cstdio>
#include <thread>

#include "program/clock_worker.h"
#include "program/pinout_test.h"
#include "program/port_driver.h"
#include "program/settings.h"
#include "program/worker.h"
#include "program/worker_control.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tessaline;

// Counting in double keeps the fraction: 1500 ns gives 1.5.
double Microseconds(Clock::duration duration) { return std::chrono::duration<double, std::micro>(duration).count(); }

void HalfCycle() {
  constexpr int Rounds = 200000;
  // The summed lengths are printed at the end, so the compiler cannot drop the status lines as
  // unused work.
  std::size_t sink = 0;
  const auto start = Clock::now();
  for (int i = 0; i < Rounds; ++i) {
    const std::uint8_t byte = HourByte(static_cast<unsigned>(i % 24), 0);
    PortWrite(PortAddress(), byte);
    const bool matches = PortRead(PortAddress()) == byte;
    sink += StatusLine(static_cast<unsigned>(i % 24), PortRead(PortAddress()), matches).size();
  }
  std::printf("one half (byte, write, two reads, status line; console write excluded): %.3f us  [%zu]\n",
              Microseconds(Clock::now() - start) / Rounds, sink);
}

void PauseLatency() {
  WorkerControl control;
  std::thread worker([&] {
    for (;;) {
      // The step lives until the end of the loop body, so the sleep below falls inside it.
      const WorkerControl::Step step(control);
      if (!step) return;
      std::this_thread::sleep_for(std::chrono::microseconds(200));  // a step under way, like a slow write
    }
  });
  double worst = 0;
  double total = 0;
  constexpr int Rounds = 200;
  for (int i = 0; i < Rounds; ++i) {
    const auto start = Clock::now();
    control.Pause();
    // Taken before Resume, so only Pause is timed.
    const double took = Microseconds(Clock::now() - start);
    worst = std::max(worst, took);
    total += took;
    control.Resume();
    // The waits run from 50 to 272 us in steps of 37, so successive pauses meet the 200 us step at
    // different points.
    std::this_thread::sleep_for(std::chrono::microseconds(50 + 37 * (i % 7)));  // land anywhere in a step
  }
  // Stop comes before join, which would otherwise wait for a loop that does not end.
  control.Stop();
  worker.join();
  std::printf("pause latency with 200 us steps: mean %.1f us, worst %.1f us\n", total / Rounds, worst);
}

void StopTime() {
  DelayText = "2048";
  double worst = 0;
  for (int i = 0; i < 20; ++i) {
    StartWorker([i](WorkerControl& control) { PinoutWorker(i % 8, control); });
    // Gives the new worker 5 ms to get into its wait before the stop is timed.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto start = Clock::now();
    StopWorker();
    worst = std::max(worst, Microseconds(Clock::now() - start));
  }
  std::printf("stop of a pinout worker in its 2048 ms wait: worst %.1f us\n", worst);
}

}  // namespace

int main() {
  // Both port functions are set first because HalfCycle calls through them.
  PortRead = VirtualPortRead;
  PortWrite = VirtualPortWrite;
  HalfCycle();
  PauseLatency();
  StopTime();
}
