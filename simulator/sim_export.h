// SPDX-License-Identifier: GPL-2.0-or-later
// How the simulated port library exports its entry points: undecorated names, and on 32-bit
// Windows the __stdcall convention that the program's slots expect.
#pragma once

#ifdef _WIN32
#define SIM_EXPORT __declspec(dllexport)
#define SIM_CALL __stdcall
#else
#define SIM_EXPORT __attribute__((visibility("default")))
#define SIM_CALL
#endif
