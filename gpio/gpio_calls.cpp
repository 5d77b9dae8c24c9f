// SPDX-License-Identifier: GPL-2.0-or-later
// The seam bound to the real system: libgpiod 1.6 (Debian 12, Raspberry Pi OS bookworm), the chips
// in /dev, the environment and standard error.
#include "gpio/gpio_calls.h"

#include <dirent.h>
#include <errno.h>
#include <gpiod.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <memory>

#include "ports/stderr_line.h"

namespace gpio {

// The opaque types of the seam, over libgpiod's own.
struct GpioChip {
  gpiod_chip* chip;
};
struct GpioRequest {
  gpiod_line_bulk lines;
};

namespace {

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

unsigned ChipNumber(const std::string& name) { return static_cast<unsigned>(std::stoul(name.substr(8))); }

std::vector<std::string> ChipFiles() {
  std::vector<std::string> names;
  if (DIR* dev = opendir("/dev")) {
    while (const dirent* entry = readdir(dev)) {
      const std::string name = entry->d_name;
      if (name.size() > 8 && name.compare(0, 8, "gpiochip") == 0 &&
          name.find_first_not_of("0123456789", 8) == std::string::npos) {
        names.push_back(name);
      }
    }
    closedir(dev);
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return ChipNumber(a) < ChipNumber(b); });
  for (std::string& name : names) name = "/dev/" + name;
  return names;
}

const char* Setting() { return getenv("TESSALINE_GPIO"); }

void Report(std::string_view line) { ports::WriteStderrLine(line); }

void ReleaseLines(GpioRequest* request) {
  gpiod_line_release_bulk(&request->lines);
  delete request;
}

std::int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

void SleepMs(int milliseconds) {
  timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1'000'000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

const GpioCalls& RealGpioCalls() {
  static const GpioCalls calls{OpenChip,     CloseChip, ChipLabel, LineCount, RequestOutputs, SetLevels,   GetLevels,
                               LineConsumer, ChipFiles, Setting,   Report,    ReleaseLines,   MonotonicMs, SleepMs};
  return calls;
}

}  // namespace gpio
