// Pictures on the terminal on Linux. The painter is not here yet: nothing is painted.
#include "platform/platform.h"

namespace platform {

BitmapHandle LoadBitmap(int) { return nullptr; }
SurfaceHandle GetConsoleSurface() { return nullptr; }
void PaintStretched(SurfaceHandle, BitmapHandle) {}

}  // namespace platform
