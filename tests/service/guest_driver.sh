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
OUT=/run/service-test
UNIT=tessaline@378.service
STATUS_REGISTER=889  # 0x379
mkdir -p $OUT
chmod 1777 $OUT  # the person's runs write their output here too
# Each wait for what the guest does in its own time has a minute at most.
END_TENTHS=600 OUTPUT_TENTHS=600 PORT_SECONDS=60
. /usr/local/lib/service-test/guest_side.sh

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

# Runs a check until it holds, for at most a number of seconds (a busy host slows every check).
wait_until() {  # seconds, check...
  local deadline=$(($(cut -d. -f1 /proc/uptime) + $1))
  shift
  until "$@"; do
    [ "$(cut -d. -f1 /proc/uptime)" -ge $deadline ] && return 1
    sleep 0.1
  done
}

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

# The processes that the unit's script runs: the program (tessaline), or the filter, the other one.
child_pid() {  # test: = for the program, != for the filter
  local main child
  main=$(systemctl show -p MainPID --value $UNIT)
  for child in $(cat /proc/$main/task/*/children 2>/dev/null); do
    [ "$(cat /proc/$child/comm 2>/dev/null)" "$1" tessaline ] && echo $child
  done
}
clock_pid() { child_pid =; }
filter_pid() { child_pid !=; }

echo "$(uptime_now)" >$OUT/driver-started
cp /var/tmp/service-test-preinit $OUT/preinit
show boot $UNIT
systemctl is-enabled $UNIT >$OUT/boot.enabled 2>&1
mark running
wait_for_changes 4

# A crash: SIGKILL of the clock. systemd starts it again after its pause; a few bytes of the new
# clock follow.
mark kill
kill -KILL $(clock_pid)
first_restart() { [ "$(systemctl show -p NRestarts --value $UNIT)" = 1 ] && [ -n "$(clock_pid)" ]; }
wait_until 60 first_restart
wait_for_changes 3  # the new clock's bytes for more than a second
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

# A port that does not exist: the library's line in the journal, the warning lines once. The
# library's line goes to the journal straight from standard error, just before the clock writes its
# first status line, a warning: the filter lets that line through at once (a filter that waited
# for 4 KB would hold it back some 35 s).
mark missing
systemctl start tessaline@278.service
wait_until 120 in_journal tessaline@278.service 'libinpout32: no parallel port'
library=$(uptime_now)
wait_until 15 in_journal tessaline@278.service ' WARNING ' && warned=$(uptime_now) || warned=never
echo "$library $warned" >$OUT/missing.uptimes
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
rm -r /run/systemd/system/tessaline@3BC.service.d
systemctl daemon-reload
systemctl reset-failed

# The filter between the clock and the journal dies: the clock's next status line fails, and the
# unit starts it again after its pause.
mark "filter killed"
show filter-before $UNIT
kill -KILL $(filter_pid)
restarts=$(systemctl show -p NRestarts --value $UNIT)
restarted() { [ "$(systemctl show -p NRestarts --value $UNIT)" != "$restarts" ] && [ -n "$(clock_pid)" ]; }
wait_until 30 restarted
wait_for_changes 2  # the restarted clock's first bytes
show filter $UNIT
mark end

journalctl --no-pager -o cat -u $UNIT >$OUT/journal.378
journalctl --no-pager -o cat -u tessaline@278.service >$OUT/journal.278
journalctl --no-pager -o cat -u tessaline@3BC.service >$OUT/journal.3BC
# The guest has no manuals (the root leaves them out), so the man page is not looked for here.
systemd-analyze verify --man=no /lib/systemd/system/tessaline@.service >$OUT/verify 2>&1
echo "exit $?" >>$OUT/verify
systemd-analyze security --no-pager $UNIT >$OUT/security 2>&1

# The package's life, as dpkg drives it: the upgrade restarts the running clock on the new
# program; the removal stops it and takes its enabling link away; installing the package again
# brings the link and the clock back; the purge leaves nothing of the package behind.
wants=/etc/systemd/system/multi-user.target.wants
package() {  # name, dpkg arguments: the step's dpkg run, then the unit, the link and the clock
  local name=$1
  shift
  mark "$name"
  dpkg "$@" >$OUT/$name.dpkg 2>&1
  echo "exit $?" >>$OUT/$name.dpkg
  mark "$name done"
}
after_package() {  # name: the unit, the enabling link, the clock's program and the version
  show "$1" $UNIT
  ls $wants >$OUT/$1.links 2>&1
  local clock=$(clock_pid)
  if [ -n "$clock" ]; then
    # The program that the clock runs is the one installed now: its file, not one replaced since.
    [ "$(stat -L -c %i /proc/$clock/exe)" = "$(stat -c %i /usr/bin/tessaline)" ] && echo installed || echo replaced
  else
    echo none
  fi >$OUT/$1.program
  dpkg-query -W -f '${Status} ${Version}\n' tessaline >$OUT/$1.version 2>&1
}
# Waits for the clock of a new start: its unit's main process other than the one given.
new_clock() { [ "$(systemctl show -p MainPID --value $UNIT)" != "$1" ] && [ -n "$(clock_pid)" ]; }
wait_for_new_clock() {  # old main pid
  wait_until 30 new_clock "$1"
}

show before-upgrade $UNIT
main=$(systemctl show -p MainPID --value $UNIT)
package upgrade -i /var/tmp/clock-2.deb
wait_for_new_clock "$main"
wait_for_changes 2  # the new program's first bytes
after_package upgrade

package remove -r tessaline
sleep 2  # nothing may reach the port now
after_package remove

package reinstall -i /var/tmp/clock-2.deb
wait_for_new_clock 0
wait_for_changes 2  # the reinstalled clock's first bytes
after_package reinstall

package remove-again -r tessaline
package purge -P tessaline
rm -f /var/tmp/clock-2.deb
# The person's own clock runs kept their marker table in /tmp, as any user's do: theirs, not the
# package's.
rm -rf /tmp/tessaline-$(id -u person)
find / -path /proc -prune -o -name '*tessaline*' -print >$OUT/purge.found 2>&1

show_files >/dev/ttyS0
systemctl poweroff --force --force
