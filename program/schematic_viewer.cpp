// The schematic viewer: one of the two built-in wiring diagrams painted over the console window.
#include "program/schematic_viewer.h"

#include <chrono>

#include "platform/platform.h"
#include "program/console.h"
#include "program/worker.h"

namespace tessaline {

namespace {

// The viewer hears nothing of the window's repaints or size changes, so it paints again this often.
constexpr std::chrono::milliseconds RepaintPeriod{10};

}  // namespace

void SchematicWorker(std::int32_t schematicId, WorkerControl& control) {
  platform::ShowConsoleWindow(platform::SW_SHOWMAXIMIZED);
  // Ids other than 1 and 2 name no diagram: the window is maximized and nothing is painted.
  const platform::BitmapHandle image = platform::LoadBitmap(schematicId);
  const platform::SurfaceHandle surface = platform::GetConsoleSurface();
  for (;;) {
    {
      const WorkerControl::Step step(control);
      if (!step) return;
      platform::PaintStretched(surface, image);
    }
    if (!control.WaitFor(RepaintPeriod)) return;
  }
}

void RunSchematicViewer(std::int32_t schematicId) {
  StartWorker([schematicId](WorkerControl& control) { SchematicWorker(schematicId, control); });
  console::SkipLine();
  platform::ExitProcess(0);
}

}  // namespace tessaline
