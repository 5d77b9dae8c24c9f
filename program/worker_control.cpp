// SPDX-License-Identifier: GPL-2.0-or-later
// Cooperative control of the one background worker: pause and resume at safe points, and stop.
//
// Each side waits on a wake-up of its own, and the other side sets it only when that side waits
// for the change: so a step costs two uncontended lock operations and no call into the system.
// The worker's hold and its delays wait on two different wake-ups: a resume that comes while the
// worker is leaving its hold may set the hold's once more, which only a later hold can find, and
// that hold looks at the pause again; no delay is ever cut short by a pause and a resume.
#include "program/worker_control.h"

namespace tessaline {

bool WorkerControl::BeginStep() {
  lock_.Acquire();
  while (paused_ && !stopped_) {
    workerHeld_ = true;
    lock_.Release();
    holdWake_.WaitUntil(platform::Never);
    lock_.Acquire();
    workerHeld_ = false;
  }
  const bool running = !stopped_;
  stepUnderWay_ = running;
  lock_.Release();
  return running;
}

void WorkerControl::EndStep() {
  const platform::LockHold hold(lock_);
  stepUnderWay_ = false;
  if (controllerWaiting_) controllerWake_.Set();
}

bool WorkerControl::WaitUntil(std::int64_t deadline) {
  {
    const platform::LockHold hold(lock_);
    if (stopped_) return false;
  }
  if (deadline <= platform::SteadyNanoseconds()) return true;
  workerWake_.WaitUntil(deadline);
  const platform::LockHold hold(lock_);
  return !stopped_;
}

void WorkerControl::AwaitNoStepUnderWay() {
  while (stepUnderWay_) {
    controllerWaiting_ = true;
    lock_.Release();
    controllerWake_.WaitUntil(platform::Never);
    lock_.Acquire();
    controllerWaiting_ = false;
  }
}

void WorkerControl::Pause() {
  const platform::LockHold hold(lock_);
  paused_ = true;
  AwaitNoStepUnderWay();
}

void WorkerControl::Resume() {
  const platform::LockHold hold(lock_);
  paused_ = false;
  if (workerHeld_) holdWake_.Set();
}

void WorkerControl::Stop() {
  const platform::LockHold hold(lock_);
  stopped_ = true;
  holdWake_.Set();
  workerWake_.Set();
  AwaitNoStepUnderWay();
}

}  // namespace tessaline
