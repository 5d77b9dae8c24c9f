// SPDX-License-Identifier: GPL-2.0-or-later
// The port state on Linux: a small file in the user's private state directory, beside the table
// of running clocks, mapped by every process that uses it. Its count of writes is the word on
// which the displays wait (a futex on the shared mapping), so a display sleeps until a write.
//
// The bytes themselves go through pread and pwrite under the file's lock, never through the
// mapping: a file cut short by another process would turn a read of the mapping into SIGBUS, and
// this code also runs inside the program that loads the port library.
#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <time.h>

#include <chrono>
#include <climits>
#include <optional>

#include "platform/posix/private_directory.h"
#include "simulator/shared_state.h"

namespace simulator {

namespace {

constexpr const char* StateFileName = "tessaline-port";

// How long a write waits for the file's lock, as the Windows library waits for its mutex: a
// display stopped inside its read (Ctrl+Z), or a lock taken by hand, must not stop the clock. A
// write that finds the lock taken after a write that missed it tries once and waits no more, so
// that a lock held for long costs the clock one wait, not one at every write.
constexpr std::chrono::milliseconds WriteLockWait{2000};
// A display's read waits less: it keeps showing what it showed and reads again at the next write.
constexpr std::chrono::milliseconds ReadLockWait{200};
// How long a display sleeps on the count of writes before it looks again whether the file is
// still the one its name gives.
constexpr long WaitSliceNanoseconds = 500'000'000;

// The file's lock for as long as it lives, when it comes within `wait`; given back on every way out.
class FileLock {
 public:
  FileLock(int descriptor, int kind, std::chrono::milliseconds wait)
      : descriptor_(descriptor),
        held_(platform::posix::LockWithin(descriptor, kind, static_cast<long>(wait.count()))) {}
  ~FileLock() {
    if (held_) flock(descriptor_, LOCK_UN);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  explicit operator bool() const { return held_; }

 private:
  int descriptor_;
  bool held_;
};

bool ReadRecord(int descriptor, unsigned char (&record)[RecordSize], std::size_t& size) {
  struct stat status {};
  if (fstat(descriptor, &status) != 0) return false;
  size = static_cast<std::size_t>(status.st_size);
  if (size != RecordSize) return size == 0;
  ssize_t count;
  while ((count = pread(descriptor, record, RecordSize, 0)) < 0 && errno == EINTR) {
  }
  return count == static_cast<ssize_t>(RecordSize);
}

bool WriteRecord(int descriptor, const PortState& state) {
  unsigned char record[RecordSize];
  EncodeRecord(state, record);
  ssize_t count;
  while ((count = pwrite(descriptor, record, RecordSize, 0)) < 0 && errno == EINTR) {
  }
  return count == static_cast<ssize_t>(RecordSize);
}

long Futex(void* word, int operation, std::uint32_t value) {
  return syscall(SYS_futex, word, operation, value, nullptr, nullptr, 0);
}

}  // namespace

struct SharedState::Handle {
  std::string path;
  int descriptor = -1;
  bool lastWriteMissed = false;
  void* mapping = MAP_FAILED;

  ~Handle() {
    if (mapping != MAP_FAILED) munmap(mapping, RecordSize);
    if (descriptor >= 0) close(descriptor);
  }

  std::uint32_t* WritesWord() const {
    return reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(mapping) + WritesOffset);
  }

  std::string Damaged() const { return path + " is damaged; remove it to start afresh"; }

  // The state under the lock that the caller holds; a file of size 0 is new and holds no write.
  std::optional<PortState> Load(std::string& why) const {
    unsigned char record[RecordSize];
    std::size_t size = 0;
    if (!ReadRecord(descriptor, record, size)) {
      why = Damaged();
      return std::nullopt;
    }
    if (size == 0) return PortState{};
    std::optional<PortState> state = DecodeRecord(record);
    if (!state) why = Damaged();
    return state;
  }
};

SharedState::SharedState(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
SharedState::~SharedState() = default;

std::unique_ptr<SharedState> SharedState::Open(std::string& why) {
  const std::optional<std::string> directory = platform::posix::UserStateDirectory(why);
  if (!directory) return nullptr;
  auto handle = std::make_unique<Handle>();
  handle->path = *directory + "/" + StateFileName;
  const std::string& path = handle->path;
  handle->descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (handle->descriptor < 0) {
    why = errno == ELOOP ? path + " is a symbolic link" : path + ": " + strerror(errno);
    return nullptr;
  }
  struct stat status {};
  if (fstat(handle->descriptor, &status) != 0) {
    why = path + ": " + strerror(errno);
    return nullptr;
  }
  if (!S_ISREG(status.st_mode)) {
    why = path + " is not a regular file";
    return nullptr;
  }
  if (status.st_uid != geteuid()) {
    why = path + " is not this user's own file";
    return nullptr;
  }
  if (status.st_nlink != 1) {
    why = path + " has more than one name (a hard link)";
    return nullptr;
  }
  // Taken by another for long: the file is checked, and given its first record, at a later write.
  if (FileLock lock(handle->descriptor, LOCK_EX, WriteLockWait); lock) {
    const std::optional<PortState> state = handle->Load(why);
    if (!state) return nullptr;
    // A new file gets its record at once, so that a display can wait on its count.
    if (status.st_size == 0 && !WriteRecord(handle->descriptor, *state)) {
      why = path + ": " + strerror(errno);
      return nullptr;
    }
  }
  handle->mapping = mmap(nullptr, RecordSize, PROT_READ, MAP_SHARED, handle->descriptor, 0);
  if (handle->mapping == MAP_FAILED) {
    why = path + ": " + strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<SharedState>(new SharedState(std::move(handle)));
}

bool SharedState::Publish(std::uint32_t address, std::uint8_t value, std::string& why) {
  {
    FileLock lock(handle_->descriptor, LOCK_EX,
                  handle_->lastWriteMissed ? std::chrono::milliseconds(0) : WriteLockWait);
    handle_->lastWriteMissed = !lock;
    if (!lock) return true;  // missed by the display, which shows the next write
    const std::optional<PortState> state = handle_->Load(why);
    if (!state) return false;
    if (!WriteRecord(handle_->descriptor, AfterWrite(*state, address, value))) {
      why = handle_->path + ": " + strerror(errno);
      return false;
    }
  }
  Futex(handle_->WritesWord(), FUTEX_WAKE, INT_MAX);
  return true;
}

bool SharedState::Read(PortState& state, std::string& why) {
  FileLock lock(handle_->descriptor, LOCK_SH, ReadLockWait);
  if (!lock) return true;  // the state as it was read last
  const std::optional<PortState> loaded = handle_->Load(why);
  if (loaded) state = *loaded;
  return loaded.has_value();
}

void SharedState::WaitForChange(std::uint32_t seen) {
  // The kernel compares the word with `seen` before it sleeps, so a write that came first is not
  // missed. A file cut short makes the wait fail at once (EFAULT) rather than fault.
  const timespec slice{0, WaitSliceNanoseconds};
  syscall(SYS_futex, handle_->WritesWord(), FUTEX_WAIT, seen, &slice, nullptr, 0);
}

bool SharedState::Replaced() const {
  struct stat named {
  }, open{};
  if (fstat(handle_->descriptor, &open) != 0) return true;
  return stat(handle_->path.c_str(), &named) != 0 || named.st_dev != open.st_dev || named.st_ino != open.st_ino;
}

const std::string& SharedState::Where() const { return handle_->path; }

}  // namespace simulator
