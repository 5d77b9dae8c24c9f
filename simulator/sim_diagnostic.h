// SPDX-License-Identifier: GPL-2.0-or-later
// One line on standard error for the simulator's parts, written whole.
#pragma once

#include <string>

namespace simulator {

void WriteDiagnosticLine(const std::string& line);

}  // namespace simulator
