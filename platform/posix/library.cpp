// SPDX-License-Identifier: GPL-2.0-or-later
// Libraries on Linux: a Windows library name maps to a shared object, looked for in the
// program's own directory first, as Windows looks in the application's, then by the dynamic
// loader's usual search, then in the directory that the install gives the program's libraries;
// never in the current directory.
#include <dlfcn.h>
#include <errno.h>

#include <string>

#include "platform/platform.h"
#include "platform/posix/last_error.h"

namespace platform {

namespace {

// Where the install puts the program's own libraries, relative to the program's directory.
#ifndef TESSALINE_PRIVATE_LIBRARY_DIRECTORY
#error "TESSALINE_PRIVATE_LIBRARY_DIRECTORY must be defined by the build"
#endif
const std::string PrivateLibraryDirectory = TESSALINE_PRIVATE_LIBRARY_DIRECTORY;

// "inpout32.dll" is "libinpout32.so".
std::string SharedObjectName(std::string_view windowsName) {
  std::string base(windowsName);
  if (base.size() > 4 && SameTextIgnoringCase(std::string_view(base).substr(base.size() - 4), ".dll")) {
    base.resize(base.size() - 4);
  }
  return "lib" + base + ".so";
}

std::string ProgramDirectory() {
  const std::string path = ModuleFileName();
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The loader's own message says what went wrong; errno, where the loader left one, gives the code.
void SetLoaderError(int code) {
  const char* message = dlerror();
  posix::SetLastError(code != 0 ? code : ENOENT, message != nullptr ? message : "");
}

}  // namespace

LibraryHandle LoadLibrary(const char* windowsName) {
  const std::string name = SharedObjectName(windowsName);
  const std::string directory = ProgramDirectory();
  if (!directory.empty()) {
    if (void* library = dlopen((directory + name).c_str(), RTLD_NOW | RTLD_LOCAL)) return library;
  }
  // A bare name: the loader's search, which has no current directory in it. It comes before the
  // install's own directory, so that LD_LIBRARY_PATH can put another library (the display
  // simulator) in the place of the installed one.
  errno = 0;
  if (void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) return library;
  SetLoaderError(errno);
  if (!directory.empty()) {
    const std::string installed = directory + PrivateLibraryDirectory + "/" + name;
    // The loader's error stands when the install has no library either.
    const OSError error = LastOSError();
    if (void* library = dlopen(installed.c_str(), RTLD_NOW | RTLD_LOCAL)) return library;
    posix::SetLastError(error.code, error.text);
  }
  return nullptr;
}

ProcAddress GetProcAddress(LibraryHandle library, const char* name) {
  // Without a library the error of its load stands.
  if (library == nullptr) return nullptr;
  dlerror();
  void* entry = dlsym(library, name);
  if (entry == nullptr) {
    SetLoaderError(ENOENT);
    return nullptr;
  }
  return reinterpret_cast<ProcAddress>(entry);
}

}  // namespace platform
