// SPDX-License-Identifier: GPL-2.0-or-later
// The Windows API for the files of platform/win32/ alone, with the macros that would rename the
// platform layer's own functions taken away.
#pragma once

// The layer's header comes first: once <windows.h> is in, SW_HIDE and its kin are macros and
// would turn the layer's constants of the same names into numbers.
#include "platform/platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace platform::win32 {

/// The predefined resource type that the program's "BITMAP" stands for.
inline const LPCSTR BitmapResourceType = RT_BITMAP;

/// Gives the console back the title it had before the program set one; no title is set after it.
void RestoreConsoleTitle();

}  // namespace platform::win32

// The ANSI forms behind these names are called by their own names; the names themselves belong
// to the platform layer.
#undef FindResource
#undef GlobalAddAtom
#undef GlobalFindAtom
#undef GlobalGetAtomName
#undef LoadBitmap
#undef LoadLibrary
#undef RT_BITMAP
#undef SetConsoleTitle
