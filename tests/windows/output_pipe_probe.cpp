// SPDX-License-Identifier: GPL-2.0-or-later
// Runs the clock with its standard output on a pipe in PIPE_NOWAIT mode, read slowly, as a parent
// that made its pipe non-blocking would. Run under Wine by run_output_pipe_probe.py.
//
//   output_pipe_probe.exe PROGRAM SECONDS
//
// Runs "PROGRAM /v /d 0" for SECONDS seconds with standard error and input the probe's own, reads
// its output a little at a time and copies it to standard output. The exit code: 0 when the clock
// still ran at the end and its output still came in the last second, 1 when it had ended, 2 when
// its output stopped, 3 when the pipe could not be made as such a parent makes it (a line on
// standard error says why).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr DWORD PipeSize = 4096;
constexpr DWORD ReadSize = 256;
constexpr DWORD ReadPause = 50;  // milliseconds: about 5 KB a second, far less than the clock writes

int SetUpFault(const char* what) {
  std::fprintf(stderr, "%s: error %lu\n", what, ::GetLastError());
  return 3;
}

bool MakeNonBlocking(HANDLE writer) {
  DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  return ::SetNamedPipeHandleState(writer, &mode, nullptr, nullptr) != 0;
}

// Whether a full pipe of this kind takes nothing and says so with success, the case the clock must
// wait through; the probe would prove nothing where the system blocks or fails instead.
bool FullPipeTakesNothing() {
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  if (!::CreatePipe(&reader, &writer, nullptr, PipeSize) || !MakeNonBlocking(writer)) return false;
  const std::string block(PipeSize, 'x');
  bool tookNothing = false;
  for (int tries = 0; tries < 1000 && !tookNothing; ++tries) {
    DWORD written = 0;
    if (!::WriteFile(writer, block.data(), static_cast<DWORD>(block.size()), &written, nullptr)) break;
    tookNothing = written == 0;
  }
  ::CloseHandle(reader);
  ::CloseHandle(writer);
  return tookNothing;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return SetUpFault("usage: output_pipe_probe.exe PROGRAM SECONDS");
  const DWORD milliseconds = static_cast<DWORD>(std::atoi(argv[2])) * 1000;
  if (!FullPipeTakesNothing()) return SetUpFault("a full PIPE_NOWAIT pipe does not take 0 bytes with success");

  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  if (!::CreatePipe(&reader, &writer, &inherited, PipeSize)) return SetUpFault("CreatePipe");
  if (!::SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0)) return SetUpFault("SetHandleInformation");
  if (!MakeNonBlocking(writer)) return SetUpFault("SetNamedPipeHandleState");

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writer;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  std::string command = std::string("\"") + argv[1] + "\" /v /d 0";
  PROCESS_INFORMATION clock{};
  if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &clock)) {
    return SetUpFault("CreateProcess");
  }
  ::CloseHandle(writer);

  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const DWORD start = ::GetTickCount();
  DWORD lastArrival = start;
  char buffer[ReadSize];
  while (::GetTickCount() - start < milliseconds) {
    ::Sleep(ReadPause);
    DWORD count = 0;
    if (!::ReadFile(reader, buffer, sizeof buffer, &count, nullptr)) break;  // the clock has ended
    if (count > 0) lastArrival = ::GetTickCount();
    DWORD copied = 0;
    ::WriteFile(output, buffer, count, &copied, nullptr);
  }
  const bool running = ::WaitForSingleObject(clock.hProcess, 0) == WAIT_TIMEOUT;
  const bool flowing = ::GetTickCount() - lastArrival < 1000;
  ::TerminateProcess(clock.hProcess, 0);
  ::WaitForSingleObject(clock.hProcess, 10000);
  if (!running) return 1;
  return flowing ? 0 : 2;
}
