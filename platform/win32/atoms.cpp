// SPDX-License-Identifier: GPL-2.0-or-later
// Global atoms on Windows: the system's own table, shared by every process of the session, and
// the count of replacements in a small section of the session's own namespace.
#include <string>

#include "platform/atom_removal.h"
#include "platform/win32/windows_api.h"

namespace platform {

namespace {

// The system takes NUL-terminated names, so a name with a NUL inside would be taken for its
// first part; the Linux table refuses such names, and so does this one.
bool FitName(std::string_view name) { return name.find('\0') == std::string_view::npos; }

// The count of replacements: one 32-bit number in a section named in the session's own namespace,
// as the atom table is the session's. Each process maps it for its whole life, so the count lasts
// while any process that holds a number from it runs. nullptr when it cannot be had (another user
// of the session made it, say): the atom alone then tells a clock to stop.
volatile LONG* ReplacementCount() {
  static volatile LONG* count = nullptr;
  static bool tried = false;
  if (!tried) {
    tried = true;
    const HANDLE section = ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG),
                                                "Local\\TessalineReplacements");
    if (section != nullptr) count = static_cast<volatile LONG*>(::MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0));
  }
  return count;
}

// The replacements and the deletion of an atom of one's own, one at a time across the session: a
// deletion must not come between another process's count and its add, where the freed handle
// may already name the new atom. A holder that does not let go within the bound (stopped in a
// debugger, say) is passed over: a replacement goes on all the same, a deletion is left out.
constexpr DWORD AtomStepWaitMs = 2000;

class AtomStep {
 public:
  AtomStep() {
    static const HANDLE mutex = ::CreateMutexA(nullptr, FALSE, "Local\\TessalineAtomStep");
    if (mutex == nullptr) return;
    const DWORD waited = ::WaitForSingleObject(mutex, AtomStepWaitMs);
    // An abandoned mutex is had all the same: its holder ended in the middle of its step.
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) held_ = mutex;
  }
  ~AtomStep() {
    if (held_ != nullptr) ::ReleaseMutex(held_);
  }
  AtomStep(const AtomStep&) = delete;
  AtomStep& operator=(const AtomStep&) = delete;
  explicit operator bool() const { return held_ != nullptr; }

 private:
  HANDLE held_ = nullptr;
};

}  // namespace

std::uint16_t GlobalAddAtom(std::string_view name) {
  return FitName(name) ? ::GlobalAddAtomA(std::string(name).c_str()) : 0;
}

std::uint16_t GlobalFindAtom(std::string_view name) {
  return FitName(name) ? ::GlobalFindAtomA(std::string(name).c_str()) : 0;
}

void GlobalDeleteAtom(std::uint16_t atom) { ::GlobalDeleteAtom(atom); }

AtomReplacement GlobalReplaceAtom(std::string_view name, bool add) {
  const AtomStep step;
  // A pinned marker stays; the count below still ends every clock of ours.
  RemoveEveryReference([&] { return GlobalFindAtom(name); }, [](std::uint16_t atom) { ::GlobalDeleteAtom(atom); });
  AtomReplacement replaced;
  if (volatile LONG* count = ReplacementCount())
    replaced.number = static_cast<std::uint32_t>(::InterlockedIncrement(count));
  if (add) replaced.atom = GlobalAddAtom(name);
  return replaced;
}

int GlobalGetAtomName(std::uint16_t atom, char* buffer, int size) {
  if (size <= 0) return 0;
  return static_cast<int>(::GlobalGetAtomNameA(atom, buffer, size));
}

void GlobalDeleteOwnAtom(std::uint16_t atom, std::uint64_t replacement) {
  volatile LONG* count = ReplacementCount();
  if (replacement == 0 || count == nullptr) return;
  const AtomStep step;
  if (step && static_cast<std::uint32_t>(*count) == replacement) ::GlobalDeleteAtom(atom);
}

AtomLook GlobalLookAtAtom(std::uint16_t atom, char* buffer, int size) {
  // The count was mapped first on the main thread, through GlobalReplaceAtom, before any worker asks.
  volatile LONG* count = ReplacementCount();
  return {GlobalGetAtomName(atom, buffer, size), count == nullptr ? 0 : static_cast<std::uint32_t>(*count)};
}

}  // namespace platform
