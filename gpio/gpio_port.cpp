// SPDX-License-Identifier: GPL-2.0-or-later
// The eight GPIO lines: the chip named by the setting, the one request that holds the lines, and the
// one report when they cannot be had.
#include "gpio/gpio_port.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <optional>
#include <variant>
#include <vector>

namespace gpio {

namespace {

constexpr const char* DROPPED = " Writes are dropped and reads give 0xFF.";
constexpr const char* SET_IT = "TESSALINE_GPIO";

std::string SystemErrorText(int error) {
  char buffer[256];
  // The GNU strerror_r returns its text, which may or may not be in the buffer.
  return strerror_r(error, buffer, sizeof buffer);
}

bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

struct Chip {
  GpioChip* handle = nullptr;
  std::string path;
  std::string label;
};

// What went wrong, already in the words the user reads: what, then what to do.
struct Failure {
  std::string what;
  std::string fix;
  bool mayPass = false;  // the holder of the lines is a clock on its way out, or letting go just now
};

using Opened = std::variant<Chip, Failure>;

Failure NoPermission(const std::string& path) {
  return {"no permission to use " + path,
          "join the gpio group (sudo adduser $USER gpio; on Debian first let that group use /dev/gpiochip*, see "
          "the builder's guide), then log in again"};
}

Failure OtherFailure(const std::string& what, int error) {
  return {what + ": " + SystemErrorText(error), "see dmesg for what the GPIO driver says"};
}

// "gpiochip0 [pinctrl-bcm2835], gpiochip1 [raspberrypi-exp-gpio]": each chip with its label where it
// may be opened.
std::string ChipsFound(const GpioCalls& calls) {
  std::string found;
  for (const std::string& path : calls.chipFiles()) {
    std::string entry = BaseName(path);
    if (GpioChip* chip = calls.openChip(path.c_str())) {
      entry += " [" + calls.chipLabel(chip) + "]";
      calls.closeChip(chip);
    }
    found += (found.empty() ? "" : ", ") + entry;
  }
  return found.empty() ? "none" : found;
}

Failure NoSuchChip(const GpioCalls& calls, const std::string& name) {
  return {"no GPIO chip " + name + " (chips found: " + ChipsFound(calls) + ")",
          "name one of them in " + std::string(SET_IT) + ", as described in the builder's guide"};
}

Opened OpenPath(const GpioCalls& calls, const std::string& path, const std::string& name) {
  errno = 0;
  GpioChip* chip = calls.openChip(path.c_str());
  if (chip != nullptr) return Chip{chip, path, calls.chipLabel(chip)};
  const int error = errno;
  if (error == EACCES || error == EPERM) return NoPermission(path);
  if (error == ENOENT || error == ENODEV || error == ENXIO || error == ENOTTY) return NoSuchChip(calls, name);
  return OtherFailure(path + " cannot be opened", error);
}

// The first of the chips whose label is among `labels`, in the order of the chips' numbers; null
// where none is, with `refused` naming the first chip that this user may not open.
std::optional<Chip> Labelled(const GpioCalls& calls, const std::vector<std::string>& files,
                             const std::vector<std::string>& labels, std::optional<Failure>& refused) {
  for (const std::string& path : files) {
    errno = 0;
    GpioChip* chip = calls.openChip(path.c_str());
    if (chip == nullptr) {
      if ((errno == EACCES || errno == EPERM) && !refused) refused = NoPermission(path);
      continue;
    }
    std::string label = calls.chipLabel(chip);
    if (std::find(labels.begin(), labels.end(), label) != labels.end()) return Chip{chip, path, label};
    calls.closeChip(chip);
  }
  return std::nullopt;
}

// No chip named: the header's, by its label, whatever its number; on other boards gpiochip0.
Opened OpenHeaderChip(const GpioCalls& calls) {
  const std::vector<std::string> files = calls.chipFiles();
  std::optional<Failure> refused;
  if (std::optional<Chip> chip =
          Labelled(calls, files, {HEADER_CHIP_LABELS.begin(), HEADER_CHIP_LABELS.end()}, refused)) {
    return *chip;
  }
  // A label may stand on a chip that this user cannot open: then that is what to fix.
  if (refused) return *refused;
  for (const std::string& path : files) {
    if (BaseName(path) == FALLBACK_CHIP) return OpenPath(calls, path, FALLBACK_CHIP);
  }
  std::string labels;
  for (const char* label : HEADER_CHIP_LABELS) labels += std::string(labels.empty() ? "" : ", ") + label;
  return Failure{
      "no GPIO chip labelled " + labels + ", nor " + FALLBACK_CHIP + " (chips found: " + ChipsFound(calls) + ")",
      "name one of them in " + std::string(SET_IT) + ", as described in the builder's guide"};
}

// The chip as the setting names it: a device path, a number (gpiochipN), a device name, or else a
// label that one of the chips carries.
Opened OpenChip(const GpioCalls& calls, const std::string& name) {
  if (name.empty()) return OpenHeaderChip(calls);
  if (name.front() == '/') return OpenPath(calls, name, name);
  if (AllDigits(name)) return OpenPath(calls, "/dev/gpiochip" + name, name);
  const std::vector<std::string> files = calls.chipFiles();
  for (const std::string& path : files) {
    if (BaseName(path) == name) return OpenPath(calls, path, name);
  }
  std::optional<Failure> refused;
  if (std::optional<Chip> chip = Labelled(calls, files, {name}, refused)) return *chip;
  // A label may stand on a chip that this user cannot open: then that is what to fix.
  if (refused) return *refused;
  return NoSuchChip(calls, name);
}

std::string LineList(const std::array<unsigned, 8>& offsets) {
  std::string list;
  for (const unsigned offset : offsets) {
    if (!list.empty()) list += ',';
    list += std::to_string(offset);
  }
  return list;
}

std::string ChipName(const Chip& chip) { return BaseName(chip.path) + " [" + chip.label + "]"; }

std::optional<Failure> CheckLines(const GpioCalls& calls, const Chip& chip, const LineSetting& setting) {
  const unsigned count = calls.lineCount(chip.handle);
  for (std::size_t bit = 0; bit < setting.offsets.size(); ++bit) {
    if (setting.offsets[bit] >= count) {
      return Failure{ChipName(chip) + " has " + std::to_string(count) + " lines, 0 to " +
                         std::to_string(count == 0 ? 0 : count - 1) + ": no line " +
                         std::to_string(setting.offsets[bit]) + " for data bit " + std::to_string(bit),
                     "choose lines that it has in " + std::string(SET_IT)};
    }
  }
  return std::nullopt;
}

// The first line that another program holds. Asked before the request: the kernel sets the lines
// one by one as outputs and lets them go again when a later one is held, which would put part of a
// byte on the lines.
std::optional<Failure> Held(const GpioCalls& calls, const Chip& chip, const LineSetting& setting) {
  for (std::size_t bit = 0; bit < setting.offsets.size(); ++bit) {
    const std::string holder = calls.lineConsumer(chip.handle, setting.offsets[bit]);
    if (holder.empty()) continue;
    return Failure{"line " + std::to_string(setting.offsets[bit]) + " of " + ChipName(chip) + " (data bit " +
                       std::to_string(bit) + ") is held by another program (\"" + holder + "\")",
                   "stop that program, or choose other lines in " + std::string(SET_IT), holder == CONSUMER};
  }
  return std::nullopt;
}

Failure Busy(const GpioCalls& calls, const Chip& chip, const LineSetting& setting) {
  if (std::optional<Failure> held = Held(calls, chip, setting)) return *held;
  // Held, but by nobody by the time it was asked: most often a holder letting go just now.
  return {"a line among " + LineList(setting.offsets) + " of " + ChipName(chip) + " is held by another program",
          "stop that program, or choose other lines in " + std::string(SET_IT), true};
}

std::array<int, 8> Levels(std::uint8_t byte) {
  std::array<int, 8> levels{};
  for (std::size_t bit = 0; bit < levels.size(); ++bit) levels[bit] = (byte >> bit) & 1;
  return levels;
}

std::string Describe(const Failure& failure) { return "libinpout32: " + failure.what + "; " + failure.fix + "."; }

// One try to take the lines: the chip opened and its lines requested, or why not, already as the
// report says it.
struct Attempt {
  GpioChip* chip = nullptr;
  GpioRequest* request = nullptr;  // null: not had
  std::string lines;               // how later reports name the lines
  std::string report;
  bool mayPass = false;  // worth waiting for
  bool tryAgain = true;  // a setting the user must mend never passes
};

Attempt TryToTake(const GpioCalls& calls, std::uint8_t levels) {
  Attempt attempt;
  const char* text = calls.setting();
  const std::optional<LineSetting> setting = ParseLineSetting(text);
  if (!setting) {
    attempt.report = Describe({std::string(SET_IT) + "=\"" + text + "\" names no chip and eight lines",
                               "write it as CHIP or CHIP:L0,L1,L2,L3,L4,L5,L6,L7 (eight different line numbers, data "
                               "bit 0 first), for example gpiochip0:5,6,12,13,19,16,26,20, or unset it"});
    attempt.tryAgain = false;
    return attempt;
  }
  Opened opened = OpenChip(calls, setting->chip);
  if (const Failure* failure = std::get_if<Failure>(&opened)) {
    attempt.report = Describe(*failure);
    return attempt;
  }
  const Chip chip = std::get<Chip>(opened);
  std::optional<Failure> failure = CheckLines(calls, chip, *setting);
  if (!failure) failure = Held(calls, chip, *setting);
  if (!failure) {
    const std::array<int, 8> initial = Levels(levels);
    errno = 0;
    attempt.request = calls.requestOutputs(chip.handle, setting->offsets.data(), initial.data(),
                                           static_cast<unsigned>(initial.size()), CONSUMER);
    const int error = errno;
    if (attempt.request == nullptr) {
      if (error == EBUSY) {
        failure = Busy(calls, chip, *setting);
      } else if (error == EACCES || error == EPERM) {
        failure = NoPermission(chip.path);
      } else {
        failure = OtherFailure(
            "the lines " + LineList(setting->offsets) + " of " + ChipName(chip) + " cannot be set as outputs", error);
      }
    }
  }
  if (failure) {
    calls.closeChip(chip.handle);
    attempt.report = Describe(*failure);
    attempt.mayPass = failure->mayPass;
    return attempt;
  }
  attempt.chip = chip.handle;
  attempt.lines = "the lines " + LineList(setting->offsets) + " of " + ChipName(chip);
  return attempt;
}

}  // namespace

GpioPort::Lines GpioPort::Acquire(std::uint8_t levels) {
  if (request_ != nullptr) return Lines::Held;
  if (!tried_) {
    tried_ = true;
    return TakeFirst(levels);
  }
  return retrying_ ? TakeAgain(levels) : Lines::NotHad;
}

// The first use waits, within its bound, for lines that a clock on its way out holds: the access
// that asked is held up once, and its byte goes out as soon as the lines are free, rather than the
// new clock dropping its writes and showing a warning at every start that replaces a clock.
GpioPort::Lines GpioPort::TakeFirst(std::uint8_t levels) {
  const std::int64_t deadline = calls_.monotonicMs() + ports::HOLDER_WAIT_MS;
  Attempt attempt = TryToTake(calls_, levels);
  while (attempt.request == nullptr && attempt.mayPass && calls_.monotonicMs() < deadline) {
    calls_.sleepMs(ports::HOLDER_POLL_MS);
    attempt = TryToTake(calls_, levels);
  }
  if (attempt.request == nullptr) {
    calls_.report(attempt.report + DROPPED);
    // Every other cause may pass too: a holder ends, a chip is plugged in, the user joins its group.
    retrying_ = attempt.tryAgain;
    retries_.Defer(calls_.monotonicMs());
    return Lines::NotHad;
  }
  chip_ = attempt.chip;
  request_ = attempt.request;
  lines_ = attempt.lines;
  return Lines::TakenNow;
}

// No access waits here: one try now and then, the dropped writes showing as warnings meanwhile.
GpioPort::Lines GpioPort::TakeAgain(std::uint8_t levels) {
  if (!retries_.Due(calls_.monotonicMs())) return Lines::NotHad;
  const Attempt attempt = TryToTake(calls_, levels);
  if (attempt.request == nullptr) return Lines::NotHad;
  chip_ = attempt.chip;
  request_ = attempt.request;
  lines_ = attempt.lines;
  retrying_ = false;
  readFailureReported_ = writeFailureReported_ = false;
  calls_.report("libinpout32: " + lines_ + " are taken now; writes reach them.");
  return Lines::TakenNow;
}

void GpioPort::LostOr(int error, bool& reported, const std::string& report) {
  if (error != ENODEV) {
    if (!reported) calls_.report(report);
    reported = true;
    return;
  }
  calls_.releaseLines(request_);
  calls_.closeChip(chip_);
  request_ = nullptr;
  chip_ = nullptr;
  retrying_ = true;
  retries_.Defer(calls_.monotonicMs());
  calls_.report("libinpout32: " + lines_ +
                " are lost: the chip or its driver has gone; plug it in again or load its driver, and they are taken "
                "again at once. Writes are dropped and reads give 0xFF until then.");
}

std::int32_t GpioPort::Read(std::int32_t /*address*/) {
  const std::lock_guard lock(mutex_);
  // Read before any write: the lines go out low, as a register after reset. Lines not had are asked
  // for again by writes alone, which put their byte on them.
  if (tried_ ? request_ == nullptr : Acquire(0) == Lines::NotHad) return UNREACHABLE_PORT_VALUE;
  std::array<int, 8> levels{};
  errno = 0;
  if (calls_.getLevels(request_, levels.data()) != 0) {
    const int error = errno;
    LostOr(error, readFailureReported_,
           "libinpout32: " + lines_ + " cannot be read back: " + SystemErrorText(error) +
               "; see dmesg for what the GPIO driver says. Reads give 0xFF.");
    return UNREACHABLE_PORT_VALUE;
  }
  std::int32_t value = 0;
  for (std::size_t bit = 0; bit < levels.size(); ++bit) value |= (levels[bit] != 0 ? 1 : 0) << bit;
  return value;
}

void GpioPort::Write(std::int32_t /*address*/, std::int32_t value) {
  const std::lock_guard lock(mutex_);
  const auto byte = static_cast<std::uint8_t>(value & 0xFF);
  // A request puts its byte on the lines itself.
  if (Acquire(byte) != Lines::Held) return;
  const std::array<int, 8> levels = Levels(byte);
  errno = 0;
  if (calls_.setLevels(request_, levels.data()) != 0) {
    const int error = errno;
    LostOr(error, writeFailureReported_,
           "libinpout32: " + lines_ + " cannot be set: " + SystemErrorText(error) +
               "; see dmesg for what the GPIO driver says. Writes that fail are dropped.");
  }
}

}  // namespace gpio
