// Global atoms on Linux: one table per user, in a small file that outlives the processes, each
// operation done whole under the file's lock.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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

// The table file, open and locked; -1 when it cannot be had (told once on standard error).
int OpenLockedTable() {
  static std::atomic<bool> told{false};
  std::string why;
  int descriptor = -1;
  if (const std::optional<std::string> directory = posix::UserStateDirectory(why)) {
    const std::string path = *directory + "/" + TableFileName;
    descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat status {};
    if (descriptor < 0) {
      why = path + ": " + strerror(errno);
    } else if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
      why = path + " is not a file of this user";
      close(descriptor);
      descriptor = -1;
    } else {
      while (flock(descriptor, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  if (descriptor < 0 && !told.exchange(true)) {
    WriteDiagnostic("tessaline: the table of running clocks cannot be used: " + why);
  }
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

void WriteAll(int descriptor, const std::string& text) {
  if (ftruncate(descriptor, 0) != 0) return;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t count = pwrite(descriptor, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    done += static_cast<std::size_t>(count);
  }
}

// Runs `operation` on the table under the file's lock, and writes the table back when it changed:
// a damaged file is repaired by the next change.
template <typename Result, typename Operation>
Result WithTable(Result failed, Operation operation) {
  const int descriptor = OpenLockedTable();
  if (descriptor < 0) return failed;
  const std::string before = ReadAll(descriptor);
  posix::AtomTable table = posix::AtomTable::Parse(before);
  const Result result = operation(table);
  if (const std::string after = table.Serialize(); after != before) WriteAll(descriptor, after);
  close(descriptor);  // and with it the lock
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

int GlobalGetAtomName(std::uint16_t atom, char* buffer, int size) {
  return WithTable<int>(0, [&](posix::AtomTable& table) {
    const std::string* name = table.Name(atom);
    if (name == nullptr || size <= 0 || name->size() >= static_cast<std::size_t>(size)) return 0;
    memcpy(buffer, name->data(), name->size());
    buffer[name->size()] = '\0';
    return static_cast<int>(name->size());
  });
}

}  // namespace platform
