// SPDX-License-Identifier: GPL-2.0-or-later
// The seam's calls that reach libgpiod, each made by the backend of the libgpiod generation that the
// build found: libgpiod1.cpp (1.x, Debian 12) or libgpiod2.cpp (2.x, Debian 13 and later).
#pragma once

#include <string>

#include "gpio/gpio_calls.h"

namespace gpio::libgpiod {

GpioChip* OpenChip(const char* path);
void CloseChip(GpioChip* chip);
std::string ChipLabel(GpioChip* chip);
unsigned LineCount(GpioChip* chip);
GpioRequest* RequestOutputs(GpioChip* chip, const unsigned* offsets, const int* levels, unsigned count,
                            const char* consumer);
int SetLevels(GpioRequest* request, const int* levels);
int GetLevels(GpioRequest* request, int* levels);
std::string LineConsumer(GpioChip* chip, unsigned offset);
void ReleaseLines(GpioRequest* request);

}  // namespace gpio::libgpiod
