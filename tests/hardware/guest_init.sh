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

# Who holds the port: ppdev0 while the program has it, none once it has let go.
holders() {  # file
  cat $ACTIVE >"$1"
}

# The data register's byte now, read through /dev/port: the host's trace has the writes alone.
data_byte() {
  byte=$(dd if=/dev/port bs=1 skip=888 count=1 2>/dev/null | od -An -tu1)
  echo $((${byte:-0}))
}

# The runs' waits: up to five seconds for a run to end, ten for its output.
END_TENTHS=50 OUTPUT_TENTHS=100
. /guest_side.sh

# Another run takes the port over from a running clock: the old clock, inverted so that its bytes
# tell from the new run's, runs at its default delay until it has printed two lines; then the new
# run starts at once ("... new" marks its start in the trace). The old clock ends at its next check;
# the new run must have the port within the library's wait.
start_old_clock() {  # name
  su -s /bin/sh clock -c "exec $PROGRAM /xor 255 </dev/null >$OUT/$1.old.out 2>$OUT/$1.old.err" &
  old=$!
  wait_for_output -l $OUT/$1.old.out 2
}

replaced_by_clock() {  # name, then "quit" to run /q just before the new clock
  name=$1
  mark "$name"
  date -s "2026-12-16 09:05:00" >/dev/null
  start_old_clock $name
  mark "$name new"
  [ "$2" = quit ] && su -s /bin/sh clock -c "exec $PROGRAM /q >$OUT/$name.quit.out 2>$OUT/$name.quit.err"
  su -s /bin/sh clock -c "exec $PROGRAM /d 200 </dev/null >$OUT/$name.out 2>$OUT/$name.err" &
  pid=$!
  wait_for_end $old $name.old
  wait_for_output -l $OUT/$name.out 4
  su -s /bin/sh clock -c "exec $PROGRAM /q"
  wait_for_end $pid $name
  mark "$name ended"
  sleep 0.3  # nothing may reach the port now
}

replaced_by_pinout() {
  name=replaced_by_pinout
  mark $name
  date -s "2026-12-16 09:05:00" >/dev/null
  start_old_clock $name
  mark "$name new"
  start_pinout $name
  wait_for_end $old $name.old
  wait_for_output -c $OUT/$name.out $PROMPT_SIZE
  wait_for_rises 0 1
  echo 9 >&3
  wait_for_end $pid $name
  exec 3>&-
  mark "$name ended"
  sleep 0.3  # nothing may reach the port now
}

# A port held past the library's wait: a pinout test, which no clock start ends, holds it while a
# clock starts; the clock says the port is in use, and takes it once the pinout test has ended.
held_past_the_wait() {
  name=held
  mark $name
  date -s "2026-12-16 09:05:00" >/dev/null
  start_pinout $name $name.pinout
  pinout=$pid
  wait_for_output -c $OUT/$name.pinout.out $PROMPT_SIZE
  mark "$name clock"
  read -r started _ </proc/uptime
  su -s /bin/sh clock -c "exec $PROGRAM /d 200 </dev/null >$OUT/$name.out 2>$OUT/$name.err" &
  pid=$!
  wait_for_output -l $OUT/$name.err 1
  read -r told _ </proc/uptime
  echo "$started $told" >$OUT/$name.uptimes
  wait_for_output -l $OUT/$name.out 3
  mark "$name free"
  echo 9 >&3
  wait_for_end $pinout $name.pinout
  exec 3>&-
  wait_for_output -l $OUT/$name.err 2
  lines=$(wc -l <$OUT/$name.out)
  wait_for_output -l $OUT/$name.out $((lines + 4))
  su -s /bin/sh clock -c "exec $PROGRAM /q"
  wait_for_end $pid $name
  mark "$name ended"
  sleep 0.3  # nothing may reach the port now
}

# The port lost under a running clock, its driver unbound from the device as an unplugged adapter
# would be, and bound again; udev would give the new device file to group lp, as done here.
lost_and_back() {
  name=lost
  device=$(ls /sys/bus/pnp/drivers/parport_pc | grep :)
  mark $name
  date -s "2026-12-16 09:05:00" >/dev/null
  su -s /bin/sh clock -c "exec $PROGRAM /d 200 </dev/null >$OUT/$name.out 2>$OUT/$name.err" &
  pid=$!
  wait_for_output -l $OUT/$name.out 4
  mark "$name unbound"
  echo "$device" >/sys/bus/pnp/drivers/parport_pc/unbind
  wait_for_output -l $OUT/$name.err 1
  lines=$(wc -l <$OUT/$name.out)
  wait_for_output -l $OUT/$name.out $((lines + 3))
  mark "$name bound"
  echo "$device" >/sys/bus/pnp/drivers/parport_pc/bind
  chgrp lp /dev/parport* && chmod 660 /dev/parport*
  ls /dev/parport* >$OUT/$name.devices
  wait_for_output -l $OUT/$name.err 2
  lines=$(wc -l <$OUT/$name.out)
  wait_for_output -l $OUT/$name.out $((lines + 4))
  su -s /bin/sh clock -c "exec $PROGRAM /q"
  wait_for_end $pid $name
  mark "$name ended"
  sleep 0.3  # nothing may reach the port now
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
replaced_by_clock replaced_by_clock
replaced_by_clock quit_then_clock quit
replaced_by_pinout
held_past_the_wait
lost_and_back
mark end
read -r ended _ </proc/uptime
echo "booted $booted ended $ended" >$OUT/uptime  # seconds since the kernel started, for a person

show_files
poweroff -f
