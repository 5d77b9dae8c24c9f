// SPDX-License-Identifier: GPL-2.0-or-later
// Checks the Windows platform layer from inside a Windows program, run under Wine by
// run_platform_probe.py: each table row calls the layer and compares with what the system says.
//
//   platform_probe.exe RESOURCES LIBRARY
//     RESOURCES  the resources/ directory in Windows form, whose files the probe must carry
//     LIBRARY    "beside": a port-library double lies beside the probe and must be loaded;
//                "planted": one lies only in the current directory and must not be
// Standard input must carry "line\r\n" and then end. One line per failed check on standard output,
// then "checked" when all ran; the exit code is 1 when any check failed.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/win32/windows_api.h"

namespace {

std::string failures;

void Expect(bool holds, const std::string& what) {
  if (!holds) failures += "FAIL " + what + "\r\n";
}

std::string Hex(std::uintptr_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct ResourceRow {
  std::string_view type;
  int id;
  const char* file;    // nullptr: there must be no such resource
  std::size_t header;  // bytes of the file that the resource leaves out
};

constexpr ResourceRow ResourceRows[] = {
    {"ABOUT", 1, "about\\identity.txt", 0},
    {"about", 2, "about\\banner.txt", 0},  // the system compares type names without case
    {platform::RT_BITMAP, 1, "diagrams\\pinout.bmp", 14},
    {platform::RT_BITMAP, 2, "diagrams\\clock.bmp", 14},
    {"bitmap", 2, "diagrams\\clock.bmp", 14},
    {"ABOUT", 3, nullptr, 0},
    {"ABOUT", 0, nullptr, 0},
    {"ABOUT", -1, nullptr, 0},
    {"ABOUT", 65537, nullptr, 0},  // would be ABOUT 1 if cut to 16 bits
    {platform::RT_BITMAP, 3, nullptr, 0},
    {"NOSUCHTYPE", 1, nullptr, 0},
};

void CheckResources(const std::string& directory) {
  for (const ResourceRow& row : ResourceRows) {
    const std::string what = "FindResource(" + std::string(row.type) + ", " + std::to_string(row.id) + ")";
    const std::optional<std::string_view> bytes = platform::FindResource(row.type, row.id);
    if (row.file == nullptr) {
      Expect(!bytes, what + " should find nothing");
      continue;
    }
    const std::string file = ReadWholeFile(directory + "\\" + row.file);
    Expect(file.size() > row.header, what + ": cannot read " + row.file);
    Expect(bytes && *bytes == std::string_view(file).substr(row.header), what + " should be " + row.file);
  }
}

struct BitmapRow {
  int id;
  int width;  // 0: there must be no bitmap
  int height;
};

constexpr BitmapRow BitmapRows[] = {
    {1, 970, 507}, {2, 547, 461}, {0, 0, 0}, {3, 0, 0}, {-1, 0, 0}, {65537, 0, 0},
};

void CheckBitmaps() {
  for (const BitmapRow& row : BitmapRows) {
    const std::string what = "LoadBitmap(" + std::to_string(row.id) + ")";
    const platform::BitmapHandle image = platform::LoadBitmap(row.id);
    if (row.width == 0) {
      Expect(image == nullptr, what + " should give nothing");
      continue;
    }
    BITMAP size{};
    Expect(image != nullptr && ::GetObjectA(image, sizeof size, &size) != 0, what + " should give an image");
    Expect(size.bmWidth == row.width && size.bmHeight == row.height && size.bmBitsPixel == 1,
           what + " is " + std::to_string(size.bmWidth) + "x" + std::to_string(size.bmHeight) + "x" +
               std::to_string(size.bmBitsPixel));
  }
}

struct SameTextRow {
  std::string_view a;
  std::string_view b;
  bool same;
};

constexpr SameTextRow SameTextRows[] = {
    {"Name", "NAME", true},   {"version", "Version", true},
    {"/XOR", "/xor", true},   {"", "", true},
    {"a", "", false},         {"", "a", false},
    {"abc", "abd", false},    {"abc", "abcd", false},
    {"Name", "Name=", false},
};

void CheckSameText() {
  for (const SameTextRow& row : SameTextRows) {
    Expect(platform::SameTextIgnoringCase(row.a, row.b) == row.same,
           "SameTextIgnoringCase(\"" + std::string(row.a) + "\", \"" + std::string(row.b) + "\")");
  }
}

// One name's life in the system's table, step by step; a name of this process alone.
void CheckAtoms() {
  const std::string name = "TessalineProbe" + std::to_string(::GetCurrentProcessId());
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  Expect(platform::GlobalFindAtom(name) == 0, "a new name should not be found");
  const std::uint16_t atom = platform::GlobalAddAtom(name);
  Expect(atom >= 0xC000, "GlobalAddAtom should give a string atom, gave " + Hex(atom));
  Expect(platform::GlobalFindAtom(upper) == atom, "GlobalFindAtom should ignore case");
  char buffer[256] = {};
  Expect(platform::GlobalGetAtomName(atom, buffer, sizeof buffer) == static_cast<int>(name.size()) && buffer == name,
         "GlobalGetAtomName should give the name");
  // Room for the name and its NUL, and one character less: the system gives a name that does not
  // fit as 0 (Windows and Wine alike), never as the whole name.
  const int fits = static_cast<int>(name.size()) + 1;
  Expect(platform::GlobalGetAtomName(atom, buffer, fits) == fits - 1, "the name should fit a buffer of its size");
  Expect(platform::GlobalGetAtomName(atom, buffer, fits - 1) != fits - 1, "a buffer too small should not hold it");
  Expect(platform::GlobalAddAtom(upper) == atom, "a second add should count up the same atom");
  platform::GlobalDeleteAtom(atom);
  Expect(platform::GlobalFindAtom(name) == atom, "one delete of two adds should leave the atom");
  platform::GlobalDeleteAtom(atom);
  Expect(platform::GlobalFindAtom(name) == 0, "the second delete should remove the atom");
  Expect(platform::GlobalGetAtomName(atom, buffer, sizeof buffer) == 0, "a removed atom should have no name");
  Expect(platform::GlobalAddAtom(name + std::string(1, '\0') + "tail") == 0, "a name with a NUL should be refused");
}

void CheckErrors() {
  ::SetLastError(ERROR_MOD_NOT_FOUND);
  const platform::OSError error = platform::LastOSError();
  Expect(error.code == ERROR_MOD_NOT_FOUND && !error.text.empty(), "LastOSError should give 126 and a text");
  Expect(::GetLastError() == ERROR_MOD_NOT_FOUND, "LastOSError should leave the last error as it was");
  ::SetLastError(0);
  const platform::OSError none = platform::LastOSError();
  Expect(none.code == 0 && none.text.empty(), "LastOSError of code 0 should have no text");
  ::SetLastError(ERROR_MOD_NOT_FOUND);
  Expect(platform::GetProcAddress(nullptr, "Inp32") == nullptr && ::GetLastError() == ERROR_MOD_NOT_FOUND,
         "GetProcAddress without a library should give nothing and keep the load's error");
}

using ReadProc = std::int32_t(TESSALINE_WINAPI*)(std::int32_t);
using WriteProc = void(TESSALINE_WINAPI*)(std::int32_t, std::int32_t);

void CheckLibrary(std::string_view where) {
  ::SetLastError(0);
  const platform::LibraryHandle library = platform::LoadLibrary("inpout32.dll");
  if (where == "planted") {
    const DWORD error = ::GetLastError();
    Expect(library == nullptr && error == ERROR_MOD_NOT_FOUND,
           "a library in the current directory should not be loaded (error " + std::to_string(error) + ")");
    return;
  }
  Expect(library != nullptr, "the library beside the program should be loaded");
  const auto read = reinterpret_cast<ReadProc>(platform::GetProcAddress(library, "Inp32"));
  const auto write = reinterpret_cast<WriteProc>(platform::GetProcAddress(library, "Out32"));
  Expect(read != nullptr && write != nullptr, "Inp32 and Out32 should be found");
  Expect(platform::GetProcAddress(library, "inp32") == nullptr, "entry names should be matched with their case");
  if (read == nullptr || write == nullptr) return;
  write(0x378, 0xA5);
  Expect(read(0x378) == 0xA5, "Inp32 should read back what Out32 wrote");
}

void CheckProgram(std::string_view argument) {
  const std::string file = platform::ModuleFileName();
  const std::string ending = "\\platform_probe.exe";
  Expect(file.size() > ending.size() && file[1] == ':' &&
             platform::SameTextIgnoringCase(std::string_view(file).substr(file.size() - ending.size()), ending),
         "ModuleFileName gave " + file);
  const std::optional<std::string> commandLine = platform::RawCommandLine();
  Expect(commandLine && commandLine->find("platform_probe") != std::string::npos &&
             commandLine->find(argument) != std::string::npos,
         "RawCommandLine gave " + commandLine.value_or("nothing"));
  const auto base = reinterpret_cast<const unsigned char*>(::GetModuleHandleA(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const std::uint32_t offset = platform::CodeOffset(reinterpret_cast<const void*>(&CheckProgram));
  Expect(offset >= nt->OptionalHeader.BaseOfCode && offset < nt->OptionalHeader.SizeOfImage,
         "CodeOffset should lie in the program's code, gave " + Hex(offset));
}

void CheckTime() {
  // The system's own samples around the layer's: the layer's fields must equal one of them.
  using Sampler = void (*)(platform::SystemTime&);
  using SystemSampler = void(WINAPI*)(LPSYSTEMTIME);
  const struct {
    const char* name;
    Sampler layer;
    SystemSampler system;
  } rows[] = {{"GetLocalTime", platform::GetLocalTime, ::GetLocalTime},
              {"GetSystemTime", platform::GetSystemTime, ::GetSystemTime}};
  for (const auto& row : rows) {
    SYSTEMTIME before{};
    SYSTEMTIME after{};
    platform::SystemTime sample;
    row.system(&before);
    row.layer(sample);
    row.system(&after);
    const auto same = [&](const SYSTEMTIME& s) {
      return sample.year == s.wYear && sample.month == s.wMonth && sample.dayOfWeek == s.wDayOfWeek &&
             sample.day == s.wDay && sample.hour == s.wHour && sample.minute == s.wMinute;
    };
    Expect(same(before) || same(after), std::string(row.name) + " should give the system's fields");
  }
}

void CheckInput() {
  std::string input;
  char buffer[3];  // smaller than the input: it must come in several reads
  for (long count; (count = platform::ReadInput(buffer, sizeof buffer)) != 0;) {
    if (count < 0) {
      Expect(false, "ReadInput refused, error " + std::to_string(platform::LastOSError().code));
      return;
    }
    input.append(buffer, static_cast<std::size_t>(count));
  }
  Expect(input == "line\r\n", "ReadInput gave \"" + input + "\"");
  Expect(platform::ReadInput(buffer, sizeof buffer) == 0, "ReadInput after the end should give 0 again");
}

}  // namespace

int main(int argc, char** argv) {
  platform::Initialize();
  if (argc != 3) {
    platform::WriteOutput("usage: platform_probe RESOURCES beside|planted\r\n");
    return 2;
  }
  CheckResources(argv[1]);
  CheckBitmaps();
  CheckSameText();
  CheckAtoms();
  CheckErrors();
  CheckLibrary(argv[2]);
  CheckProgram(argv[2]);
  CheckTime();
  CheckInput();
  platform::WriteOutput(failures + "checked\r\n");
  return failures.empty() ? 0 : 1;
}
