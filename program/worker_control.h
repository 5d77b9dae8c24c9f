// SPDX-License-Identifier: GPL-2.0-or-later
// Cooperative control of the one background worker: pause and resume at safe points, and stop.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace tessaline {

/// The worker marks each of its steps (a port access, a status line) as under way, and waits
/// its delays through this object; the controlling thread pauses, resumes or stops it. No thread
/// is ever suspended or killed from outside, so none can be caught holding a lock.
class WorkerControl {
 public:
  /// Worker side: a step under way for as long as it lives. It is false, and no step is under
  /// way, once a stop has been requested.
  class Step {
   public:
    explicit Step(WorkerControl& control) : control_(control), running_(control.BeginStep()) {}
    ~Step() {
      if (running_) control_.EndStep();
    }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;
    explicit operator bool() const { return running_; }

   private:
    WorkerControl& control_;
    bool running_;
  };

  /// Worker side: waits until `deadline` on the steady clock (platform::SteadyNanoseconds), or
  /// until woken through OutsideWake. A deadline already passed costs no wait at all. A pause
  /// does not hold the time still; a stop cuts the wait short. False once a stop was requested.
  bool WaitUntil(std::int64_t deadline);
  bool WaitFor(std::int64_t milliseconds) {
    return WaitUntil(platform::SteadyNanoseconds() + milliseconds * platform::NanosecondsPerMillisecond);
  }

  /// The wake-up that ends the worker's wait early, for whoever has news for it (a picture to
  /// paint again). Nothing else sets it while the worker waits.
  platform::Wake& OutsideWake() { return workerWake_; }

  /// Controller side: returns once no step is under way; the worker then holds before its next
  /// step until Resume. A worker in a delay is not held up by it: its delay runs on.
  void Pause();
  void Resume();

  /// Controller side: the worker finishes the step under way and begins no further one. Returns
  /// once no step is under way.
  void Stop();

 private:
  bool BeginStep();
  void EndStep();
  /// With the lock held: returns, the lock held again, once no step is under way.
  void AwaitNoStepUnderWay();

  platform::Lock lock_;
  platform::Wake workerWake_;      // set for the worker in a delay: stopped, or outside news
  platform::Wake holdWake_;        // set for the worker held by a pause: resumed, or stopped
  platform::Wake controllerWake_;  // set for the controller: the step under way has ended
  bool paused_ = false;
  bool stopped_ = false;
  bool stepUnderWay_ = false;
  bool workerHeld_ = false;         // the worker waits in BeginStep for the end of a pause
  bool controllerWaiting_ = false;  // the controller waits for the step under way to end
};

}  // namespace tessaline
