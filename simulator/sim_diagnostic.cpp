// SPDX-License-Identifier: GPL-2.0-or-later
// One line on standard error, in a single write so that it never mixes with another line.
#include "simulator/sim_diagnostic.h"

#include <cstdio>

namespace simulator {

void WriteDiagnosticLine(const std::string& line) {
  const std::string whole = line + "\n";
  std::fwrite(whole.data(), 1, whole.size(), stderr);
  std::fflush(stderr);
}

}  // namespace simulator
