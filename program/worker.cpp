// SPDX-License-Identifier: GPL-2.0-or-later
// The one background worker beside the main thread: its start, pause, resume and stop.
#include "program/worker.h"

#include <memory>
#include <string>

#include "platform/platform.h"
#include "program/errors.h"
#include "program/running_marker.h"

namespace tessaline {

namespace {

// What a worker's thread runs: its body, under the control that the main thread keeps.
struct WorkerStart {
  std::function<void(WorkerControl&)> body;
  WorkerControl& control;
};

// Touched by the main thread alone.
std::unique_ptr<WorkerControl> runningControl;
platform::ThreadHandle runningThread = nullptr;

[[noreturn]] void EndAfterWorkerError(const std::string& report) {
  platform::WriteDiagnostic("tessaline: " + report);
  DeleteRunningMarker();
  platform::ExitProcess(0);
}

// No error of a worker reaches the driver's handler. One that escapes the worker's body, such as
// a status line that standard output refused, is told on standard error, and the run ends as a
// clock told to stop would: this instance's marker gone, exit code 0.
void RunGuarded(void* start) {
  const std::unique_ptr<WorkerStart> worker(static_cast<WorkerStart*>(start));
  try {
    worker->body(worker->control);
  } catch (const Exception& error) {
    EndAfterWorkerError(std::string(error.ClassName()) + ": " + error.Message());
  } catch (const std::exception& error) {
    EndAfterWorkerError(error.what());
  }
}

}  // namespace

void StartWorker(std::function<void(WorkerControl&)> body) {
  StopWorker();
  runningControl = std::make_unique<WorkerControl>();
  auto* start = new WorkerStart{std::move(body), *runningControl};
  runningThread = platform::StartThread(RunGuarded, start);
  // A thread that cannot be started is not reported: the driver goes on as if the worker ran.
  if (runningThread == nullptr) delete start;
}

void StopWorker() {
  if (!runningControl) return;
  runningControl->Stop();
  if (runningThread != nullptr) platform::JoinThread(runningThread);
  runningThread = nullptr;
  runningControl.reset();
}

void PauseWorker() {
  if (runningControl) runningControl->Pause();
}

void ResumeWorker() {
  if (runningControl) runningControl->Resume();
}

}  // namespace tessaline
