#!/bin/busybox sh
# SPDX-License-Identifier: GPL-2.0-or-later
# /init of the small Linux guest in which the installed program drives an FT232R through the
# kernel's USB stack and libftdi, as a user in group plugdev would on a PC without a parallel port.
# The chip is ft232r_emulator, a USB device in software: a configfs gadget on dummy_hcd, the
# software host and device controller pair, which enumerates on the guest's own USB bus.
#
# Each run's standard output and error go to files, shown on the console at the end. The
# emulator's log is the witness of every byte that reached the chip's pins; before each step a mark
# goes into that log through the emulator, in its place among the bytes, and the file "markers"
# says which mark opened which step.

/bin/busybox --install -s
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
exec </dev/console >/dev/console 2>&1
dmesg -n 1
read -r booted _ </proc/uptime

PROGRAM=/usr/local/bin/tessaline-ftdi
OUT=/tmp/out
LOG=$OUT/chip.log
MARKS=/tmp/marks
SERIAL=A50285BI
MODULES=/modules
EMULATOR=/ft232r_emulator
mkdir -p /tmp $OUT
chmod 1777 /tmp $OUT

marker=0
mark() {
  marker=$((marker + 1))
  echo "$marker $1" >>$OUT/markers
  echo "$marker $1" >$MARKS
  # Taken in order: the emulator logs the mark once every byte written before it is in the log.
  tries=0
  while ! grep -q "^mark $marker " $LOG && [ $tries -lt 100 ]; do
    sleep 0.05
    tries=$((tries + 1))
  done
}

# Who holds the chip's interface: ftdi_sio, usbfs while a program has it, none once it has let go.
holders() {  # file
  driver=$(readlink $DEVICE:1.0/driver)
  echo "${driver##*/}" | sed 's/^$/none/' >"$1"
}

# Waits up to ten seconds for the chip to be on the bus, then gives its device file to group
# plugdev, as the udev rule of the reference does on a real machine.
plugged_in() {
  tries=0
  while [ ! -e $DEVICE/devnum ] && [ $tries -lt 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  node=$(printf "/dev/bus/usb/%03d/%03d" "$(cat $DEVICE/busnum)" "$(cat $DEVICE/devnum)")
  tries=0
  while [ ! -e "$node" ] && [ $tries -lt 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  chgrp plugdev "$node" && chmod 660 "$node"
}


# The pins' levels now: the last byte that the chip latched, as its log has it.
data_byte() {
  byte=$(grep '^out ' $LOG | tail -n 1 | cut -d' ' -f3)
  echo $((0x${byte:-0}))
}

# The runs' waits: up to five seconds for a run to end, ten for its output.
END_TENTHS=50 OUTPUT_TENTHS=100
. /guest_side.sh
. /ft232r_gadget.sh

# The chip unplugged under a running clock (the gadget unbound from the controller) and plugged in
# again: the clock says so once, drops its writes meanwhile, and takes the chip again once back.
unplugged_and_back() {
  name=unplugged
  mark $name
  date -s "2026-12-16 09:05:00" >/dev/null
  su -s /bin/sh clock -c "exec $PROGRAM /d 200 </dev/null >$OUT/$name.out 2>$OUT/$name.err" &
  pid=$!
  wait_for_output -l $OUT/$name.out 4
  mark "$name unbound"
  read -r started _ </proc/uptime
  unbind
  read -r unbound _ </proc/uptime
  echo "$started $unbound" >$OUT/$name.unbind
  wait_for_output -l $OUT/$name.err 1
  lines=$(wc -l <$OUT/$name.out)
  wait_for_output -l $OUT/$name.out $((lines + 3))
  mark "$name bound"
  bind
  plugged_in
  wait_for_output -l $OUT/$name.err 2
  lines=$(wc -l <$OUT/$name.out)
  wait_for_output -l $OUT/$name.out $((lines + 4))
  su -s /bin/sh clock -c "exec $PROGRAM /q"
  wait_for_end $pid $name
  mark "$name ended"
}

# A clock started over a running one takes the chip over: the old clock, inverted so that its bytes
# tell from the new one's, ends at its next check; the new one waits for the chip meanwhile.
replaced() {
  name=replaced
  mark $name
  date -s "2026-12-16 09:05:00" >/dev/null
  su -s /bin/sh clock -c "exec $PROGRAM /xor 255 </dev/null >$OUT/$name.old.out 2>$OUT/$name.old.err" &
  old=$!
  wait_for_output -l $OUT/$name.old.out 2
  mark "$name new"
  su -s /bin/sh clock -c "exec $PROGRAM /d 200 </dev/null >$OUT/$name.out 2>$OUT/$name.err" &
  pid=$!
  wait_for_end $old $name.old
  wait_for_output -l $OUT/$name.out 4
  su -s /bin/sh clock -c "exec $PROGRAM /q"
  wait_for_end $pid $name
  mark "$name ended"
}

load_usb_modules
make_ft232r 2>$OUT/emulator.err
bind
plugged_in
holders $OUT/bound.held
ls -ln "$node" >$OUT/device

export TESSALINE_FTDI=$SERIAL
clock hours_and_minutes clock 09:05 8 "/d 100"
clock inverted clock 09:05 4 "/xor 255 /d 100"
pinout
clock outside_plugdev stranger 09:05 4 "/d 100"
unset TESSALINE_FTDI
clock unnamed clock 09:05 4 "/d 100"
export TESSALINE_FTDI=1-1
clock by_bus_path clock 09:05 4 "/d 100"
export TESSALINE_FTDI=$SERIAL
# As fast as the program goes: the cost of a status line over USB, write and read-backs.
clock fastest clock 09:05 200 "/d 0"
unplugged_and_back
replaced
mark end
read -r ended _ </proc/uptime
echo "booted $booted ended $ended" >$OUT/uptime  # seconds since the kernel started, for a person

dmesg >$OUT/dmesg
show_files
poweroff -f
