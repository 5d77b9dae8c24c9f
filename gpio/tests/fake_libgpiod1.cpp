// SPDX-License-Identifier: GPL-2.0-or-later
// A fake libgpiod 1.x, built against the real header of that generation: the calls of it that the
// backend makes, on the fake system, with libgpiod 1.6's rules (a chip keeps one object for each of
// its lines; a line's information is read when it is first taken and again at gpiod_line_update).
#include <errno.h>
#include <gpiod.h>

#include <memory>

#include "gpio/tests/fake_libgpiod.h"

// Answers the 1.x calls from the shared fake system, with the handles as thin objects over it. A
// chip handle is an index into the system's chips and owns one object for each line taken from it;
// that object keeps a copy of the line's use and consumer, refreshed through ReadInformation.
// Requests, writes and releases change the shared lines themselves, so the test and the backend
// see the same state. Lines are taken from an open chip, then requested, and setting or reading a
// line before its request fails with EPERM.
struct gpiod_line {
  gpiod_chip* chip;
  unsigned offset;
  bool requested;
  // The information as last read from the kernel.
  bool used;
  // gpiod_line_consumer hands out a pointer into this string, so the pointer holds just until the
  // information is read again or the chip is closed.
  std::string consumer;
};

// Bulks carry bare pointers to the line objects, which belong to this map: closing the chip frees
// them, and a bulk must not be used after that.
struct gpiod_chip {
  std::size_t index;
  std::map<unsigned, std::unique_ptr<gpiod_line>> lines;
};

namespace {

// The index is not checked: the list of chips must not shrink or change its order while a handle
// is open.
fake_gpiod::Chip& ChipOf(gpiod_chip* chip) { return fake_gpiod::Fake().chips[chip->index]; }

int Fail(int error) {
  errno = error;
  return -1;
}

// The fault is tested before anything is copied, so a failed reading leaves the old information in
// place.
int ReadInformation(gpiod_line* line) {
  if (fake_gpiod::Fake().infoErrno != 0) return Fail(fake_gpiod::Fake().infoErrno);
  const fake_gpiod::Line& now = fake_gpiod::LineOf(ChipOf(line->chip).path, line->offset);
  line->used = now.used;
  line->consumer = now.consumer;
  return 0;
}

}  // namespace

gpiod_chip* gpiod_chip_open(const char* path) {
  for (std::size_t i = 0; i < fake_gpiod::Fake().chips.size(); ++i) {
    if (fake_gpiod::Fake().chips[i].path == path) {
      ++fake_gpiod::Fake().objects;
      return new gpiod_chip{i, {}};
    }
  }
  errno = ENOENT;
  return nullptr;
}

// The line objects go with the chip and were never counted in objects; the chip alone is.
void gpiod_chip_close(gpiod_chip* chip) {
  --fake_gpiod::Fake().objects;
  delete chip;
}

const char* gpiod_chip_label(gpiod_chip* chip) { return ChipOf(chip).label.c_str(); }

unsigned gpiod_chip_num_lines(gpiod_chip* chip) { return ChipOf(chip).count; }

gpiod_line* gpiod_chip_get_line(gpiod_chip* chip, unsigned offset) {
  if (offset >= ChipOf(chip).count) {
    errno = EINVAL;
    return nullptr;
  }
  std::unique_ptr<gpiod_line>& line = chip->lines[offset];
  if (!line) {
    line = std::make_unique<gpiod_line>(gpiod_line{chip, offset, false, false, ""});
    if (ReadInformation(line.get()) != 0) {
      // Without this, the next call would find the object and return it as if its information had
      // been read.
      chip->lines.erase(offset);
      return nullptr;
    }
  }
  return line.get();
}

int gpiod_chip_get_lines(gpiod_chip* chip, unsigned* offsets, unsigned count, gpiod_line_bulk* bulk) {
  gpiod_line_bulk_init(bulk);
  for (unsigned i = 0; i < count; ++i) {
    gpiod_line* line = gpiod_chip_get_line(chip, offsets[i]);
    // errno is already set by the call that failed; the bulk keeps the lines added before it.
    if (line == nullptr) return -1;
    gpiod_line_bulk_add(bulk, line);
  }
  return 0;
}

int gpiod_line_update(gpiod_line* line) { return ReadInformation(line); }

bool gpiod_line_is_used(gpiod_line* line) { return line->used; }

const char* gpiod_line_consumer(gpiod_line* line) {
  return line->used && !line->consumer.empty() ? line->consumer.c_str() : nullptr;
}

int gpiod_line_request_bulk_output(gpiod_line_bulk* bulk, const char* consumer, const int* levels) {
  fake_gpiod::System& system = fake_gpiod::Fake();
  // The kernel grants all the lines or none.
  for (unsigned i = 0; i < bulk->num_lines; ++i) {
    // Looks at the shared line, not at the object's copy, which may be older than another
    // program's hold.
    if (fake_gpiod::LineOf(ChipOf(bulk->lines[i]->chip).path, bulk->lines[i]->offset).used) return Fail(EBUSY);
  }
  // Stands after the check for holders, so a held line gives EBUSY whatever requestErrno says.
  if (system.requestErrno != 0) return Fail(system.requestErrno);
  ++system.requests;
  for (unsigned i = 0; i < bulk->num_lines; ++i) {
    gpiod_line* line = bulk->lines[i];
    fake_gpiod::Line& now = fake_gpiod::LineOf(ChipOf(line->chip).path, line->offset);
    now = {true, consumer != nullptr ? consumer : "", true, levels != nullptr && levels[i] != 0 ? 1 : 0};
    line->requested = true;
    ReadInformation(line);
  }
  return 0;
}

int gpiod_line_set_value_bulk(gpiod_line_bulk* bulk, const int* levels) {
  if (fake_gpiod::Fake().setErrno != 0) return Fail(fake_gpiod::Fake().setErrno);
  // All lines are checked before the first is written, so a refused call changes no level.
  for (unsigned i = 0; i < bulk->num_lines; ++i) {
    if (!bulk->lines[i]->requested) return Fail(EPERM);
  }
  for (unsigned i = 0; i < bulk->num_lines; ++i) {
    fake_gpiod::LineOf(ChipOf(bulk->lines[i]->chip).path, bulk->lines[i]->offset).level = levels[i] != 0 ? 1 : 0;
  }
  return 0;
}

int gpiod_line_get_value_bulk(gpiod_line_bulk* bulk, int* levels) {
  if (fake_gpiod::Fake().getErrno != 0) return Fail(fake_gpiod::Fake().getErrno);
  for (unsigned i = 0; i < bulk->num_lines; ++i) {
    if (!bulk->lines[i]->requested) return Fail(EPERM);
    levels[i] = fake_gpiod::LineOf(ChipOf(bulk->lines[i]->chip).path, bulk->lines[i]->offset).level;
  }
  return 0;
}

void gpiod_line_release_bulk(gpiod_line_bulk* bulk) {
  for (unsigned i = 0; i < bulk->num_lines; ++i) {
    gpiod_line* line = bulk->lines[i];
    // A line that this chip object did not request is passed over, so releasing twice, or
    // releasing a bulk whose request failed, does not free another program's line.
    if (!line->requested) continue;
    fake_gpiod::Line& now = fake_gpiod::LineOf(ChipOf(line->chip).path, line->offset);
    now.used = false;
    now.consumer.clear();
    line->requested = false;
    ReadInformation(line);
  }
}
