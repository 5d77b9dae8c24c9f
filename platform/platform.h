// SPDX-License-Identifier: GPL-2.0-or-later
// The few services Tessaline needs from the operating system; no OS type crosses this header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Calling convention of the port library's entry points (__stdcall on 32-bit Windows). The build
// defines it for each platform, so this header never has to switch on one.
#ifndef TESSALINE_WINAPI
#error "TESSALINE_WINAPI must be defined by the build"
#endif

namespace platform {

/// Sets up the process: console modes, signal dispositions, the library search path.
void Initialize();

/// Ends the process at once from any thread, after putting the terminal back as it was found.
[[noreturn]] void ExitProcess(unsigned exitCode);

/// The raw command line where the OS keeps one (Windows), nothing where the shell has already
/// split the arguments (Linux).
std::optional<std::string> RawCommandLine();

/// The full path of the running program's file, as the system reports it.
std::string ModuleFileName();

/// A stable identification of a code address in the program: its offset within the program's
/// image, so that reports do not change from run to run.
std::uint32_t CodeOffset(const void* address);

// --- Errors -------------------------------------------------------------------------------------

/// The OS's last-error code of the calling thread and its text (empty text for code 0).
struct OSError {
  int code = 0;
  std::string text;
};
OSError LastOSError();

// --- Console ------------------------------------------------------------------------------------

/// Writes all of `bytes` to standard output; false when the system refuses (LastOSError says why).
bool WriteOutput(std::string_view bytes);

/// Writes a diagnostic line to standard error, best effort; never standard output.
void WriteDiagnostic(std::string_view line);

/// Reads what standard input has, up to `capacity` bytes: the count read, 0 at the end of input,
/// -1 when the system refuses.
long ReadInput(char* buffer, long capacity);

// --- Console window -----------------------------------------------------------------------------

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOW = 5;

/// Hides, shows or maximizes the console window the program runs in; nothing without one.
void ShowConsoleWindow(int showCommand);

/// Sets the console window's title; nothing without a window.
void SetConsoleTitle(std::string_view title);

// --- Pictures on the console window -------------------------------------------------------------

using BitmapHandle = void*;
using SurfaceHandle = void*;

/// The program's BITMAP resource `id` as an image; nullptr when there is none.
BitmapHandle LoadBitmap(int id);
/// The console window as a drawing surface, taken once; nullptr when there is no window.
SurfaceHandle GetConsoleSurface();
/// Copies the whole image onto the whole client area of the surface, each direction stretched by
/// itself, black pixels staying black when shrunk. Nothing for a null image or surface. Where the
/// surface tells of its changes, a picture goes out only when something changed.
void PaintStretched(SurfaceHandle surface, BitmapHandle image);

class Wake;
/// Sets `wake` whenever the surface asks to be painted again (a new size, a cleared screen, the
/// terminal given back to the program after a stop), until called again with nullptr. A surface
/// that cannot tell leaves it alone.
void WakeOnRepaintRequest(SurfaceHandle surface, Wake* wake);
/// The latest moment to paint the surface again, on the steady clock: Never where it tells of its
/// changes (WakeOnRepaintRequest), a few milliseconds from now where the system paints over the
/// picture without a word.
std::int64_t NextRepaint(SurfaceHandle surface);

// --- Threads, a lock and wake-ups ---------------------------------------------------------------

/// Nanoseconds on the system's steady clock: no change of the time of day moves it.
std::int64_t SteadyNanoseconds();
inline constexpr std::int64_t NanosecondsPerMillisecond = 1'000'000;
/// A deadline that never comes.
inline constexpr std::int64_t Never = INT64_MAX;

using ThreadHandle = void*;
/// Runs `entry(parameter)` on a thread of its own; nullptr when the system cannot start one.
ThreadHandle StartThread(void (*entry)(void* parameter), void* parameter);
/// Waits for the thread's end, then gives its handle back to the system.
void JoinThread(ThreadHandle thread);

/// A lock between the threads of this process.
class Lock {
 public:
  Lock();
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  void Acquire();
  void Release();

 private:
  void* handle_;
};

/// Holds a lock for as long as it lives.
class LockHold {
 public:
  explicit LockHold(Lock& lock) : lock_(lock) { lock_.Acquire(); }
  ~LockHold() { lock_.Release(); }
  LockHold(const LockHold&) = delete;
  LockHold& operator=(const LockHold&) = delete;

 private:
  Lock& lock_;
};

/// A wake-up for one waiting thread. Once set it stays set until the waiter takes it, so a wake-up
/// given before the wait begins is not lost. On Linux Set may be called from a signal handler.
class Wake {
 public:
  Wake();
  ~Wake();
  Wake(const Wake&) = delete;
  Wake& operator=(const Wake&) = delete;
  void Set();
  /// Waits until the wake-up is set, then takes it (true), or until the steady clock reaches
  /// `deadline` (false). A deadline already passed only takes a wake-up that is set.
  bool WaitUntil(std::int64_t deadline);

 private:
  void* handle_;
};

// --- Time of day --------------------------------------------------------------------------------

struct SystemTime {
  std::uint16_t year = 0;
  std::uint16_t month = 0;
  std::uint16_t dayOfWeek = 0;
  std::uint16_t day = 0;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t milliseconds = 0;
};

void GetLocalTime(SystemTime& time);
void GetSystemTime(SystemTime& time);  // universal coordinated time

// --- Global atoms: a table of reference-counted names shared by every process of the user ------

std::uint16_t GlobalAddAtom(std::string_view name);   // 0 on failure
std::uint16_t GlobalFindAtom(std::string_view name);  // 0 when absent
void GlobalDeleteAtom(std::uint16_t atom);
/// Copies the name behind `atom` and a NUL into `buffer` and returns the name's length; 0 when the
/// handle names no atom or the name does not fit in `size` bytes.
int GlobalGetAtomName(std::uint16_t atom, char* buffer, int size);

/// What GlobalReplaceAtom did: the number it was given in the count of replacements, and the atom
/// it added (0 when none was asked for, or the add failed).
struct AtomReplacement {
  std::uint64_t number = 0;
  std::uint16_t atom = 0;
};
/// Takes away every reference to `name`, however many were added and by whom (on Windows as far
/// as the system lets: a pinned atom stays), counts one more replacement in a count shared by
/// every process of the user (on Windows, of the session), and with `add` adds `name` once. One
/// step where the system allows it. A handle can come back after the removal, so whoever holds
/// one learns of a later replacement from the count alone.
AtomReplacement GlobalReplaceAtom(std::string_view name, bool add);
/// The name behind `atom`, as GlobalGetAtomName gives it, and the number of the latest
/// replacement (0, as from GlobalReplaceAtom, while the count cannot be had), from one look at the
/// table: a running clock asks both once a cycle.
struct AtomLook {
  int nameLength = 0;
  std::uint64_t latestReplacement = 0;
};
AtomLook GlobalLookAtAtom(std::uint16_t atom, char* buffer, int size);
/// Deletes `atom`, added by GlobalReplaceAtom's replacement numbered `replacement`, unless a later
/// replacement was counted since: the handle may then have been given to whoever replaced it, and
/// that atom is not the caller's to delete. Nothing while the count cannot be had (0). One step
/// with the replacements.
void GlobalDeleteOwnAtom(std::uint16_t atom, std::uint64_t replacement);

// --- Libraries ----------------------------------------------------------------------------------

using LibraryHandle = void*;
using ProcAddress = void (*)();

/// Loads a library by its Windows name; nullptr on failure (LastOSError says why).
LibraryHandle LoadLibrary(const char* windowsName);
/// The entry point `name` (exact letter case) of `library`; nullptr when there is none.
ProcAddress GetProcAddress(LibraryHandle library, const char* name);

// --- Text ---------------------------------------------------------------------------------------

/// The platform's case-blind comparison of two texts.
bool SameTextIgnoringCase(std::string_view a, std::string_view b);

// --- Built-in resources ---------------------------------------------------------------------------

inline constexpr std::string_view RT_BITMAP = "BITMAP";

/// The bytes of the resource of `type` with integer identifier `id`; nothing when absent.
/// A bitmap comes as Windows keeps it: a device-independent bitmap without file header.
std::optional<std::string_view> FindResource(std::string_view type, int id);

}  // namespace platform
