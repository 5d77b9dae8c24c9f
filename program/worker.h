// SPDX-License-Identifier: GPL-2.0-or-later
// The one background worker beside the main thread: its start, pause, resume and stop.
#pragma once

#include <functional>

#include "program/worker_control.h"

namespace tessaline {

/// Starts `body` on a thread of its own; it becomes the running worker. A thread that cannot be
/// started is not reported: the program goes on as if it ran.
void StartWorker(std::function<void(WorkerControl&)> body);

/// Stops the running worker, if any, and waits until its thread has ended.
void StopWorker();

/// Holds the running worker at its next safe point, and lets it go on.
void PauseWorker();
void ResumeWorker();

}  // namespace tessaline
