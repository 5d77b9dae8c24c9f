#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The booted guest's FT232R: units of the test's own that load the USB modules before the clock's
# service starts (libusb takes the USB buses that a process finds at its first look as all there
# are), then put the emulated chip on the guest's USB bus and keep the emulator running, so that
# udev and the clock's service meet it as they would meet a board plugged in at boot.
set -u
MODULES=/usr/local/lib/tessaline-test/modules
EMULATOR=/usr/local/sbin/ft232r_emulator
LOG=/run/ft232r/chip.log
MARKS=/run/ft232r/marks
SERIAL=A50285BI
mkdir -p /run/ft232r
. /usr/local/lib/tessaline-test/ft232r_gadget.sh
# modules: the USB drivers, loaded early at boot as on any PC; chip: the chip plugged in, whenever.
if [ "${1:-chip}" = modules ]; then
  load_usb_modules
  exit
fi
make_ft232r
bind
wait $emulator
