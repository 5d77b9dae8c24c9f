// SPDX-License-Identifier: GPL-2.0-or-later
// The seam's libgpiod calls on libgpiod 2.x (Debian 13 and Raspberry Pi OS trixie, Ubuntu 25.04,
// Debian 12's backports): a request built from each line's settings, its lines set and read by
// their offsets. libgpiod 2 reaches the kernel's second GPIO interface, the one that stays.
#include <errno.h>
#include <gpiod.h>

#include <memory>
#include <vector>

#include "gpio/libgpiod.h"

namespace gpio {

// The opaque types of the seam, over libgpiod's own. A chip's label and size are read once, as it
// is opened: they do not change while it is open.
struct GpioChip {
  gpiod_chip* chip;
  std::string label;
  unsigned lines;
};
struct GpioRequest {
  gpiod_line_request* request;
  std::vector<unsigned> offsets;  // data bit 0's line first, as the levels come
};

namespace libgpiod {

namespace {

// libgpiod's objects freed on every way out, errno kept for the caller: it says why a call failed.
template <typename T, void (*Free)(T*)>
struct Freed {
  void operator()(T* object) const {
    const int error = errno;
    Free(object);
    errno = error;
  }
};
using ChipInfo = std::unique_ptr<gpiod_chip_info, Freed<gpiod_chip_info, gpiod_chip_info_free>>;
using LineInfo = std::unique_ptr<gpiod_line_info, Freed<gpiod_line_info, gpiod_line_info_free>>;
using LineSettings = std::unique_ptr<gpiod_line_settings, Freed<gpiod_line_settings, gpiod_line_settings_free>>;
using LineConfig = std::unique_ptr<gpiod_line_config, Freed<gpiod_line_config, gpiod_line_config_free>>;
using RequestConfig = std::unique_ptr<gpiod_request_config, Freed<gpiod_request_config, gpiod_request_config_free>>;

gpiod_line_value Value(int level) { return level != 0 ? GPIOD_LINE_VALUE_ACTIVE : GPIOD_LINE_VALUE_INACTIVE; }

}  // namespace

GpioChip* OpenChip(const char* path) {
  gpiod_chip* chip = gpiod_chip_open(path);
  if (chip == nullptr) return nullptr;
  const ChipInfo info(gpiod_chip_get_info(chip));
  if (!info) {
    const int error = errno;
    gpiod_chip_close(chip);
    errno = error;
    return nullptr;
  }
  const char* label = gpiod_chip_info_get_label(info.get());
  return new GpioChip{chip, label != nullptr ? label : "",
                      static_cast<unsigned>(gpiod_chip_info_get_num_lines(info.get()))};
}

void CloseChip(GpioChip* chip) {
  gpiod_chip_close(chip->chip);
  delete chip;
}

std::string ChipLabel(GpioChip* chip) { return chip->label; }

unsigned LineCount(GpioChip* chip) { return chip->lines; }

GpioRequest* RequestOutputs(GpioChip* chip, const unsigned* offsets, const int* levels, unsigned count,
                            const char* consumer) {
  const LineSettings settings(gpiod_line_settings_new());
  const LineConfig lines(gpiod_line_config_new());
  const RequestConfig config(gpiod_request_config_new());
  if (!settings || !lines || !config) return nullptr;
  if (gpiod_line_settings_set_direction(settings.get(), GPIOD_LINE_DIRECTION_OUTPUT) != 0) return nullptr;
  // Each line with its own level, so that no order of libgpiod's own matters: the settings are
  // copied as they are added.
  for (unsigned i = 0; i < count; ++i) {
    if (gpiod_line_settings_set_output_value(settings.get(), Value(levels[i])) != 0 ||
        gpiod_line_config_add_line_settings(lines.get(), &offsets[i], 1, settings.get()) != 0) {
      return nullptr;
    }
  }
  gpiod_request_config_set_consumer(config.get(), consumer);
  // One request for all the lines: they become outputs together, each at its level.
  gpiod_line_request* request = gpiod_chip_request_lines(chip->chip, config.get(), lines.get());
  if (request == nullptr) return nullptr;
  return new GpioRequest{request, std::vector<unsigned>(offsets, offsets + count)};
}

int SetLevels(GpioRequest* request, const int* levels) {
  std::vector<gpiod_line_value> values(request->offsets.size());
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = Value(levels[i]);
  return gpiod_line_request_set_values_subset(request->request, values.size(), request->offsets.data(),
                                              values.data()) == 0
             ? 0
             : -1;
}

int GetLevels(GpioRequest* request, int* levels) {
  std::vector<gpiod_line_value> values(request->offsets.size(), GPIOD_LINE_VALUE_ERROR);
  if (gpiod_line_request_get_values_subset(request->request, values.size(), request->offsets.data(), values.data()) !=
      0) {
    return -1;
  }
  for (std::size_t i = 0; i < values.size(); ++i) levels[i] = values[i] == GPIOD_LINE_VALUE_ACTIVE ? 1 : 0;
  return 0;
}

std::string LineConsumer(GpioChip* chip, unsigned offset) {
  const LineInfo info(gpiod_chip_get_line_info(chip->chip, offset));
  if (!info || !gpiod_line_info_is_used(info.get())) return "";
  const char* consumer = gpiod_line_info_get_consumer(info.get());
  // A line in use may carry no name: the kernel's own use, or a program that gave none.
  return consumer != nullptr && *consumer != '\0' ? consumer : "unnamed";
}

void ReleaseLines(GpioRequest* request) {
  gpiod_line_request_release(request->request);
  delete request;
}

}  // namespace libgpiod
}  // namespace gpio
