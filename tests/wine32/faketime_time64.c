/* SPDX-License-Identifier: GPL-2.0-or-later */
/* Hands 32-bit Wine's 64-bit-time clock calls to the 32-bit-time ones that libfaketime replaces.
 *
 * 32-bit Wine reads the time of day through glibc's __clock_gettime64, which Debian 12's libfaketime
 * leaves alone. Preloaded before libfaketime, this bridge answers that call with clock_gettime, which
 * the dynamic loader then finds in libfaketime. Good for times before 2038, which is all a test needs.
 * Built for i386 without the C library's headers or start files, so that no 32-bit development
 * package is needed. */

/* glibc's struct timespec with 32-bit and with 64-bit seconds, on i386 */
struct timespec_time32 {
  long tv_sec;
  long tv_nsec;
};
struct timespec_time64 {
  long long tv_sec;
  long tv_nsec;
  long padding;
};

extern int clock_gettime(int clock, struct timespec_time32* now);

__attribute__((visibility("default"))) int __clock_gettime64(int clock, struct timespec_time64* now) {
  struct timespec_time32 now32;
  int result = clock_gettime(clock, &now32);
  if (result == 0) {
    now->tv_sec = now32.tv_sec;
    now->tv_nsec = now32.tv_nsec;
    now->padding = 0;
  }
  return result;
}
