// SPDX-License-Identifier: GPL-2.0-or-later
// The schematic viewer: one of the two built-in wiring diagrams painted over the console window.
#pragma once

#include <cstdint>

#include "program/worker_control.h"

namespace tessaline {

/// Starts the painting worker for `schematicId`, waits for one line and ends the process.
[[noreturn]] void RunSchematicViewer(std::int32_t schematicId);

/// The worker's body: maximizes the window and paints the diagram again whenever the window needs
/// it, until stopped.
void SchematicWorker(std::int32_t schematicId, WorkerControl& control);

}  // namespace tessaline
