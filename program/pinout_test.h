// SPDX-License-Identifier: GPL-2.0-or-later
// The pinout test: one chosen data line of the port toggled at a fixed period, the register's
// value in the console window's title, the next line asked for on the console.
#pragma once

#include <cstdint>

#include "program/worker_control.h"

namespace tessaline {

inline constexpr std::int32_t DEFAULT_PINOUT_DELAY_MS = 2048;

/// Asks for bits and toggles them until an answer outside 0..7, then ends the process.
[[noreturn]] void RunPinoutTest();

/// The worker's body: sets the register to 0, then flips `bit` once a period until stopped.
void PinoutWorker(std::int32_t bit, WorkerControl& control);

}  // namespace tessaline
