// SPDX-License-Identifier: GPL-2.0-or-later
// The seam's libgpiod calls on libgpiod 1.x (1.6 in Debian 12 and Raspberry Pi OS bookworm): the
// lines held as one bulk of the chip's own line objects.
#include <gpiod.h>

#include <memory>

#include "gpio/libgpiod.h"

namespace gpio {

// The opaque types of the seam, over libgpiod's own.
struct GpioChip {
  gpiod_chip* chip;
};
struct GpioRequest {
  gpiod_line_bulk lines;
};

namespace libgpiod {

GpioChip* OpenChip(const char* path) {
  gpiod_chip* chip = gpiod_chip_open(path);
  return chip != nullptr ? new GpioChip{chip} : nullptr;
}

void CloseChip(GpioChip* chip) {
  gpiod_chip_close(chip->chip);
  delete chip;
}

std::string ChipLabel(GpioChip* chip) {
  const char* label = gpiod_chip_label(chip->chip);
  return label != nullptr ? label : "";
}

unsigned LineCount(GpioChip* chip) { return gpiod_chip_num_lines(chip->chip); }

GpioRequest* RequestOutputs(GpioChip* chip, const unsigned* offsets, const int* levels, unsigned count,
                            const char* consumer) {
  auto request = std::make_unique<GpioRequest>();
  gpiod_line_bulk_init(&request->lines);
  // libgpiod 1.6 takes the offsets without const; it only reads them.
  if (gpiod_chip_get_lines(chip->chip, const_cast<unsigned*>(offsets), count, &request->lines) != 0) return nullptr;
  // One request for all the lines: they become outputs together, each at its level.
  if (gpiod_line_request_bulk_output(&request->lines, consumer, levels) != 0) return nullptr;
  return request.release();
}

int SetLevels(GpioRequest* request, const int* levels) {
  return gpiod_line_set_value_bulk(&request->lines, levels) == 0 ? 0 : -1;
}

int GetLevels(GpioRequest* request, int* levels) {
  return gpiod_line_get_value_bulk(&request->lines, levels) == 0 ? 0 : -1;
}

std::string LineConsumer(GpioChip* chip, unsigned offset) {
  gpiod_line* line = gpiod_chip_get_line(chip->chip, offset);
  if (line == nullptr || gpiod_line_update(line) != 0 || !gpiod_line_is_used(line)) return "";
  const char* consumer = gpiod_line_consumer(line);
  // A line in use may carry no name: the kernel's own use, or a program that gave none.
  return consumer != nullptr && *consumer != '\0' ? consumer : "unnamed";
}

void ReleaseLines(GpioRequest* request) {
  gpiod_line_release_bulk(&request->lines);
  delete request;
}

}  // namespace libgpiod
}  // namespace gpio
