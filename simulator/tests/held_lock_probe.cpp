// SPDX-License-Identifier: GPL-2.0-or-later
// Holds the port state's mutex past the simulated port library's wait while the library writes, as
// a stuck display would, under Wine (run by test_held_lock.py).
//
//   held_lock_probe.exe LIBRARY
//
// Loads the simulated port library LIBRARY and writes 0x11 to 378; then, with the state's mutex
// held by another thread until both have returned (so past the library's wait), writes 0x22 and
// 0x33; then, the mutex let go, 0x44. Prints the state as the display reads it at the end ("writes W address A value
// V"). The exit code: 0 when the state shows the last write and the two held ones missed (2 writes, 378, 44), 1 when it
// shows anything else, 3 when the probe could not set itself up (a line on standard error says why).
#include <windows.h>

#include <cstdio>
#include <string>

#include "simulator/shared_state.h"

namespace {

constexpr int Port = 0x378;

using Out32 = void(__stdcall*)(int, int);

struct Holder {
  HANDLE mutex = nullptr;
  HANDLE held = nullptr;   // set once the mutex is the holder's
  HANDLE letGo = nullptr;  // set by the main thread once the writes under the held mutex have returned
};

DWORD WINAPI Hold(void* parameter) {
  auto* holder = static_cast<Holder*>(parameter);
  if (::WaitForSingleObject(holder->mutex, INFINITE) != WAIT_OBJECT_0) return 1;
  ::SetEvent(holder->held);
  ::WaitForSingleObject(holder->letGo, INFINITE);
  ::ReleaseMutex(holder->mutex);
  return 0;
}

int SetUpFault(const std::string& what) {
  std::fprintf(stderr, "%s: error %lu\n", what.c_str(), ::GetLastError());
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return SetUpFault("usage: held_lock_probe.exe LIBRARY");
  HMODULE library = ::LoadLibraryA(argv[1]);
  if (library == nullptr) return SetUpFault(std::string("cannot load ") + argv[1]);
  const auto write = reinterpret_cast<Out32>(reinterpret_cast<void*>(::GetProcAddress(library, "Out32")));
  if (write == nullptr) return SetUpFault("no Out32 in the library");

  // The first write makes the state and its mutex.
  write(Port, 0x11);
  Holder holder;
  holder.mutex = ::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, L"Local\\TessalinePortStateLock");
  holder.held = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  holder.letGo = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (holder.mutex == nullptr || holder.held == nullptr || holder.letGo == nullptr) {
    return SetUpFault("the state's mutex cannot be opened");
  }
  HANDLE thread = ::CreateThread(nullptr, 0, Hold, &holder, 0, nullptr);
  if (thread == nullptr || ::WaitForSingleObject(holder.held, 60000) != WAIT_OBJECT_0) {
    return SetUpFault("the holder did not take the mutex");
  }
  write(Port, 0x22);  // waits for the mutex and misses
  write(Port, 0x33);  // missed too
  ::SetEvent(holder.letGo);
  if (::WaitForSingleObject(thread, 60000) != WAIT_OBJECT_0) return SetUpFault("the holder did not end");
  write(Port, 0x44);

  std::string why;
  const std::unique_ptr<simulator::SharedState> shared = simulator::SharedState::Open(why);
  simulator::PortState state;
  if (!shared || !shared->Read(state, why)) return SetUpFault("the state cannot be read: " + why);
  std::printf("writes %u address %x value %x\n", static_cast<unsigned>(state.writes),
              static_cast<unsigned>(state.address), static_cast<unsigned>(state.value));
  return state == simulator::PortState{2, Port, 0x44} ? 0 : 1;
}
