// SPDX-License-Identifier: GPL-2.0-or-later
// Threads, locks and wake-ups on Linux: POSIX threads, the C++ library's mutex, and an eventfd per
// wake-up, which a signal handler may set.
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "platform/platform.h"

namespace platform {

namespace {

constexpr std::int64_t NanosecondsPerSecond = 1'000'000'000;

struct ThreadStart {
  void (*entry)(void*);
  void* parameter;
};

void* RunThread(void* start) {
  const ThreadStart what = *static_cast<ThreadStart*>(start);
  delete static_cast<ThreadStart*>(start);
  what.entry(what.parameter);
  return nullptr;
}

std::mutex& AsMutex(void* handle) { return *static_cast<std::mutex*>(handle); }

int AsDescriptor(void* handle) { return static_cast<int>(reinterpret_cast<std::intptr_t>(handle)); }

}  // namespace

std::int64_t SteadyNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * NanosecondsPerSecond + now.tv_nsec;
}

ThreadHandle StartThread(void (*entry)(void*), void* parameter) {
  auto* start = new ThreadStart{entry, parameter};
  auto* thread = new pthread_t;
  if (pthread_create(thread, nullptr, RunThread, start) != 0) {
    delete start;
    delete thread;
    return nullptr;
  }
  return thread;
}

void JoinThread(ThreadHandle thread) {
  auto* handle = static_cast<pthread_t*>(thread);
  pthread_join(*handle, nullptr);
  delete handle;
}

Lock::Lock() : handle_(new std::mutex) {}
Lock::~Lock() { delete &AsMutex(handle_); }
void Lock::Acquire() { AsMutex(handle_).lock(); }
void Lock::Release() { AsMutex(handle_).unlock(); }

Wake::Wake() {
  const int descriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Without a wake-up no worker could be stopped or paused safely.
  if (descriptor < 0) std::abort();
  handle_ = reinterpret_cast<void*>(static_cast<std::intptr_t>(descriptor));
}

Wake::~Wake() { close(AsDescriptor(handle_)); }

void Wake::Set() {
  // Also from a signal handler: write is safe there, and the interrupted code's errno is kept.
  const int savedErrno = errno;
  const std::uint64_t one = 1;
  while (write(AsDescriptor(handle_), &one, sizeof one) < 0 && errno == EINTR) {
  }
  errno = savedErrno;
}

bool Wake::WaitUntil(std::int64_t deadline) {
  const int descriptor = AsDescriptor(handle_);
  for (;;) {
    std::uint64_t count = 0;
    if (read(descriptor, &count, sizeof count) == sizeof count) return true;
    const std::int64_t left = deadline == Never ? -1 : deadline - SteadyNanoseconds();
    if (deadline != Never && left <= 0) return false;
    pollfd readable{descriptor, POLLIN, 0};
    const timespec timeout{left / NanosecondsPerSecond, left % NanosecondsPerSecond};
    ppoll(&readable, 1, deadline == Never ? nullptr : &timeout, nullptr);
  }
}

}  // namespace platform
