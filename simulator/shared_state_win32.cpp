// SPDX-License-Identifier: GPL-2.0-or-later
// The port state on Windows: a named section in the session's Local namespace, its access and
// owner limited to this user, with a named mutex beside it that orders the writes. A section or
// mutex of that name made by anyone else is refused. The section lives while a process holds it,
// so the display, which opens it first, keeps it for the writers that come and go.
#include <windows.h>

#include <aclapi.h>

#include <cstring>
#include <optional>
#include <vector>

#include "simulator/shared_state.h"

namespace simulator {

namespace {

constexpr const wchar_t* SectionName = L"Local\\TessalinePortState";
constexpr const wchar_t* MutexName = L"Local\\TessalinePortStateLock";
// How long a write or a read waits for the mutex, as the Linux side waits for its file's lock. A
// write that finds it taken after a write that missed it tries once and waits no more, so that a
// mutex held for long costs the clock one wait, not one at every write.
constexpr DWORD LockWaitMs = 2000;

// The user of this process, and a security descriptor that lets that user alone in.
class UserSecurity {
 public:
  bool Init() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    const bool got = GetTokenInformation(token, TokenUser, user_.data(), size, &size) != 0;
    CloseHandle(token);
    if (!got) return false;
    PSID sid = Sid();
    const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
    acl_.resize(aclSize);
    auto* acl = reinterpret_cast<PACL>(acl_.data());
    return InitializeAcl(acl, aclSize, ACL_REVISION) && AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) &&
           InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
           SetSecurityDescriptorOwner(&descriptor_, sid, FALSE);
  }

  PSID Sid() { return reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid; }

  SECURITY_ATTRIBUTES* Attributes() {
    attributes_ = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
    return &attributes_;
  }

  // Whether the kernel object behind `handle` belongs to this user.
  bool Owns(HANDLE handle) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR held = nullptr;
    if (GetSecurityInfo(handle, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &held) != ERROR_SUCCESS) {
      return false;
    }
    const bool own = owner != nullptr && EqualSid(owner, Sid());
    LocalFree(held);
    return own;
  }

 private:
  std::vector<unsigned char> user_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

std::string Narrow(const wchar_t* text) {
  std::string narrow;
  for (; *text != 0; ++text) narrow += static_cast<char>(*text);
  return narrow;
}

}  // namespace

struct SharedState::Handle {
  std::string where = Narrow(SectionName);
  HANDLE mutex = nullptr;
  HANDLE section = nullptr;
  unsigned char* view = nullptr;
  bool lastWriteMissed = false;

  ~Handle() {
    if (view != nullptr) UnmapViewOfFile(view);
    if (section != nullptr) CloseHandle(section);
    if (mutex != nullptr) CloseHandle(mutex);
  }

  // False when another process held the mutex past `waitMs`.
  bool Lock(DWORD waitMs) const {
    const DWORD waited = WaitForSingleObject(mutex, waitMs);
    // An abandoned mutex is ours now; the record under it is checked like any other.
    return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  }
  void Unlock() const { ReleaseMutex(mutex); }

  // Under the lock. A section still all zeros is new and holds no write.
  std::optional<PortState> Load(std::string& why) const {
    unsigned char record[RecordSize];
    std::memcpy(record, view, RecordSize);
    static const unsigned char zeros[RecordSize] = {};
    if (std::memcmp(record, zeros, RecordSize) == 0) return PortState{};
    std::optional<PortState> state = DecodeRecord(record);
    if (!state) why = where + " is damaged; end the programs that use it to start afresh";
    return state;
  }

  void Store(const PortState& state) const {
    unsigned char record[RecordSize];
    EncodeRecord(state, record);
    std::memcpy(view, record, RecordSize);
  }
};

SharedState::SharedState(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
SharedState::~SharedState() = default;

std::unique_ptr<SharedState> SharedState::Open(std::string& why) {
  UserSecurity security;
  auto handle = std::make_unique<Handle>();
  if (!security.Init()) {
    why = "this process's user cannot be told";
    return nullptr;
  }
  handle->mutex = CreateMutexW(security.Attributes(), FALSE, MutexName);
  if (handle->mutex == nullptr || (GetLastError() == ERROR_ALREADY_EXISTS && !security.Owns(handle->mutex))) {
    why = Narrow(MutexName) + " is not this user's own";
    return nullptr;
  }
  handle->section = CreateFileMappingW(INVALID_HANDLE_VALUE, security.Attributes(), PAGE_READWRITE, 0,
                                       static_cast<DWORD>(RecordSize), SectionName);
  if (handle->section == nullptr || (GetLastError() == ERROR_ALREADY_EXISTS && !security.Owns(handle->section))) {
    why = handle->where + " is not this user's own";
    return nullptr;
  }
  handle->view = static_cast<unsigned char*>(MapViewOfFile(handle->section, FILE_MAP_WRITE, 0, 0, RecordSize));
  if (handle->view == nullptr) {
    why = handle->where + " is damaged (too small)";
    return nullptr;
  }
  // Held by another for long: the record is checked, and given its first form, at a later write.
  if (handle->Lock(LockWaitMs)) {
    const std::optional<PortState> state = handle->Load(why);
    if (state && state->writes == 0) handle->Store(*state);
    handle->Unlock();
    if (!state) return nullptr;
  }
  return std::unique_ptr<SharedState>(new SharedState(std::move(handle)));
}

bool SharedState::Publish(std::uint32_t address, std::uint8_t value, std::string& why) {
  const bool locked = handle_->Lock(handle_->lastWriteMissed ? 0 : LockWaitMs);
  handle_->lastWriteMissed = !locked;
  if (!locked) return true;  // missed by the display, which shows the next write
  const std::optional<PortState> state = handle_->Load(why);
  if (state) handle_->Store(AfterWrite(*state, address, value));
  handle_->Unlock();
  return state.has_value();
}

bool SharedState::Read(PortState& state, std::string& why) {
  if (!handle_->Lock(LockWaitMs)) return true;  // the state as it was read last
  const std::optional<PortState> loaded = handle_->Load(why);
  handle_->Unlock();
  if (loaded) state = *loaded;
  return loaded.has_value();
}

void SharedState::WaitForChange(std::uint32_t seen) {
  // The count is one aligned 32-bit word; a display asks about it on a timer of its own.
  for (;;) {
    std::uint32_t now;
    std::memcpy(&now, handle_->view + WritesOffset, sizeof now);
    if (now != seen) return;
    Sleep(10);
  }
}

const std::string& SharedState::Where() const { return handle_->where; }

// The mapping is found by its name at every open, and lives as long as anyone holds it.
bool SharedState::Replaced() const { return false; }

}  // namespace simulator
