/* SPDX-License-Identifier: GPL-2.0-or-later */
/* The machine's floor for the clock's cadence: the least a program can do to print one line per
 * delay on an absolute schedule. The benchmark compiles and runs it beside the clock.
 * Usage: floor_loop DELAY_MS HALVES */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const long delay = atol(argv[1]) * 1000000L;
  const long halves = atol(argv[2]);
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (long n = 0; n < halves; ++n) {
    static const char line[] = "09 C8 OK\r\n";
    if (write(STDOUT_FILENO, line, sizeof line - 1) < 0) return 1;
    next.tv_nsec += delay;
    while (next.tv_nsec >= 1000000000L) {
      next.tv_nsec -= 1000000000L;
      ++next.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL) != 0) {
    }
  }
  return 0;
}
