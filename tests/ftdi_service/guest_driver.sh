#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs in the booted Debian guest, as a unit of its own once the system is up, with nobody logged
# in: waits for the clock's service to put its bytes on the emulated FT232R's pins, takes what the
# host judges (the unit's state, the clock's identity, the chip's device file, the journal, the
# emulator's log around a stop) and powers the guest off.
set -u
OUT=/run/tessaline-test
UNIT=tessaline-ftdi@A50285BI.service
LOG=/run/ft232r/chip.log
mkdir -p $OUT
. /usr/local/lib/tessaline-test/guest_side.sh

outs() { local n; n=$(grep -c '^out ' $LOG 2>/dev/null); echo "${n:-0}"; }

date +%s >$OUT/started
deadline=$((SECONDS + 120))
while [ "$(outs)" -lt 6 ] && [ $SECONDS -lt $deadline ]; do sleep 0.5; done
date +%s >$OUT/running
systemctl show -p ActiveState,SubState,NRestarts,MainPID $UNIT >$OUT/running.show
main=$(systemctl show -p MainPID --value $UNIT)
for child in $(cat /proc/$main/task/*/children 2>/dev/null); do
  [ "$(cat /proc/$child/comm 2>/dev/null)" = tessaline ] && grep -E '^(Uid|Groups):' /proc/$child/status >$OUT/identity
done
ls -ln /dev/bus/usb/001/"$(printf %03d "$(cat /sys/bus/usb/devices/1-1/devnum)")" >$OUT/device

systemctl stop $UNIT
outs >$OUT/stopped
sleep 2
outs >$OUT/after-stop

journalctl --no-pager -o cat -u $UNIT >$OUT/journal
# For a person, when something went wrong: the chip's unit, the USB devices, the kernel's words.
{ journalctl --no-pager -o cat -u tessaline-test-ft232r.service; ls -lnR /dev/bus/usb; dmesg | tail -40; } \
  >$OUT/diagnostics 2>&1
systemd-analyze verify --man=no /lib/systemd/system/tessaline-ftdi@.service >$OUT/verify 2>&1
echo "exit $?" >>$OUT/verify
cp $LOG $OUT/chip.log
show_files >/dev/ttyS0
systemctl poweroff --force --force
