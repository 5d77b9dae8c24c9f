// SPDX-License-Identifier: GPL-2.0-or-later
// A fake libgpiod 2.x, built against the real header of that generation: the calls of it that the
// backend makes, on the fake system, with libgpiod 2's rules (every object that a call makes is the
// caller's to free; settings are copied as they are added to a line config; a request's lines are
// reached by their offsets).
#include <errno.h>
#include <gpiod.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "gpio/tests/fake_libgpiod.h"

// Answers the 2.x calls from the shared fake system, with a separate object for each thing that
// the library hands out. Made counts an object in and Freed counts it out, so a test can tell from
// the system's objects whether the backend freed all it was given. Settings are filled first,
// copied into a line config by offset, and turned into a request by gpiod_chip_request_lines,
// which marks the shared lines as used. Values then go through the request, not the chip, until
// its release gives the lines back.
struct gpiod_chip {
  std::size_t index;
};
// A copy taken at the time of the call: the label's pointer lives as long as this object, not as
// long as the chip's handle.
struct gpiod_chip_info {
  std::string label;
  std::size_t lines;
};
// A snapshot too: a holder that comes or goes later does not show here, and the backend has to ask
// the chip for a new one.
struct gpiod_line_info {
  bool used;
  std::string consumer;
};
// The defaults matter: a line requested with untouched settings becomes used but keeps its
// direction and level, since the request drives a line just for the output direction.
struct gpiod_line_settings {
  gpiod_line_direction direction = GPIOD_LINE_DIRECTION_AS_IS;
  gpiod_line_value value = GPIOD_LINE_VALUE_INACTIVE;
};
// Pairs of offset and settings in the order in which the offsets were first added; the request
// takes its lines in that order.
struct gpiod_line_config {
  std::vector<std::pair<unsigned, gpiod_line_settings>> lines;
};
struct gpiod_request_config {
  std::string consumer;
};
// Holds the chip's index and not its handle, so the request goes on working after the chip's
// handle is closed.
struct gpiod_line_request {
  std::size_t chip;
  std::vector<unsigned> offsets;
};

namespace {

template <typename T>
T* Made(T* object) {
  // Called with an object that is already made, so a call that fails before this point leaves the
  // count as it was.
  ++fake_gpiod::Fake().objects;
  return object;
}

// Freed as libgpiod frees, through free(), which the C library need not leave errno alone for: a
// backend that wants the error of a failed call must keep it before it frees anything.
template <typename T>
void Freed(T* object) {
  // Freeing null neither lowers the count nor touches errno.
  if (object == nullptr) return;
  --fake_gpiod::Fake().objects;
  delete object;
  // Set after the delete, so that this value is what a caller finds if it reads errno too late.
  errno = EINTR;
}

int Fail(int error) {
  errno = error;
  return -1;
}

// The reference points into the list of chips and holds while that list is left alone.
const std::string& PathOf(std::size_t chip) { return fake_gpiod::Fake().chips[chip].path; }

// Each value's line must be one of the request's.
bool Requested(const gpiod_line_request* request, std::size_t count, const unsigned* offsets) {
  // With a count of 0 the answer is true, and the set and get calls then succeed without touching
  // a line.
  return std::all_of(offsets, offsets + count, [request](unsigned offset) {
    return std::find(request->offsets.begin(), request->offsets.end(), offset) != request->offsets.end();
  });
}

}  // namespace

gpiod_chip* gpiod_chip_open(const char* path) {
  for (std::size_t i = 0; i < fake_gpiod::Fake().chips.size(); ++i) {
    if (fake_gpiod::Fake().chips[i].path == path) return Made(new gpiod_chip{i});
  }
  errno = ENOENT;
  return nullptr;
}

void gpiod_chip_close(gpiod_chip* chip) { Freed(chip); }

gpiod_chip_info* gpiod_chip_get_info(gpiod_chip* chip) {
  // The information fault comes before any other check, here and in gpiod_chip_get_line_info, so
  // there it hides even an offset beyond the chip.
  if (fake_gpiod::Fake().infoErrno != 0) {
    errno = fake_gpiod::Fake().infoErrno;
    return nullptr;
  }
  const fake_gpiod::Chip& fake = fake_gpiod::Fake().chips[chip->index];
  return Made(new gpiod_chip_info{fake.label, fake.count});
}

void gpiod_chip_info_free(gpiod_chip_info* info) { Freed(info); }

const char* gpiod_chip_info_get_label(gpiod_chip_info* info) { return info->label.c_str(); }

size_t gpiod_chip_info_get_num_lines(gpiod_chip_info* info) { return info->lines; }

gpiod_line_info* gpiod_chip_get_line_info(gpiod_chip* chip, unsigned offset) {
  if (fake_gpiod::Fake().infoErrno != 0) {
    errno = fake_gpiod::Fake().infoErrno;
    return nullptr;
  }
  if (offset >= fake_gpiod::Fake().chips[chip->index].count) {
    errno = EINVAL;
    return nullptr;
  }
  const fake_gpiod::Line& line = fake_gpiod::LineOf(PathOf(chip->index), offset);
  return Made(new gpiod_line_info{line.used, line.consumer});
}

void gpiod_line_info_free(gpiod_line_info* info) { Freed(info); }

bool gpiod_line_info_is_used(gpiod_line_info* info) { return info->used; }

const char* gpiod_line_info_get_consumer(gpiod_line_info* info) {
  // An empty name is given as null, for a used line as well: a holder without a name has to be
  // expected.
  return info->consumer.empty() ? nullptr : info->consumer.c_str();
}

gpiod_line_settings* gpiod_line_settings_new() { return Made(new gpiod_line_settings); }

void gpiod_line_settings_free(gpiod_line_settings* settings) { Freed(settings); }

int gpiod_line_settings_set_direction(gpiod_line_settings* settings, gpiod_line_direction direction) {
  settings->direction = direction;
  return 0;
}

int gpiod_line_settings_set_output_value(gpiod_line_settings* settings, gpiod_line_value value) {
  // The enumeration also has an error value, which is no level to drive; it is refused and the
  // settings keep their former value.
  if (value != GPIOD_LINE_VALUE_ACTIVE && value != GPIOD_LINE_VALUE_INACTIVE) return Fail(EINVAL);
  settings->value = value;
  return 0;
}

gpiod_line_config* gpiod_line_config_new() { return Made(new gpiod_line_config); }

void gpiod_line_config_free(gpiod_line_config* config) { Freed(config); }

int gpiod_line_config_add_line_settings(gpiod_line_config* config, const unsigned* offsets, size_t count,
                                        gpiod_line_settings* settings) {
  for (size_t i = 0; i < count; ++i) {
    auto same = std::find_if(config->lines.begin(), config->lines.end(),
                             [&](const auto& line) { return line.first == offsets[i]; });
    if (same != config->lines.end()) {
      // An offset added again takes the new settings in its old place, so the config holds each
      // offset once and the request cannot meet its own line twice.
      same->second = *settings;
    } else {
      config->lines.emplace_back(offsets[i], *settings);
    }
  }
  return 0;
}

gpiod_request_config* gpiod_request_config_new() { return Made(new gpiod_request_config); }

void gpiod_request_config_free(gpiod_request_config* config) { Freed(config); }

void gpiod_request_config_set_consumer(gpiod_request_config* config, const char* consumer) {
  config->consumer = consumer != nullptr ? consumer : "";
}

// Works in two passes: the first refuses on a bad offset or a held line, the second takes the
// lines. No line is marked as used until nothing can refuse the request any more.
gpiod_line_request* gpiod_chip_request_lines(gpiod_chip* chip, gpiod_request_config* config, gpiod_line_config* lines) {
  fake_gpiod::System& system = fake_gpiod::Fake();
  const std::string& path = PathOf(chip->index);
  // The kernel grants all the lines or none.
  for (const auto& [offset, settings] : lines->lines) {
    if (offset >= system.chips[chip->index].count) {
      errno = EINVAL;
      return nullptr;
    }
    if (fake_gpiod::LineOf(path, offset).used) {
      errno = EBUSY;
      return nullptr;
    }
  }
  // Tested last, so it stands for a refusal of lines that are in range and free.
  if (system.requestErrno != 0) {
    errno = system.requestErrno;
    return nullptr;
  }
  ++system.requests;
  auto* request = new gpiod_line_request{chip->index, {}};
  for (const auto& [offset, settings] : lines->lines) {
    fake_gpiod::Line& line = fake_gpiod::LineOf(path, offset);
    line.used = true;
    // The config for the request may be null; the lines are then used without a consumer's name.
    line.consumer = config != nullptr ? config->consumer : "";
    // Lines requested in another direction keep the output flag and level that they had.
    if (settings.direction == GPIOD_LINE_DIRECTION_OUTPUT) {
      line.output = true;
      line.level = settings.value == GPIOD_LINE_VALUE_ACTIVE ? 1 : 0;
    }
    request->offsets.push_back(offset);
  }
  return Made(request);
}

int gpiod_line_request_set_values_subset(gpiod_line_request* request, size_t count, const unsigned* offsets,
                                         const gpiod_line_value* values) {
  if (fake_gpiod::Fake().setErrno != 0) return Fail(fake_gpiod::Fake().setErrno);
  // A single offset outside the request refuses the whole call before any level changes.
  if (!Requested(request, count, offsets)) return Fail(EINVAL);
  for (size_t i = 0; i < count; ++i) {
    // The values get a pass of their own for the same reason: a bad value in the last place must
    // not leave the earlier lines already set.
    if (values[i] != GPIOD_LINE_VALUE_ACTIVE && values[i] != GPIOD_LINE_VALUE_INACTIVE) return Fail(EINVAL);
  }
  for (size_t i = 0; i < count; ++i) {
    fake_gpiod::LineOf(PathOf(request->chip), offsets[i]).level = values[i] == GPIOD_LINE_VALUE_ACTIVE ? 1 : 0;
  }
  return 0;
}

int gpiod_line_request_get_values_subset(gpiod_line_request* request, size_t count, const unsigned* offsets,
                                         gpiod_line_value* values) {
  if (fake_gpiod::Fake().getErrno != 0) return Fail(fake_gpiod::Fake().getErrno);
  if (!Requested(request, count, offsets)) return Fail(EINVAL);
  for (size_t i = 0; i < count; ++i) {
    // Any level but 0 reads as active, so a test may put a level into the shared line by hand.
    values[i] = fake_gpiod::LineOf(PathOf(request->chip), offsets[i]).level != 0 ? GPIOD_LINE_VALUE_ACTIVE
                                                                                 : GPIOD_LINE_VALUE_INACTIVE;
  }
  return 0;
}

void gpiod_line_request_release(gpiod_line_request* request) {
  // The lines are given back before Freed deletes the request that lists them. Their output flag
  // and level stay, so a test can still see what was last driven.
  for (unsigned offset : request->offsets) {
    fake_gpiod::Line& line = fake_gpiod::LineOf(PathOf(request->chip), offset);
    line.used = false;
    line.consumer.clear();
  }
  Freed(request);
}
