// Cooperative control of the one background worker: pause and resume at safe points, and stop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tessaline {

/// The worker marks each of its steps (a port access, a status line) as under way, and waits
/// its delays through this object; the controlling thread pauses, resumes or stops it. No thread
/// is ever suspended or killed from outside, so none can be caught holding a lock.
class WorkerControl {
 public:
  using Clock = std::chrono::steady_clock;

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

  /// Worker side: waits until `deadline`. A pause does not hold the time still; a stop cuts the
  /// wait short. False once a stop has been requested.
  bool WaitUntil(Clock::time_point deadline);
  bool WaitFor(std::chrono::milliseconds delay) { return WaitUntil(Clock::now() + delay); }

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

  std::mutex mutex_;
  std::condition_variable changed_;
  bool paused_ = false;
  bool stopped_ = false;
  bool stepUnderWay_ = false;
};

}  // namespace tessaline
