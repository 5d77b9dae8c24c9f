// The one background worker beside the main thread: its start, pause, resume and stop.
#include "program/worker.h"

#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "platform/platform.h"
#include "program/errors.h"
#include "program/running_marker.h"

namespace tessaline {

namespace {

// Touched by the main thread alone.
std::unique_ptr<WorkerControl> runningControl;
std::thread runningThread;

[[noreturn]] void EndAfterWorkerError(const std::string& report) {
  platform::WriteDiagnostic("tessaline: " + report);
  DeleteRunningMarker();
  platform::ExitProcess(0);
}

// No error of a worker reaches the driver's handler. One that escapes the worker's body, such as
// a status line that standard output refused, is told on standard error, and the run ends as a
// clock told to stop would: this instance's marker gone, exit code 0.
void RunGuarded(const std::function<void(WorkerControl&)>& body, WorkerControl& control) {
  try {
    body(control);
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
  try {
    runningThread = std::thread(RunGuarded, std::move(body), std::ref(*runningControl));
  } catch (const std::system_error&) {
    // Not reported: the driver goes on as if the worker ran.
  }
}

void StopWorker() {
  if (!runningControl) return;
  runningControl->Stop();
  if (runningThread.joinable()) runningThread.join();
  runningControl.reset();
}

void PauseWorker() {
  if (runningControl) runningControl->Pause();
}

void ResumeWorker() {
  if (runningControl) runningControl->Resume();
}

}  // namespace tessaline
