// SPDX-License-Identifier: GPL-2.0-or-later
// Threads, locks and wake-ups on Windows: CreateThread, critical sections and auto-reset events,
// all of which Windows XP has, so the program links no thread library of its own.
#include <cstdlib>

#include "platform/win32/windows_api.h"

namespace platform {

namespace {

struct ThreadStart {
  void (*entry)(void*);
  void* parameter;
};

DWORD WINAPI RunThread(LPVOID start) {
  const ThreadStart what = *static_cast<ThreadStart*>(start);
  delete static_cast<ThreadStart*>(start);
  what.entry(what.parameter);
  return 0;
}

CRITICAL_SECTION& AsSection(void* handle) { return *static_cast<CRITICAL_SECTION*>(handle); }

// The performance counter's ticks per second; fixed while the system runs.
std::int64_t CounterFrequency() {
  static const std::int64_t frequency = [] {
    LARGE_INTEGER ticks{};
    ::QueryPerformanceFrequency(&ticks);
    return ticks.QuadPart;
  }();
  return frequency;
}

}  // namespace

std::int64_t SteadyNanoseconds() {
  LARGE_INTEGER ticks{};
  ::QueryPerformanceCounter(&ticks);
  const std::int64_t frequency = CounterFrequency();
  // In two parts, so that the product cannot overflow however long the system has run.
  return ticks.QuadPart / frequency * 1'000'000'000 + ticks.QuadPart % frequency * 1'000'000'000 / frequency;
}

ThreadHandle StartThread(void (*entry)(void*), void* parameter) {
  auto* start = new ThreadStart{entry, parameter};
  const HANDLE thread = ::CreateThread(nullptr, 0, RunThread, start, 0, nullptr);
  if (thread == nullptr) delete start;
  return thread;
}

void JoinThread(ThreadHandle thread) {
  ::WaitForSingleObject(static_cast<HANDLE>(thread), INFINITE);
  ::CloseHandle(static_cast<HANDLE>(thread));
}

Lock::Lock() : handle_(new CRITICAL_SECTION) { ::InitializeCriticalSection(&AsSection(handle_)); }
Lock::~Lock() {
  ::DeleteCriticalSection(&AsSection(handle_));
  delete &AsSection(handle_);
}
void Lock::Acquire() { ::EnterCriticalSection(&AsSection(handle_)); }
void Lock::Release() { ::LeaveCriticalSection(&AsSection(handle_)); }

Wake::Wake() : handle_(::CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
  // Without a wake-up no worker could be stopped or paused safely.
  if (handle_ == nullptr) std::abort();
}

Wake::~Wake() { ::CloseHandle(static_cast<HANDLE>(handle_)); }

void Wake::Set() { ::SetEvent(static_cast<HANDLE>(handle_)); }

bool Wake::WaitUntil(std::int64_t deadline) {
  for (;;) {
    DWORD milliseconds = INFINITE;
    if (deadline != Never) {
      const std::int64_t left = deadline - SteadyNanoseconds();
      // Rounded up, so that the wait never ends before the deadline.
      const std::int64_t rounded = left <= 0 ? 0 : (left + 999'999) / 1'000'000;
      milliseconds = static_cast<DWORD>(rounded < INFINITE - 1 ? rounded : INFINITE - 1);
    }
    const DWORD result = ::WaitForSingleObject(static_cast<HANDLE>(handle_), milliseconds);
    if (result == WAIT_OBJECT_0) return true;
    if (result == WAIT_FAILED) return false;  // a handle the system no longer knows: no wait is possible
    if (deadline != Never && SteadyNanoseconds() >= deadline) return false;
  }
}

}  // namespace platform
