#!/bin/busybox sh
# SPDX-License-Identifier: GPL-2.0-or-later
# /init of the small Linux guest in which the installed program drives the emulated PC's LPT1
# (0x378) through parport_pc and ppdev, as a user in group lp would on a real machine.
#
# Each run's standard output and error go to files, shown on the console at the end (the serial
# console would add a CR to every line). Before each step a marker byte goes to the port's status
# register, which ignores writes but shows in the host's trace of port writes: the host splits that
# trace into steps with them, and the file "markers" says which marker opened which step.

/bin/busybox --install -s
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
exec </dev/console >/dev/console 2>&1
dmesg -n 1
read -r booted _ </proc/uptime

PROGRAM=/usr/local/bin/tessaline
ACTIVE=/proc/sys/dev/parport/parport0/devices/active
OUT=/tmp/out
STATUS_REGISTER=889  # 0x379
mkdir -p /tmp $OUT
chmod 1777 /tmp $OUT

marker=0
mark() {
  marker=$((marker + 1))
  printf "\\$(printf %o $((0xA0 + marker)))" | dd of=/dev/port bs=1 seek=$STATUS_REGISTER conv=notrunc 2>/dev/null
  echo "$marker $1" >>$OUT/markers
}

# Runs go through su, which becomes the user's shell, which becomes the program: in the background,
# $! is the program's pid.

# Waits up to five seconds for the run to end; a run that does not end is killed and says so.
wait_for_end() {  # pid, name
  tries=0
  while kill -0 "$1" 2>/dev/null && [ $tries -lt 50 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  if kill -0 "$1" 2>/dev/null; then
    echo "still running" >>$OUT/$2.code
    kill -9 "$1"
  fi
  wait "$1"
  echo "exit $?" >>$OUT/$2.code
}

# Waits up to ten seconds for a run's output to reach a size, in lines or in bytes, so that a slow
# guest gives each run the time it needs.
wait_for_output() {  # wc option (-l or -c), file, count
  tries=0
  while [ "$(cat "$2" 2>/dev/null | wc "$1")" -lt "$3" ] && [ $tries -lt 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
}

# A clock run at a set time, stopped by /q from a second process of the same user once it has
# printed a number of status lines.
clock() {  # name, user, time of day, status lines, switches
  name=$1 user=$2
  mark "$name"
  date -s "2026-12-16 $3:00" >/dev/null
  su -s /bin/sh "$user" -c "exec $PROGRAM $5 </dev/null >$OUT/$name.out 2>$OUT/$name.err" &
  pid=$!
  wait_for_output -l $OUT/$name.out "$4"
  cat $ACTIVE >$OUT/$name.active
  su -s /bin/sh "$user" -c "exec $PROGRAM /q >$OUT/$name.quit.out 2>$OUT/$name.quit.err"
  wait_for_end $pid "$name"
  cat $ACTIVE >$OUT/$name.released
  mark "$name ended"
  sleep 0.3  # nothing may reach the port now
}

# The pinout test: bit 7 asked for, then 9, which ends it; each answer once the prompt is out.
PROMPT_SIZE=63
pinout() {
  name=pinout
  mark $name
  mkfifo $OUT/$name.in
  chmod 666 $OUT/$name.in
  su -s /bin/sh clock -c "exec $PROGRAM /t /d 100 <$OUT/$name.in >$OUT/$name.out 2>$OUT/$name.err" &
  pid=$!
  exec 3>$OUT/$name.in
  wait_for_output -c $OUT/$name.out $PROMPT_SIZE
  sleep 0.3
  echo 7 >&3
  wait_for_output -c $OUT/$name.out $((2 * PROMPT_SIZE))
  sleep 1.2
  cat $ACTIVE >$OUT/$name.active
  echo 9 >&3
  wait_for_end $pid $name
  exec 3>&-
  cat $ACTIVE >$OUT/$name.released
  mark "$name ended"
  sleep 0.3
}

for module in parport parport_pc ppdev; do
  insmod /modules/$module.ko || echo "insmod $module failed"
done
# As udev would make it on Debian: the lp group may use the port, nobody else.
chgrp lp /dev/parport0 && chmod 660 /dev/parport0
ls -ln /dev/parport0 >$OUT/device
cat /proc/sys/dev/parport/parport0/base-addr >$OUT/base-addr

clock hours_and_minutes clock 09:05 8 "/d 100"
clock inverted clock 09:05 4 "/xor 255 /d 100"
clock twelve_hour clock 13:45 4 "/12 /d 100"
clock outside_lp stranger 09:05 4 "/d 100"
clock other_address clock 09:05 4 "/o 278 /d 100"
pinout
clock stopped clock 09:05 2 "/d 1024"
mark end
read -r ended _ </proc/uptime
echo "booted $booted ended $ended" >$OUT/uptime  # seconds since the kernel started, for a person

echo "@@@ results"
for file in $OUT/*; do
  [ -f "$file" ] || continue
  echo "@@@ file ${file##*/}"
  base64 "$file"
done
echo "@@@ done"
poweroff -f
