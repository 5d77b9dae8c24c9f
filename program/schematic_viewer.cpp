// SPDX-License-Identifier: GPL-2.0-or-later
// The schematic viewer: one of the two built-in wiring diagrams painted over the console window.
#include "program/schematic_viewer.h"

#include "platform/platform.h"
#include "program/console.h"
#include "program/worker.h"

namespace tessaline {

void SchematicWorker(std::int32_t schematicId, WorkerControl& control) {
  platform::ShowConsoleWindow(platform::SW_SHOWMAXIMIZED);
  // Ids other than 1 and 2 name no diagram: the window is maximized and nothing is painted.
  const platform::BitmapHandle image = platform::LoadBitmap(schematicId);
  const platform::SurfaceHandle surface = platform::GetConsoleSurface();
  // Where the surface tells of each change the worker sleeps until one comes; where the system
  // paints over the picture without a word, it paints again every few milliseconds.
  platform::WakeOnRepaintRequest(surface, &control.OutsideWake());
  for (;;) {
    {
      const WorkerControl::Step step(control);
      if (!step) break;
      platform::PaintStretched(surface, image);
    }
    if (!control.WaitUntil(platform::NextRepaint(surface))) break;
  }
  // Stopped: the control and its wake-up go away with this worker.
  platform::WakeOnRepaintRequest(surface, nullptr);
}

void RunSchematicViewer(std::int32_t schematicId) {
  StartWorker([schematicId](WorkerControl& control) { SchematicWorker(schematicId, control); });
  console::SkipLine();
  // The worker is let go first: it ends at its next step, and the process does not end under a
  // worker still setting up its window and picture with the system.
  StopWorker();
  platform::ExitProcess(0);
}

}  // namespace tessaline
