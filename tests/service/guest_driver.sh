#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs in the booted Debian guest, as a unit of its own once the system is up, with nobody logged
# in: drives the clock's service through its cases and powers the guest off. The host judges from
# QEMU's trace of the port and from the files shown on the serial console at the end.
#
# Before each step a marker byte goes to the port's status register, which ignores writes but shows
# in the host's trace: the host splits the trace into steps with them. The file "markers" says
# which marker opened which step and the guest's time of day then, for the clock's bytes.
set -u
OUT=/run/tessaline-test
UNIT=tessaline@378.service
STATUS_REGISTER=889  # 0x379
mkdir -p $OUT
chmod 1777 $OUT  # the person's runs write their output here too
# Each wait for what the guest does in its own time has a minute at most.
END_TENTHS=600 OUTPUT_TENTHS=600 PORT_SECONDS=60
. /usr/local/lib/tessaline-test/guest_side.sh

marker=0
mark() {
  marker=$((marker + 1))
  printf "\\$(printf %o $((0xA0 + marker)))" | dd of=/dev/port bs=1 seek=$STATUS_REGISTER conv=notrunc 2>/dev/null
  echo "$marker $(date -u +%H:%M:%S) $1" >>$OUT/markers
}

# The first byte may need the time that the clock takes to come up; the host looks in the trace.
show() {  # name, unit: its state, restarts and main pid
  systemctl show -p ActiveState,SubState,Result,NRestarts,ExecMainStatus,MainPID "$2" >$OUT/$1.show
}

uptime_now() { cut -d' ' -f1 /proc/uptime; }

# The port's data register now, read through /dev/port: the host's trace has the writes alone.
data_byte() {
  local byte
  byte=$(dd if=/dev/port bs=1 skip=888 count=1 2>/dev/null | od -An -tu1)
  echo $((${byte:-0}))
}

# Waits up to a minute for a command to succeed.
wait_for() {  # command...
  local tries
  for tries in $(seq 600); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

in_journal() {  # unit, text
  journalctl --no-pager -o cat -u "$1" | grep -qF -- "$2"
}

# The clock's own process: the program that the unit's script runs.
clock_pid() {
  local main child
  main=$(systemctl show -p MainPID --value $UNIT)
  for child in $(cat /proc/$main/task/*/children 2>/dev/null); do
    [ "$(cat /proc/$child/comm 2>/dev/null)" = tessaline ] && echo $child
  done
}

echo "$(uptime_now)" >$OUT/driver-started
show boot $UNIT
systemctl is-enabled $UNIT >$OUT/boot.enabled 2>&1
mark running
wait_for_changes 4

# A crash: SIGKILL of the clock. systemd starts it again after its pause.
mark kill
kill -KILL $(clock_pid)
wait_for_changes 5  # the clock back after its pause, its bytes for more than a second
show kill $UNIT

# systemctl stop ends it, within a second; start brings it back.
mark stop
started=$(uptime_now)
systemctl stop $UNIT
echo "$started $(uptime_now)" >$OUT/stop.uptimes
show stop $UNIT
sleep 2  # a window in which no byte may come
mark start
systemctl start $UNIT
wait_for_changes 4
show start $UNIT
grep -E '^(Uid|Groups):' /proc/$(clock_pid)/status >$OUT/start.identity

# A person in group lp, in a login shell: /q ends that person's clocks, not the service's.
useradd --create-home --groups lp --shell /bin/bash person
mark quit
su --login person -c 'tessaline /q' >$OUT/quit.out 2>&1
echo "exit $?" >>$OUT/quit.out
wait_for_changes 7  # the service's clock goes on, three seconds of its bytes
show quit $UNIT

# The pinout test from the login shell finds the port in use, says so after its wait; once the
# service is stopped it takes the port; after it the service is started again.
mark pinout
mkfifo $OUT/pinout.in
chmod 666 $OUT/pinout.in
su --login person -c "exec tessaline /t /d 200 <$OUT/pinout.in >$OUT/pinout.out 2>$OUT/pinout.err" &
pinout=$!
exec 3>$OUT/pinout.in
wait_for_output -c $OUT/pinout.err 1
show pinout $UNIT
mark "pinout service stopped"
systemctl stop $UNIT
wait_for_output -l $OUT/pinout.err 2  # the port taken
wait_for_changes 4
echo 9 >&3
exec 3>&-
wait $pinout
echo "exit $?" >$OUT/pinout.code
mark "pinout service started"
systemctl start $UNIT
wait_for_changes 3
show back $UNIT

# A port that does not exist: the library's line in the journal, the warning lines once.
mark missing
systemctl start tessaline@278.service
wait_for in_journal tessaline@278.service "libinpout32: "
sleep 3  # a window of status lines: the first warning line goes to the journal, no other
show missing tessaline@278.service
systemctl stop tessaline@278.service
# A rejected /xor value in a drop-in: the report in the journal, and no restart.
mkdir -p /run/systemd/system/tessaline@3BC.service.d
printf '[Service]\nEnvironment="TESSALINE_OPTIONS=/xor 300"\n' >/run/systemd/system/tessaline@3BC.service.d/xor.conf
systemctl daemon-reload
systemctl start tessaline@3BC.service
wait_for systemctl is-failed --quiet tessaline@3BC.service
wait_for in_journal tessaline@3BC.service "Xor value"
show rejected tessaline@3BC.service
mark end

journalctl --no-pager -o cat -u $UNIT >$OUT/journal.378
journalctl --no-pager -o cat -u tessaline@278.service >$OUT/journal.278
journalctl --no-pager -o cat -u tessaline@3BC.service >$OUT/journal.3BC
# The guest has no manuals (the root leaves them out), so the man page is not looked for here.
systemd-analyze verify --man=no /lib/systemd/system/tessaline@.service >$OUT/verify 2>&1
echo "exit $?" >>$OUT/verify
systemd-analyze security --no-pager $UNIT >$OUT/security 2>&1

show_files >/dev/ttyS0
systemctl poweroff --force --force
