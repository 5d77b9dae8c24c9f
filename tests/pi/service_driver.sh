#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs in the emulated Pi's booted Debian, as a unit of its own once the system is up, with nobody
# logged in: kills the clock's service and stops it, shows what the guest saw on the serial console
# and resets the machine through the watchdog. The host judges the clock's bytes on the lines from
# QEMU's trace of the GPIO block.
#
# Before each step a marker pulse goes out on GPIO 21 (header pin 40, none of the clock's lines),
# through the kernel's sysfs interface: the host splits the trace into steps with them. The file
# "markers" says which pulse opened which step, and the guest's time of day then.
set -u
OUT=/run/tessaline-test
TEST=/var/local/tessaline-test
UNIT=tessaline-gpio.service
mkdir -p $OUT
. /usr/local/lib/tessaline-test/guest_side.sh
mountpoint -q /sys/kernel/debug || mount -t debugfs debugfs /sys/kernel/debug
. /usr/local/lib/tessaline-test/header_lines.sh
cp $TEST/dpkg.log $TEST/dpkg.code $TEST/enable.log $TEST/enable.code $TEST/uptime $OUT/
read -r driver _ </proc/uptime
echo "$driver" >$OUT/driver.uptime

MARKER=$((BASE + 21))
echo $MARKER >/sys/class/gpio/export
echo low >/sys/class/gpio/gpio$MARKER/direction
marker=0
mark() {
  marker=$((marker + 1))
  echo 1 >/sys/class/gpio/gpio$MARKER/value
  echo 0 >/sys/class/gpio/gpio$MARKER/value
  echo "$marker $(date -u +%H:%M:%S) $1" >>$OUT/markers
  say "$1"
}

show() {  # name: the unit's state, restarts and main pid
  systemctl show -p ActiveState,SubState,Result,NRestarts,ExecMainStatus,MainPID $UNIT >$OUT/$1.show
}

# The clock's own process: the program that the unit's script runs.
clock_pid() {
  local main child
  main=$(systemctl show -p MainPID --value $UNIT)
  for child in $(cat /proc/$main/task/*/children 2>/dev/null); do
    [ "$(cat /proc/$child/comm 2>/dev/null)" = tessaline ] && echo $child
  done
}

# Up to sixty seconds (of the guest's, however slow the emulation) for the unit to be active with
# its clock running.
wait_for_clock() {
  local deadline=$((SECONDS + 60))
  while [ $SECONDS -lt $deadline ]; do
    [ "$(systemctl show -p ActiveState --value $UNIT)" = active ] && [ -n "$(clock_pid)" ] && return
    sleep 0.2
  done
}

# Each step on the console too, for a person who reads it.
say() { echo "tessaline-test: $*" >/dev/console; }

say "driver started"
wait_for_clock
say "the clock's first lines in the journal: $(journalctl --no-pager -o cat -u $UNIT | head -n 3)"
show boot
systemctl is-enabled $UNIT >$OUT/boot.enabled 2>&1
dpkg-query -W -f '${Status} ${Version}\n' tessaline >$OUT/installed 2>&1
grep -E '^(Uid|Groups):' /proc/$(clock_pid)/status >$OUT/identity
getent group gpio | cut -d: -f3 >$OUT/gpio.gid
mark running
wait_for_changes 4

# A crash: SIGKILL of the clock. systemd starts it again after its pause; "killed" starts once the
# killed process is gone, so every byte from there on is the new one's.
mark kill
victim=$(clock_pid)
kill -KILL $victim
deadline=$((SECONDS + 30))
while kill -0 $victim 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
mark killed
wait_for_clock
wait_for_changes 3  # an hour byte and a minute byte of the new clock at least
show killed

# systemctl stop ends it: no byte after the command has returned.
mark stop
read -r before _ </proc/uptime
systemctl stop $UNIT
read -r after _ </proc/uptime
echo "$before $after" >$OUT/stop.uptimes
mark stopped
sleep 3
show stopped
mark end

journalctl --no-pager -o cat -u $UNIT >$OUT/journal
systemd-analyze verify --man=no /lib/systemd/system/$UNIT >$OUT/verify 2>&1
echo "exit $?" >>$OUT/verify
systemd-analyze security --no-pager $UNIT >$OUT/security 2>&1

show_files >/dev/console
insmod /usr/local/lib/tessaline-test/bcm2835_wdt.ko
systemctl reboot --force --force
