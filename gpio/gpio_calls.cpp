// SPDX-License-Identifier: GPL-2.0-or-later
// The seam bound to the real system: the libgpiod backend that the build chose, the chips in /dev,
// the environment and standard error.
#include "gpio/gpio_calls.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>

#include "gpio/libgpiod.h"
#include "ports/stderr_line.h"

namespace gpio {

namespace {

// Fills one constant table with libgpiod's functions and the local helpers, and hands every caller
// that same table. Chips are listed in three steps: names in /dev are filtered, sorted by number,
// then given their directory. The number is parsed from the ninth character on, so names must pass
// the filter first.
unsigned ChipNumber(const std::string& name) { return static_cast<unsigned>(std::stoul(name.substr(8))); }

std::vector<std::string> ChipFiles() {
  std::vector<std::string> names;
  if (DIR* dev = opendir("/dev")) {
    while (const dirent* entry = readdir(dev)) {
      const std::string name = entry->d_name;
      // Digits alone must follow the prefix, at least one: gpiochip0 passes, gpiochip and
      // gpiochip0a do not.
      if (name.size() > 8 && name.compare(0, 8, "gpiochip") == 0 &&
          name.find_first_not_of("0123456789", 8) == std::string::npos) {
        names.push_back(name);
      }
    }
    closedir(dev);
  }
  // As text, gpiochip10 would sort before gpiochip2. The sort precedes the prefixing because
  // ChipNumber skips exactly eight characters.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return ChipNumber(a) < ChipNumber(b); });
  for (std::string& name : names) name = "/dev/" + name;
  return names;
}

const char* Setting() { return getenv("TESSALINE_GPIO"); }

void Report(std::string_view line) { ports::WriteStderrLine(line); }

std::int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // 2 s and 345,678,901 ns give 2345.
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

void SleepMs(int milliseconds) {
  // 1500 ms becomes 1 s and 500,000,000 ns, as nanosleep rejects a nanosecond part of a full
  // second.
  timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1'000'000};
  // A signal leaves the unslept time in `left`, so the next round waits only for the rest.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

const GpioCalls& RealGpioCalls() {
  // The initialisers are positional and must keep the order of the fields in GpioCalls.
  static const GpioCalls calls{libgpiod::OpenChip,
                               libgpiod::CloseChip,
                               libgpiod::ChipLabel,
                               libgpiod::LineCount,
                               libgpiod::RequestOutputs,
                               libgpiod::SetLevels,
                               libgpiod::GetLevels,
                               libgpiod::LineConsumer,
                               ChipFiles,
                               Setting,
                               Report,
                               libgpiod::ReleaseLines,
                               MonotonicMs,
                               SleepMs};
  return calls;
}

}  // namespace gpio
