// SPDX-License-Identifier: GPL-2.0-or-later
// The driver: the command line, the usage text, the start-up sequence, the pause loop and the
// program's two error reports.
#pragma once

#include <string>
#include <string_view>

#include "program/errors.h"

namespace tessaline {

/// The program's main routine: runs one whole run and ends the process; it never returns.
[[noreturn]] void RunTessaline(int argc, const char* const* argv);

/// The thirteen lines of the usage text, each with its CR LF.
std::string UsageText(std::string_view programFileName);

/// "Class: message" and CR LF, as the driver's handler reports an error.
std::string HandledErrorReport(const Exception& error);

/// The report of an error that no handler caught, as the run ends with exit code 1.
std::string LastResortReport(const Exception& error, std::string_view programFileName);

/// The last component of a program file's full path.
std::string ProgramFileName(std::string_view fullPath);

}  // namespace tessaline
