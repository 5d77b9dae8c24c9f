// SPDX-License-Identifier: GPL-2.0-or-later
// The cooperative control of the worker: pause at safe points, delays as deadlines, stop.
#include "program/worker_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace tessaline {
namespace {

using namespace std::chrono_literals;

// Waits, as long as a slow machine may need, for `condition`; false if it never came.
template <typename Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

TEST(WorkerControlTest, StopCutsALongWaitShort) {
  WorkerControl control;
  std::atomic<bool> waiting{false};
  std::promise<bool> result;
  std::thread worker([&] {
    waiting = true;
    result.set_value(control.WaitFor(3'600'000));
  });
  ASSERT_TRUE(Eventually([&] { return waiting.load(); }));
  control.Stop();
  worker.join();
  EXPECT_FALSE(result.get_future().get());
  EXPECT_FALSE(WorkerControl::Step(control));  // and no step begins after it
}

TEST(WorkerControlTest, PauseReturnsAtOnceDuringADelay) {
  WorkerControl control;
  std::atomic<bool> waiting{false};
  std::thread worker([&] {
    waiting = true;
    control.WaitFor(3'600'000);
  });
  ASSERT_TRUE(Eventually([&] { return waiting.load(); }));
  control.Pause();  // would hang if it waited for the delay
  control.Stop();
  worker.join();
}

TEST(WorkerControlTest, PauseWaitsForTheStepUnderWayAndHoldsTheNext) {
  WorkerControl control;
  std::atomic<bool> firstStepBegun{false};
  std::atomic<bool> releaseFirstStep{false};
  std::atomic<bool> secondStepBegun{false};
  std::thread worker([&] {
    {
      const WorkerControl::Step step(control);
      firstStepBegun = true;
      while (!releaseFirstStep) std::this_thread::sleep_for(1ms);
    }
    const WorkerControl::Step step(control);
    secondStepBegun = static_cast<bool>(step);
  });
  ASSERT_TRUE(Eventually([&] { return firstStepBegun.load(); }));
  std::atomic<bool> paused{false};
  std::thread controller([&] {
    control.Pause();
    paused = true;
  });
  std::this_thread::sleep_for(50ms);  // a window in which the pause must not return
  EXPECT_FALSE(paused) << "the pause returned while a step was under way";
  releaseFirstStep = true;
  ASSERT_TRUE(Eventually([&] { return paused.load(); }));
  controller.join();
  std::this_thread::sleep_for(50ms);  // a window in which no step may begin
  EXPECT_FALSE(secondStepBegun) << "a step began during the pause";
  control.Resume();
  worker.join();
  EXPECT_TRUE(secondStepBegun);
}

TEST(WorkerControlTest, ADelayRunsOnDuringAPause) {
  WorkerControl control;
  const std::int64_t deadline = platform::SteadyNanoseconds() + 100 * platform::NanosecondsPerMillisecond;
  std::atomic<bool> delayOver{false};
  std::atomic<bool> stepBegun{false};
  std::int64_t stepTime = 0;
  control.Pause();
  std::thread worker([&] {
    control.WaitUntil(deadline);
    delayOver = true;
    const WorkerControl::Step step(control);
    stepTime = platform::SteadyNanoseconds();
    stepBegun = true;
  });
  // The delay ends while the worker is still held: after the resume nothing is left to wait.
  ASSERT_TRUE(Eventually([&] { return delayOver.load(); }));
  std::this_thread::sleep_for(20ms);  // a window in which the held step must not begin
  EXPECT_FALSE(stepBegun);
  control.Resume();
  worker.join();
  EXPECT_TRUE(stepBegun);
  EXPECT_GE(stepTime, deadline);  // and never before its time
}

TEST(WorkerControlTest, ADeadlineAlreadyPassedIsNoWaitButAStopStillCounts) {
  WorkerControl control;
  const std::int64_t past = platform::SteadyNanoseconds() - platform::NanosecondsPerMillisecond;
  EXPECT_TRUE(control.WaitUntil(past));
  control.Stop();
  EXPECT_FALSE(control.WaitUntil(past));
}

TEST(WorkerControlTest, OnlyOutsideNewsOrAStopEndsADelayEarly) {
  WorkerControl control;
  std::atomic<bool> waiting{false};
  std::promise<bool> firstEnded;
  std::promise<std::int64_t> secondTook;
  std::thread worker([&] {
    waiting = true;
    firstEnded.set_value(control.WaitFor(3'600'000));
    const std::int64_t start = platform::SteadyNanoseconds();
    control.WaitFor(150);
    secondTook.set_value(platform::SteadyNanoseconds() - start);
  });
  ASSERT_TRUE(Eventually([&] { return waiting.load(); }));
  control.OutsideWake().Set();
  EXPECT_TRUE(firstEnded.get_future().get());
  // A pause and a resume during a delay leave no wake-up behind that would cut it short.
  control.Pause();
  control.Resume();
  control.Pause();
  control.Resume();
  EXPECT_GE(secondTook.get_future().get(), 150 * platform::NanosecondsPerMillisecond);
  worker.join();
}

// Enter, Enter typed ahead: the pause and the resume come while the worker is still leaving the
// hold of the pause before. Nothing of them may reach the delay that follows.
TEST(WorkerControlTest, APauseAndResumeWhileTheWorkerLeavesItsHoldCutNoDelayShort) {
  constexpr std::int64_t DelayMilliseconds = 20;
  WorkerControl control;
  std::atomic<int> stepsDone{0};
  std::atomic<std::int64_t> shortestDelay{INT64_MAX};
  std::thread worker([&] {
    for (;;) {
      {
        const WorkerControl::Step step(control);
        if (!step) return;
      }
      ++stepsDone;
      const std::int64_t start = platform::SteadyNanoseconds();
      if (!control.WaitFor(DelayMilliseconds)) return;
      const std::int64_t took = platform::SteadyNanoseconds() - start;
      if (took < shortestDelay) shortestDelay = took;
    }
  });
  for (int round = 0; round < 100; ++round) {
    control.Pause();
    // Past the delay under way: the worker is held before its next step (on a busy machine
    // perhaps not yet, and the round tries another moment of the same race; nothing waits on it).
    std::this_thread::sleep_for(std::chrono::milliseconds(DelayMilliseconds + 5));
    const int before = stepsDone;
    control.Resume();
    // The worker takes some microseconds to come out of its hold: the second Enter comes at a
    // different moment of that in each round.
    const std::int64_t secondEnter = platform::SteadyNanoseconds() + round % 50 * 2'000;
    while (platform::SteadyNanoseconds() < secondEnter) {
    }
    control.Pause();
    control.Resume();
    ASSERT_TRUE(Eventually([&] { return stepsDone > before; }));
  }
  control.Stop();
  worker.join();
  EXPECT_GE(shortestDelay, DelayMilliseconds * platform::NanosecondsPerMillisecond);
}

TEST(WorkerControlTest, StopReleasesAPausedWorker) {
  WorkerControl control;
  control.Pause();
  std::promise<bool> began;
  std::thread worker([&] {
    const WorkerControl::Step step(control);
    began.set_value(static_cast<bool>(step));
  });
  control.Stop();
  worker.join();
  EXPECT_FALSE(began.get_future().get());
}

}  // namespace
}  // namespace tessaline
