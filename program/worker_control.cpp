// Cooperative control of the one background worker: pause and resume at safe points, and stop.
#include "program/worker_control.h"

namespace tessaline {

bool WorkerControl::BeginStep() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !paused_ || stopped_; });
  if (stopped_) return false;
  stepUnderWay_ = true;
  return true;
}

void WorkerControl::EndStep() {
  {
    std::lock_guard lock(mutex_);
    stepUnderWay_ = false;
  }
  changed_.notify_all();
}

bool WorkerControl::WaitUntil(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, deadline, [this] { return stopped_; });
  return !stopped_;
}

void WorkerControl::Pause() {
  std::unique_lock lock(mutex_);
  paused_ = true;
  changed_.wait(lock, [this] { return !stepUnderWay_; });
}

void WorkerControl::Resume() {
  {
    std::lock_guard lock(mutex_);
    paused_ = false;
  }
  changed_.notify_all();
}

void WorkerControl::Stop() {
  std::unique_lock lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return !stepUnderWay_; });
}

}  // namespace tessaline
