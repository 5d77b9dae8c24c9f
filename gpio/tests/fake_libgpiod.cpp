// SPDX-License-Identifier: GPL-2.0-or-later
// The fake libgpiod's system, shared by the fakes of both generations.
#include "gpio/tests/fake_libgpiod.h"

#include <stdexcept>

namespace fake_gpiod {

System& Fake() {
  static System system;
  return system;
}

Line& LineOf(const std::string& path, unsigned offset) {
  for (Chip& chip : Fake().chips) {
    if (chip.path == path) return chip.lines[offset];
  }
  throw std::logic_error("the fake has no chip " + path);
}

}  // namespace fake_gpiod
