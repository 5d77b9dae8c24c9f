// SPDX-License-Identifier: GPL-2.0-or-later
// The seam bound to the real system: libftdi 1.5 and libusb 1.0 (Debian 12), the USB devices'
// entries in sysfs, the environment, the clock and standard error.
#include "ftdi/ftdi_calls.h"

#include <errno.h>
#include <ftdi.h>
#include <libusb.h>
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "ports/stderr_line.h"

namespace ftdi {

// The opaque type of the seam: the libftdi context that holds the open chip.
struct FtdiDevice {
  ftdi_context* context;
};

namespace {

constexpr std::uint8_t ALL_OUTPUTS = 0xFF;

struct ContextFree {
  void operator()(ftdi_context* context) const { ftdi_free(context); }
};
using Context = std::unique_ptr<ftdi_context, ContextFree>;

struct ListFree {
  void operator()(ftdi_device_list* list) const { ftdi_list_free2(list); }
};
using DeviceList = std::unique_ptr<ftdi_device_list, ListFree>;

// "3-1.4": the name by which the kernel knows the device, stable while it stays in the same port.
std::string BusPath(libusb_device* device) {
  std::uint8_t ports[8];
  const int count = libusb_get_port_numbers(device, ports, sizeof ports);
  std::string path = std::to_string(libusb_get_bus_number(device)) + "-";
  for (int i = 0; i < count; ++i) path += (i == 0 ? "" : ".") + std::to_string(ports[i]);
  return path;
}

std::string DeviceNode(libusb_device* device) {
  char node[32];
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", libusb_get_bus_number(device),
                libusb_get_device_address(device));
  return node;
}

// A line of a device's entry in sysfs, which anyone may read: the strings of the chip without
// opening it, so that a chip of somebody else's is never touched to find the user's.
bool SysfsString(const std::string& busPath, const char* name, std::string* value) {
  std::ifstream file("/sys/bus/usb/devices/" + busPath + "/" + name);
  if (!file) return false;
  std::getline(file, *value);
  return true;
}

DeviceSeen Seen(ftdi_context* context, libusb_device* device) {
  DeviceSeen seen{BusPath(device), "", "", DeviceNode(device)};
  std::string ignored;
  if (SysfsString(seen.busPath, "idVendor", &ignored)) {
    SysfsString(seen.busPath, "serial", &seen.serial);
    SysfsString(seen.busPath, "product", &seen.product);
    return seen;
  }
  // Without sysfs: the strings from the chip itself, where this user may open it.
  char product[128] = "";
  char serial[128] = "";
  if (ftdi_usb_get_strings(context, device, nullptr, 0, product, sizeof product, serial, sizeof serial) == 0) {
    seen.serial = serial;
    seen.product = product;
  }
  return seen;
}

std::string ErrorText(ftdi_context* context) {
  const char* text = ftdi_get_error_string(context);
  return text != nullptr ? text : "unknown error";
}

Context NewContext(CallError* error) {
  Context context(ftdi_new());
  if (!context) *error = {Problem::Other, "libftdi cannot start: libusb cannot be initialised"};
  return context;
}

// Every FTDI chip of the products that libftdi knows (0403:6001, 6010, 6011, 6014, 6015), from a
// fresh look at the buses: a context's own list follows unplugging only where udev runs.
bool FindAll(ftdi_context* context, DeviceList* list, CallError* error) {
  ftdi_device_list* found = nullptr;
  const int count = ftdi_usb_find_all(context, &found, 0, 0);
  list->reset(found);
  if (count < 0) *error = {Problem::Other, ErrorText(context)};
  return count >= 0;
}

bool ListDevices(std::vector<DeviceSeen>* devices, CallError* error) {
  Context context = NewContext(error);
  DeviceList list;
  if (!context || !FindAll(context.get(), &list, error)) return false;
  for (ftdi_device_list* entry = list.get(); entry != nullptr; entry = entry->next) {
    devices->push_back(Seen(context.get(), entry->dev));
  }
  return true;
}

// libftdi keeps only its own words on why an open failed; libusb, asked once more, tells the cause.
CallError OpenFailure(ftdi_context* context, libusb_device* device) {
  const std::string detail = ErrorText(context);
  libusb_device_handle* handle = nullptr;
  const int opened = libusb_open(device, &handle);
  if (opened == LIBUSB_ERROR_ACCESS) return {Problem::NoPermission, detail};
  if (opened == LIBUSB_ERROR_NO_DEVICE || opened == LIBUSB_ERROR_NOT_FOUND) return {Problem::Gone, detail};
  if (opened != 0) return {Problem::Other, detail};
  CallError error{Problem::Other, detail};
  if (libusb_kernel_driver_active(handle, 0) == 1) {
    error.detail += " (the serial driver holds it and cannot be detached)";
  } else {
    const int claimed = libusb_claim_interface(handle, 0);
    if (claimed == LIBUSB_ERROR_BUSY) error.problem = Problem::Busy;
    if (claimed == LIBUSB_ERROR_ACCESS) error.problem = Problem::NoPermission;
    if (claimed == 0) libusb_release_interface(handle, 0);
  }
  libusb_close(handle);
  return error;
}

FtdiDevice* OpenBitbang(const char* busPath, CallError* error) {
  Context context = NewContext(error);
  DeviceList list;
  if (!context || !FindAll(context.get(), &list, error)) return nullptr;
  libusb_device* device = nullptr;
  for (ftdi_device_list* entry = list.get(); entry != nullptr && device == nullptr; entry = entry->next) {
    if (BusPath(entry->dev) == busPath) device = entry->dev;
  }
  if (device == nullptr) {
    *error = {Problem::Gone, "not on the bus"};
    return nullptr;
  }
  if (ftdi_usb_open_dev(context.get(), device) < 0) {
    *error = OpenFailure(context.get(), device);
    return nullptr;
  }
  if (ftdi_set_bitmode(context.get(), ALL_OUTPUTS, BITMODE_BITBANG) < 0) {
    *error = {Problem::Other, ErrorText(context.get())};
    ftdi_usb_close(context.get());
    return nullptr;
  }
  return new FtdiDevice{context.release()};
}

void Close(FtdiDevice* device) {
  ftdi_usb_close(device->context);
  ftdi_free(device->context);
  delete device;
}

// After a failed transfer: a standard request that every device answers tells whether it is still
// there. libftdi keeps only its own words, not libusb's code.
CallError TransferFailure(FtdiDevice* device) {
  CallError error{Problem::Other, ErrorText(device->context)};
  std::uint8_t status[2];
  libusb_device_handle* handle = device->context->usb_dev;
  if (handle == nullptr || libusb_control_transfer(handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_STATUS, 0, 0, status,
                                                   sizeof status, 1000) == LIBUSB_ERROR_NO_DEVICE) {
    error.problem = Problem::Gone;
  }
  return error;
}

bool WriteByte(FtdiDevice* device, std::uint8_t value, CallError* error) {
  if (ftdi_write_data(device->context, &value, 1) == 1) return true;
  *error = TransferFailure(device);
  return false;
}

bool ReadPins(FtdiDevice* device, std::uint8_t* value, CallError* error) {
  unsigned char pins = 0;
  if (ftdi_read_pins(device->context, &pins) == 0) {
    *value = pins;
    return true;
  }
  *error = TransferFailure(device);
  return false;
}

const char* Setting() { return getenv("TESSALINE_FTDI"); }

void Report(std::string_view line) { ports::WriteStderrLine(line); }

std::int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void SleepMs(int ms) {
  timespec wait{ms / 1000, static_cast<long>(ms % 1000) * 1000000};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

}  // namespace

const FtdiCalls& RealFtdiCalls() {
  static const FtdiCalls calls{ListDevices, OpenBitbang, Close,       WriteByte, ReadPins,
                               Setting,     Report,      MonotonicMs, SleepMs};
  return calls;
}

}  // namespace ftdi
