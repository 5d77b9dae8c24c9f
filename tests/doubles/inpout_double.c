/* SPDX-License-Identifier: GPL-2.0-or-later */
/* A stand-in for the port library, for the tests: a one-byte register that logs every access.
 *
 * INPOUT_DOUBLE_LOG  file to which each access is appended: "W address value" or "R address",
 *                    address and value in hexadecimal as 32-bit numbers
 * INPOUT_DOUBLE_MODE "echo" (default): reads give the byte last written
 *                    "extra": reads give it with bit 8 set as well
 *                    "ff": reads give 0xFF whatever was written
 * INPOUT_DOUBLE_ACCESS_MS  how long each access takes; its end is then logged as "E" after it
 * Built with OMIT_INP32 or OMIT_OUT32, it lacks that entry point. Its load is logged as "L". */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#define EXPORT __declspec(dllexport)
#define CALL __stdcall
#else
#define EXPORT __attribute__((visibility("default")))
#define CALL
#endif

static unsigned char reg;

static void Log(const char* kind, int address, int value, int withValue) {
  const char* path = getenv("INPOUT_DOUBLE_LOG");
  if (path == NULL || path[0] == '\0') return;
  FILE* log = fopen(path, "a");
  if (log == NULL) return;
  if (withValue) {
    fprintf(log, "%s %X %X\n", kind, (unsigned)address, (unsigned)value);
  } else {
    fprintf(log, "%s %X\n", kind, (unsigned)address);
  }
  fclose(log);
}

#ifdef _WIN32
#include <windows.h>
static void SleepMilliseconds(unsigned milliseconds) { Sleep(milliseconds); }
#else
#include <time.h>
static void SleepMilliseconds(unsigned milliseconds) {
  const struct timespec duration = {(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000L};
  nanosleep(&duration, NULL);
}
#endif

/* A slow access, for a test of what the program does while one is under way. */
static void TakeAccessTime(void) {
  const char* milliseconds = getenv("INPOUT_DOUBLE_ACCESS_MS");
  if (milliseconds == NULL || milliseconds[0] == '\0') return;
  SleepMilliseconds((unsigned)strtoul(milliseconds, NULL, 10));
  Log("E", 0, 0, 0);
}

#ifdef _WIN32
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) Log("L", 0, 0, 0);
  return TRUE;
}
#else
__attribute__((constructor)) static void Loaded(void) { Log("L", 0, 0, 0); }
#endif

#ifndef OMIT_INP32
EXPORT int CALL Inp32(int address) {
  const char* mode = getenv("INPOUT_DOUBLE_MODE");
  Log("R", address, 0, 0);
  TakeAccessTime();
  if (mode != NULL && strcmp(mode, "ff") == 0) return 0xFF;
  if (mode != NULL && strcmp(mode, "extra") == 0) return reg | 0x100;
  return reg;
}
#endif

#ifndef OMIT_OUT32
EXPORT void CALL Out32(int address, int value) {
  Log("W", address, value, 1);
  reg = (unsigned char)value;
  TakeAccessTime();
}
#endif
