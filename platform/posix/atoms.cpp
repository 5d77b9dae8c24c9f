// SPDX-License-Identifier: GPL-2.0-or-later
// Global atoms on Linux: one table per user, in a small file that outlives the processes, each
// operation done whole under the file's lock.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/posix/atom_table.h"
#include "platform/posix/private_directory.h"

namespace platform {

namespace {

constexpr const char* TableFileName = "tessaline-atoms";
// Far above what 16384 names of 255 characters take; a larger file is damaged and counts as empty.
constexpr off_t MaxTableFileSize = 16 << 20;
// How often an open is tried again when the file was replaced while it was opened and locked;
// only a loop of renames by hand keeps replacing it that fast.
constexpr int OpenTries = 16;
// How long the marker check waits for the table's lock, as the display simulator's reads wait: a
// stuck /q or a slow file system must not stop the status lines or hold up Enter. A check that
// cannot have the lock goes by the table as it read it last, and reads again at the next check.
constexpr long CheckLockWaitMs = 200;
// Every other operation waits as long as the holder takes.
constexpr long WaitWithoutEnd = -1;

// The table file's path in the user's private directory; nothing, with the reason in `why`, when
// there is no such directory.
std::optional<std::string> TablePath(std::string& why) {
  const std::optional<std::string> directory = posix::UserStateDirectory(why);
  if (!directory) return std::nullopt;
  return *directory + "/" + TableFileName;
}

// Opens the table file as a file of this user's own, not a link and with no other name (a hard
// link placed in the directory would have its target written over); -1 with the reason in `why`.
// A file that lost its name since the open (nlink 0) is accepted here: the caller finds it
// replaced and opens again.
int OpenTable(const std::string& path, std::string& why) {
  const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat status {};
  if (descriptor < 0) {
    why = path + ": " + strerror(errno);
  } else if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid() ||
             status.st_nlink > 1) {
    why = path + " is not a file of this user's alone";
    close(descriptor);
    return -1;
  }
  return descriptor;
}

// Whether `path` names the very file open on `descriptor` now.
bool NamesFile(const std::string& path, int descriptor) {
  struct stat named {};
  struct stat opened {};
  return stat(path.c_str(), &named) == 0 && fstat(descriptor, &opened) == 0 && named.st_dev == opened.st_dev &&
         named.st_ino == opened.st_ino;
}

void TellOnce(std::atomic<bool>& told, const std::string& what) {
  if (!told.exchange(true)) WriteDiagnostic("tessaline: " + what);
}

// False only when a holder kept the lock past `waitMs`. A file system that knows no locks goes on
// without, as it always has.
bool Lock(int descriptor, int kind, long waitMs) {
  if (waitMs != WaitWithoutEnd) return posix::LockWithin(descriptor, kind, waitMs) || errno != EWOULDBLOCK;
  while (flock(descriptor, kind) != 0 && errno == EINTR) {
  }
  return true;
}

// The table file, open and locked, and its path; -1 when it cannot be had (told once on standard
// error, with no lock held), -2 when its lock did not come within `waitMs`. A file replaced before
// the lock was had is left for the one that replaced it, a bounded number of times: a change must
// not go to a file that nobody reads again.
constexpr int LockNotHad = -2;
int OpenLockedTable(int lockKind, std::string& path, long waitMs = WaitWithoutEnd) {
  static std::atomic<bool> told{false};
  std::string why;
  const std::optional<std::string> found = TablePath(why);
  int descriptor = found ? OpenTable(*found, why) : -1;
  for (int tried = 1; descriptor >= 0; ++tried) {
    if (!Lock(descriptor, lockKind, waitMs)) {
      close(descriptor);
      return LockNotHad;
    }
    if (tried == OpenTries || NamesFile(*found, descriptor)) break;
    close(descriptor);
    descriptor = OpenTable(*found, why);
  }
  if (descriptor < 0) {
    TellOnce(told, "the table of running clocks cannot be used: " + why);
    return -1;
  }
  path = *found;
  return descriptor;
}

std::string ReadAll(int descriptor) {
  std::string text;
  struct stat status {};
  if (fstat(descriptor, &status) != 0 || status.st_size > MaxTableFileSize) return text;
  text.resize(static_cast<std::size_t>(status.st_size));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t count = pread(descriptor, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    done += static_cast<std::size_t>(count);
  }
  text.resize(done);
  return text;
}

// The new contents first, then the file cut to their length: a process killed in between leaves
// the whole new table followed by an old tail, which the table's end line keeps out of it.
bool WriteAll(int descriptor, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t count = pwrite(descriptor, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    done += static_cast<std::size_t>(count);
  }
  return ftruncate(descriptor, static_cast<off_t>(text.size())) == 0;
}

// A start number for a table that has counted none: random, so that a table made after another
// was lost does not count the numbers that the lost one gave out again.
std::uint64_t FreshStart() {
  std::uint64_t number = 0;
  if (getrandom(&number, sizeof number, 0) != sizeof number) {
    number = static_cast<std::uint64_t>(SteadyNanoseconds()) ^ (static_cast<std::uint64_t>(getpid()) << 40);
  }
  return number;
}

// The marker check runs once a cycle and must cost next to nothing, so the table it looks at is
// kept: the file stays open, and it is read again only after inotify has told of a change to it
// (a write, a cut, a new name or its end). Any news at all opens the file afresh by its path, so a
// table that was replaced is followed too. Without inotify the file is read at every look. A read
// whose lock does not come in time leaves the table as it was read last, and the next look reads.
//
// A clock also keeps age-based cleaners away from the table's directory for as long as it runs:
// systemd-tmpfiles passes over a directory, and all below it, on which someone holds a lock.
class WatchedTable {
 public:
  template <typename Lookup>
  auto Look(Lookup lookup) {
    const std::lock_guard hold(lock_);
    if (directory_ < 0 && !cleanersKeptFrom_.empty()) KeepCleanersAway();
    if (!current_ || NewsArrived()) {
      current_ = false;
      const int loaded = Reload();
      if (loaded == -1) return lookup(static_cast<const posix::AtomTable*>(nullptr));
    }
    return lookup(read_ ? &table_ : nullptr);
  }

  // Takes over the table that this process has just written, still locked on `descriptor`: the
  // next look costs no more than asking inotify for news. The lock is released here.
  void Adopt(int descriptor, const std::string& path, posix::AtomTable table) {
    const std::lock_guard hold(lock_);
    Close();
    descriptor_ = descriptor;
    // Under the exclusive lock no write can come between this process's own and the watch.
    current_ = Watch(path);
    flock(descriptor_, LOCK_UN);
    table_ = std::move(table);
    read_ = true;
    cleanersKeptFrom_ = path.substr(0, path.rfind('/'));
    KeepCleanersAway();
  }

 private:
  static constexpr std::uint32_t Events = IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;

  // Takes every event that has come; true when there was any, or when nothing can tell.
  bool NewsArrived() {
    if (watch_ < 0) return true;
    alignas(inotify_event) char events[4096];
    bool news = false;
    for (;;) {
      const ssize_t count = read(watch_, events, sizeof events);
      if (count > 0) {
        news = true;
        continue;
      }
      if (count < 0 && errno == EINTR) continue;
      // Nothing more to read; any other error leaves the watch unable to tell.
      if (count < 0 && errno != EAGAIN) return true;
      return news;
    }
  }

  // 0 when the table was read, LockNotHad when its lock did not come in time (the table stays as
  // read last, and is not current), -1 when it cannot be had at all.
  int Reload() {
    for (int tried = 1;; ++tried) {
      Close();
      std::string path;
      const int descriptor = OpenLockedTable(LOCK_SH, path, CheckLockWaitMs);
      if (descriptor < 0) return descriptor;
      descriptor_ = descriptor;
      // The watch is set before the read, so no change after the read can go unseen.
      const bool watching = Watch(path);
      table_ = posix::AtomTable::Parse(ReadAll(descriptor_));
      flock(descriptor_, LOCK_UN);
      read_ = current_ = true;
      if (watching) return 0;
      if (tried == OpenTries) {
        // The path keeps naming new files: this look goes by what was read, the next reads again.
        close(watch_);
        watch_ = -1;
        return 0;
      }
    }
  }

  // Watches the open file; false when `path` no longer names it once the watch is set (a file
  // renamed over it meanwhile, whose changes this watch would never see).
  bool Watch(const std::string& path) {
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ < 0) return true;  // nothing can tell: every look reads the file
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor_);
    // Through the descriptor's own link in /proc, so the watch is on the very file that was opened.
    if (inotify_add_watch(watch_, link, Events) < 0) {
      close(watch_);
      watch_ = -1;
      return true;
    }
    return NamesFile(path, descriptor_);
  }

  // A shared lock, which every clock of the user may hold at once, on the table's directory, kept
  // until the process ends. Not had at once (a cleaner in the middle of its look): tried again at
  // the next look.
  void KeepCleanersAway() {
    directory_ = open(cleanersKeptFrom_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory_ >= 0 && flock(directory_, LOCK_SH | LOCK_NB) != 0) {
      close(directory_);
      directory_ = -1;
    }
  }

  void Close() {
    if (watch_ >= 0) close(watch_);
    if (descriptor_ >= 0) close(descriptor_);
    watch_ = descriptor_ = -1;
    current_ = false;
  }

  std::mutex lock_;
  int descriptor_ = -1;
  int watch_ = -1;
  int directory_ = -1;
  std::string cleanersKeptFrom_;  // the directory of a table that this process added its marker to
  bool current_ = false;          // table_ is the file as it stands, and news of a change would be seen
  bool read_ = false;             // table_ holds a table read or written by this process
  posix::AtomTable table_;
};

WatchedTable watched;

// Runs `operation` on the table under the file's lock, and writes the table back when it changed:
// a damaged file is repaired by the next change. A table that cannot be written back is told on
// standard error, after the lock is released, and the operation fails as the system's own would.
// With `keepWatching` the written table becomes the one that the marker check looks at.
template <typename Result, typename Operation>
Result WithTable(Result failed, Operation operation, bool keepWatching = false) {
  std::string path;
  const int descriptor = OpenLockedTable(LOCK_EX, path);
  if (descriptor < 0) return failed;
  posix::AtomTable table = posix::AtomTable::Parse(ReadAll(descriptor));
  Result result = operation(table);
  const bool written = !table.Changed() || WriteAll(descriptor, table.Serialize());
  const int error = errno;
  if (written && keepWatching) {
    watched.Adopt(descriptor, path, std::move(table));
  } else {
    close(descriptor);  // and with it the lock
  }
  if (!written) {
    static std::atomic<bool> told{false};
    TellOnce(told, std::string("the table of running clocks cannot be written: ") + strerror(error));
    result = failed;
  }
  return result;
}

}  // namespace

std::uint16_t GlobalAddAtom(std::string_view name) {
  return WithTable<std::uint16_t>(0, [&](posix::AtomTable& table) { return table.Add(name); });
}

std::uint16_t GlobalFindAtom(std::string_view name) {
  return WithTable<std::uint16_t>(0, [&](posix::AtomTable& table) { return table.Find(name); });
}

void GlobalDeleteAtom(std::uint16_t atom) {
  WithTable<bool>(false, [&](posix::AtomTable& table) {
    table.Delete(atom);
    return true;
  });
}

AtomReplacement GlobalReplaceAtom(std::string_view name, bool add) {
  return WithTable<AtomReplacement>(
      {},
      [&](posix::AtomTable& table) {
        table.Remove(name);
        table.CountStart(FreshStart());
        return AtomReplacement{table.LatestStart(), add ? table.Add(name) : std::uint16_t{0}};
      },
      add);
}

void GlobalDeleteOwnAtom(std::uint16_t atom, std::uint64_t replacement) {
  if (replacement == 0) return;
  WithTable<bool>(false, [&](posix::AtomTable& table) {
    if (table.LatestStart() == replacement) table.Delete(atom);
    return true;
  });
}

AtomLook GlobalLookAtAtom(std::uint16_t atom, char* buffer, int size) {
  return watched.Look([&](const posix::AtomTable* table) {
    AtomLook look;
    if (table == nullptr) return look;
    look.latestReplacement = table->LatestStart();
    const std::string* name = table->Name(atom);
    if (name == nullptr || size <= 0 || name->size() >= static_cast<std::size_t>(size)) return look;
    memcpy(buffer, name->data(), name->size());
    buffer[name->size()] = '\0';
    look.nameLength = static_cast<int>(name->size());
    return look;
  });
}

int GlobalGetAtomName(std::uint16_t atom, char* buffer, int size) {
  return GlobalLookAtAtom(atom, buffer, size).nameLength;
}

}  // namespace platform
