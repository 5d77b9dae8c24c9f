// SPDX-License-Identifier: GPL-2.0-or-later
// The FTDI chip named by the setting: finding it among the ones seen, opening it in bit-bang mode,
// the reports when it cannot be had or is unplugged, and taking it again.
#include "ftdi/ftdi_port.h"

#include <vector>

namespace ftdi {

namespace {

constexpr const char* DROPPED = " Writes are dropped and reads give 0xFF.";
constexpr const char* DROPPED_UNTIL_THEN = " Writes are dropped and reads give 0xFF until then.";

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "1-1", "3-1.4.2": a bus number, a dash, then one port number per hub on the way, joined by dots.
bool IsBusPath(std::string_view text) {
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos || !AllDigits(text.substr(0, dash))) return false;
  std::string_view ports = text.substr(dash + 1);
  for (;;) {
    const std::size_t dot = ports.find('.');
    if (!AllDigits(ports.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    ports = ports.substr(dot + 1);
  }
}

std::string Describe(const DeviceSeen& device) {
  std::string text = (device.serial.empty() ? "(no serial number)" : device.serial) + " at " + device.busPath;
  if (!device.product.empty()) text += " (" + device.product + ")";
  return text;
}

std::string DevicesSeen(const std::vector<DeviceSeen>& devices) {
  std::string seen;
  for (const DeviceSeen& device : devices) seen += (seen.empty() ? "" : ", ") + Describe(device);
  return "FTDI devices seen: " + (seen.empty() ? "none" : seen);
}

// How a report names the device: by what the user named it with, and where it is.
std::string DeviceName(const DeviceSetting& setting, const DeviceSeen& device) {
  if (!setting.byBusPath) return "the FTDI device " + device.serial + " at " + device.busPath;
  return "the FTDI device at " + device.busPath + (device.serial.empty() ? "" : " (" + device.serial + ")");
}

ports::Attempt NotTaken(std::string report, bool mayPass = true) {
  return {false, false, mayPass, "libinpout32: " + std::move(report) + "." + (mayPass ? DROPPED_UNTIL_THEN : DROPPED)};
}

}  // namespace

std::optional<DeviceSetting> ParseDeviceSetting(const char* text) {
  if (text == nullptr) return std::nullopt;
  const std::string_view name = Trimmed(text);
  if (name.empty()) return std::nullopt;
  return DeviceSetting{std::string(name), IsBusPath(name)};
}

FtdiPort::FtdiPort(const FtdiCalls& calls)
    : calls_(calls), timing_{calls.monotonicMs, calls.sleepMs}, holding_(timing_, calls.report) {}

FtdiPort::~FtdiPort() {
  if (device_ != nullptr) calls_.close(device_);
}

ports::Attempt FtdiPort::TryTake() {
  const std::optional<DeviceSetting> setting = ParseDeviceSetting(calls_.setting());
  std::vector<DeviceSeen> devices;
  CallError error;
  if (!calls_.listDevices(&devices, &error)) {
    return NotTaken("the USB devices cannot be listed: " + error.detail + "; see dmesg for what the USB drivers say");
  }
  if (!setting) {
    // Never the first chip found: it may be somebody's serial cable, wired to something else.
    return NotTaken("no FTDI device is named in " + std::string(SETTING_NAME) + " (" + DevicesSeen(devices) +
                        "); set it to the serial number or the USB bus path of the one wired to the clock",
                    false);
  }
  std::vector<const DeviceSeen*> matches;
  for (const DeviceSeen& device : devices) {
    if ((setting->byBusPath ? device.busPath : device.serial) == setting->text) matches.push_back(&device);
  }
  if (matches.empty()) {
    return NotTaken("no FTDI device " + setting->text + " (" + DevicesSeen(devices) + "); plug it in, or name one of " +
                    "those in " + SETTING_NAME + ", and it is taken at once");
  }
  if (matches.size() > 1) {
    std::string paths;
    for (const DeviceSeen* device : matches) paths += (paths.empty() ? "" : ", ") + device->busPath;
    return NotTaken("more than one FTDI device has the serial number " + setting->text + " (at " + paths +
                        "); name the one wired to the clock by its USB bus path in " + SETTING_NAME,
                    false);
  }
  const DeviceSeen& device = *matches.front();
  const std::string name = DeviceName(*setting, device);
  device_ = calls_.openBitbang(device.busPath.c_str(), &error);
  if (device_ != nullptr) {
    name_ = name;
    readFailureReported_ = writeFailureReported_ = false;
    ports::Attempt taken;
    taken.taken = true;
    return taken;
  }
  switch (error.problem) {
    case Problem::NoPermission:
      return NotTaken("no permission to use " + name + " (" + device.node +
                      "); give the FTDI devices to the plugdev group with a udev rule and join that group, as the "
                      "reference describes, then log in again");
    case Problem::Busy: {
      ports::Attempt attempt =
          NotTaken(name + " is in use by another program, still after " + std::to_string(ports::HOLDER_WAIT_MS / 1000) +
                   " s of waiting; end that program, and it is taken " + "at once");
      attempt.holderMayLetGo = true;
      return attempt;
    }
    case Problem::Gone:
      return NotTaken(name + " is unplugged; plug it in again, and it is taken at once");
    default:
      return NotTaken(name + " cannot be set to bit-bang mode: " + error.detail +
                      "; check that it is an FTDI chip with bit-bang mode (FT232R, FT245R, FT2232, FT232H) and see "
                      "dmesg for what the USB drivers say");
  }
}

// A device taken, at first or again, shows at once the byte that the program wrote last: after an
// unplug the chip comes back with its pins as inputs, and a read before the next write would see
// those rather than the clock's byte.
bool FtdiPort::Acquire() {
  const bool held = holding_.Held();
  if (!holding_.Acquire([this] { return TryTake(); },
                        [this] { return "libinpout32: " + name_ + " is taken now; writes reach it."; })) {
    return false;
  }
  if (!held && wanted_) Put(*wanted_);
  return device_ != nullptr;
}

void FtdiPort::Put(std::uint8_t value) {
  CallError error;
  if (!calls_.writeByte(device_, value, &error)) Drop(error, false);
}

// An unplugged device is let go and taken again once it is back; any other failure is told once.
void FtdiPort::Drop(const CallError& error, bool reading) {
  if (error.problem == Problem::Gone) {
    calls_.close(device_);
    device_ = nullptr;
    holding_.Lost("libinpout32: " + name_ + " is unplugged; plug it in again, and it is taken again at once." +
                  DROPPED_UNTIL_THEN);
    return;
  }
  bool& reported = reading ? readFailureReported_ : writeFailureReported_;
  if (reported) return;
  reported = true;
  calls_.report("libinpout32: " + name_ + (reading ? " cannot read back its pins: " : " cannot be written: ") +
                error.detail + "; see dmesg for what the USB drivers say." +
                (reading ? " Reads that fail give 0xFF." : " Writes that fail are dropped."));
}

std::int32_t FtdiPort::Read(std::int32_t /*address*/) {
  const std::lock_guard lock(mutex_);
  if (!Acquire()) return UNREACHABLE_PORT_VALUE;
  std::uint8_t pins = 0;
  CallError error;
  if (calls_.readPins(device_, &pins, &error)) return pins;
  Drop(error, true);
  return UNREACHABLE_PORT_VALUE;
}

void FtdiPort::Write(std::int32_t /*address*/, std::int32_t value) {
  const std::lock_guard lock(mutex_);
  wanted_ = static_cast<std::uint8_t>(value & 0xFF);
  const bool held = holding_.Held();
  // A device taken just now has the byte already.
  if (Acquire() && held) Put(*wanted_);
}

}  // namespace ftdi
