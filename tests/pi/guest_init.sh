#!/bin/busybox sh
# SPDX-License-Identifier: GPL-2.0-or-later
# /init of the small Linux guest on an emulated Raspberry Pi 3 in which the installed arm64 program
# drives eight GPIO lines of the header through libgpiod, as a user in group gpio would on a real Pi.
#
# Each run's standard output and error go to files, shown on the console at the end. Before each
# step a marker pulse goes out on GPIO 21 (header pin 40, none of the clock's lines), through the
# kernel's sysfs interface: the host splits QEMU's trace of the GPIO block's registers into steps
# with them, and the file "markers" says which pulse opened which step.

/bin/busybox --install -s
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t debugfs debugfs /sys/kernel/debug
exec </dev/console >/dev/console 2>&1
dmesg -n 1
read -r booted _ </proc/uptime

PROGRAM=/usr/bin/tessaline
OUT=/tmp/out
mkdir -p /tmp $OUT
chmod 1777 /tmp $OUT

# The sysfs number of a line of the header's chip: its base plus the line.
. /header_lines.sh
echo "$BASE" >$OUT/base
ls /dev/gpiochip* >$OUT/chips

MARKER=$((BASE + 21))
echo $MARKER >/sys/class/gpio/export
echo low >/sys/class/gpio/gpio$MARKER/direction
marker=0
mark() {
  marker=$((marker + 1))
  echo 1 >/sys/class/gpio/gpio$MARKER/value
  echo 0 >/sys/class/gpio/gpio$MARKER/value
  echo "$marker $1" >>$OUT/markers
}

# What the kernel says of the clock's lines: direction, level and holder.
holders() {  # file
  grep -E "gpio-($((BASE + 5))|$((BASE + 6))|$((BASE + 12))|$((BASE + 13))|$((BASE + 16))|$((BASE + 19))|$((BASE + 20))|$((BASE + 26))) " \
    /sys/kernel/debug/gpio >"$1"
}

# The runs' waits: up to ten seconds for a run to end, twenty for its output.
END_TENTHS=100 OUTPUT_TENTHS=200
. /guest_side.sh

insmod /modules/bcm2835_wdt.ko || echo "insmod bcm2835_wdt failed"
# As a udev rule makes it on Debian, and Raspberry Pi OS by itself: the gpio group may use the chips.
chgrp gpio /dev/gpiochip* && chmod 660 /dev/gpiochip*
ls -ln /dev/gpiochip0 >$OUT/device

# A new clock replaces a running one: the old clock, inverted so that its bytes tell from the new
# one's, runs at its default delay until it has printed three lines, the third just after one of its
# checks; then the new clock starts at once ("replaced new" marks its start in the trace). The old
# clock ends at its next check, two delays later, while the new one writes already; the new one must
# have the lines once the old one has let them go.
replaced() {
  name=replaced
  mark $name
  date -s "2026-12-16 09:05:00" >/dev/null
  su -s /bin/sh clock -c "exec $PROGRAM /xor 255 </dev/null >$OUT/$name.old.out 2>$OUT/$name.old.err" &
  old=$!
  wait_for_output -l $OUT/$name.old.out 3
  mark "$name new"
  su -s /bin/sh clock -c "exec $PROGRAM /d 200 </dev/null >$OUT/$name.out 2>$OUT/$name.err" &
  pid=$!
  wait_for_end $old $name.old
  wait_for_output -l $OUT/$name.out 4
  su -s /bin/sh clock -c "exec $PROGRAM /q"
  wait_for_end $pid $name
  mark "$name ended"
  sleep 0.3
}

# Twenty replacements in a row: clock K (0 to 20) runs with /xor K, so that the trace tells whose
# byte each is, and starts once clock K-1 has printed a line; clock K-1 must end. Once the last has
# printed four lines more, who runs and who holds the lines go to twenty.running and twenty.held.
replaced_twenty_times() {
  name=twenty
  mark $name
  date -s "2026-12-16 09:05:00" >/dev/null
  k=0 previous=
  while [ $k -le 20 ]; do
    su -s /bin/sh clock -c "exec $PROGRAM /xor $k /d 100 </dev/null >$OUT/$name.$k.out 2>$OUT/$name.$k.err" &
    pid=$!
    [ -n "$previous" ] && wait_for_end $previous $name.$((k - 1))
    wait_for_output -l $OUT/$name.$k.out 1
    previous=$pid k=$((k + 1))
  done
  wait_for_output -l $OUT/$name.20.out 5
  pidof tessaline >$OUT/$name.running
  holders $OUT/$name.held
  su -s /bin/sh clock -c "exec $PROGRAM /q"
  wait_for_end $pid $name.20
  mark "$name ended"
  sleep 0.3
}

read -r started _ </proc/uptime
clock hours_and_minutes clock 09:05 8 "/d 100"
read -r first _ </proc/uptime
clock inverted clock 09:05 4 "/xor 255 /d 100"
clock twelve_hour clock 13:45 4 "/12 /d 100"
pinout
clock no_chip clock 09:05 4 "/d 100" gpiochip7
clock no_permission stranger 09:05 4 "/d 100"
# Another program holds line 26 (data bit 6): the kernel's sysfs interface, as a script might.
echo $((BASE + 26)) >/sys/class/gpio/export
clock line_held clock 09:05 4 "/d 100"
echo $((BASE + 26)) >/sys/class/gpio/unexport
clock stopped clock 09:05 2 "/d 1024"
read -r replacing _ </proc/uptime
replaced
replaced_twenty_times
mark end
read -r ended _ </proc/uptime
# Seconds since the kernel started, for a person: at /init, at the first clock's start, once it
# had run, at the first replacement, and at the end.
echo "booted $booted started $started first $first replacing $replacing ended $ended" >$OUT/uptime

show_files
sync
reboot -f
