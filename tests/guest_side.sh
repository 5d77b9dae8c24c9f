# SPDX-License-Identifier: GPL-2.0-or-later
# The guest's side of the tests that boot a small Linux guest under QEMU, sourced by its /init or
# its driver: starting and waiting for the runs of the program, and showing their files to the host
# on the console (tests/guest.py reads them back). Plain POSIX sh: busybox's, and Debian's in the
# booted system. OUT names the directory of the runs' files, PROGRAM the installed program; the
# guest defines mark (a step's start, seen by the host), holders (who holds the port, to a file) and
# data_byte (the eight data lines' levels now, as a number, read where the host's trace of the
# writes does not see it).

# Runs go through su, which becomes the user's shell, which becomes the program: in the background,
# $! is the program's pid.

# Waits up to END_TENTHS tenths of a second for the run to end; a run that does not end is killed
# and says so.
wait_for_end() {  # pid, name
  tries=0
  while kill -0 "$1" 2>/dev/null && [ $tries -lt "$END_TENTHS" ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  if kill -0 "$1" 2>/dev/null; then
    echo "still running" >>"$OUT/$2.code"
    kill -9 "$1"
  fi
  wait "$1"
  echo "exit $?" >>"$OUT/$2.code"
}

# The pinout test as user clock, its answers from the pipe OUT/NAME.in (open on descriptor 3 from
# here on), its output in OUT/FILES.out and .err; $pid is its pid.
start_pinout() {  # name, files (the name's unless given)
  mkfifo "$OUT/$1.in"
  chmod 666 "$OUT/$1.in"
  su -s /bin/sh clock -c "exec $PROGRAM /t /d 100 <$OUT/$1.in >$OUT/${2:-$1}.out 2>$OUT/${2:-$1}.err" &
  pid=$!
  exec 3>"$OUT/$1.in"
}

# Waits up to OUTPUT_TENTHS tenths of a second for a run's output to reach a size, in lines or in
# bytes, so that a slow guest gives each run the time it needs.
wait_for_output() {  # wc option (-l or -c), file, count
  tries=0
  while [ "$(cat "$2" 2>/dev/null | wc "$1")" -lt "$3" ] && [ $tries -lt "$OUTPUT_TENTHS" ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
}

# Waits up to PORT_SECONDS seconds for the data lines to have been seen changing a number of times:
# each change seen is at least one byte that a run wrote, so that the host finds the bytes it counts
# in its trace, however slow the guest.
PORT_SECONDS=${PORT_SECONDS:-60}
wait_for_changes() {  # count
  changes=0
  last=$(data_byte)
  read -r now _ </proc/uptime
  bound=$((${now%.*} + PORT_SECONDS))
  while [ $changes -lt "$1" ] && [ "${now%.*}" -lt $bound ]; do
    sleep 0.05
    byte=$(data_byte)
    [ "$byte" = "$last" ] || changes=$((changes + 1))
    last=$byte
    read -r now _ </proc/uptime
  done
}

# The same for one data bit going high a number of times: each rise seen is a byte with it set.
wait_for_rises() {  # bit, count
  rises=0
  last=$(($(data_byte) >> $1 & 1))
  read -r now _ </proc/uptime
  bound=$((${now%.*} + PORT_SECONDS))
  while [ $rises -lt "$2" ] && [ "${now%.*}" -lt $bound ]; do
    sleep 0.05
    level=$(($(data_byte) >> $1 & 1))
    [ $last = 0 ] && [ $level = 1 ] && rises=$((rises + 1))
    last=$level
    read -r now _ </proc/uptime
  done
}

# A clock run at a set time, stopped by /q from a second process of the same user once it has
# printed a number of status lines. The setting, where one is given, is the environment's
# TESSALINE_GPIO. What holds the port during the run and after it goes to NAME.held and
# NAME.released, as the guest's `holders` tells it.
clock() {  # name, user, time of day, status lines, switches, setting
  name=$1 user=$2
  mark "$name"
  date -s "2026-12-16 $3:00" >/dev/null
  setting=${6:+TESSALINE_GPIO=$6}
  su -s /bin/sh "$user" -c "$setting exec $PROGRAM $5 </dev/null >$OUT/$name.out 2>$OUT/$name.err" &
  pid=$!
  wait_for_output -l $OUT/$name.out "$4"
  holders $OUT/$name.held
  su -s /bin/sh "$user" -c "exec $PROGRAM /q >$OUT/$name.quit.out 2>$OUT/$name.quit.err"
  wait_for_end $pid "$name"
  holders $OUT/$name.released
  mark "$name ended"
  sleep 0.3  # nothing may reach the port now
}

# The pinout test: bit 7 asked for, then 9, which ends it; each answer once the prompt is out.
PROMPT_SIZE=63
pinout() {
  name=pinout
  mark $name
  start_pinout $name
  wait_for_output -c $OUT/$name.out $PROMPT_SIZE
  wait_for_rises 0 2
  echo 7 >&3
  wait_for_output -c $OUT/$name.out $((2 * PROMPT_SIZE))
  wait_for_rises 7 3
  holders $OUT/$name.held
  echo 9 >&3
  wait_for_end $pid $name
  exec 3>&-
  holders $OUT/$name.released
  mark "$name ended"
  sleep 0.3  # nothing may reach the port now
}

# Every file of the runs, base64 between markers that the host looks for: the serial console would
# add a CR to every line of text, and some files are binary.
show_files() {
  echo "@@@ results"
  for file in "$OUT"/*; do
    [ -f "$file" ] || continue
    echo "@@@ file ${file##*/}"
    base64 "$file"
  done
  echo "@@@ done"
}
