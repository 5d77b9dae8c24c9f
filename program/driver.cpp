// SPDX-License-Identifier: GPL-2.0-or-later
// The driver: the command line, the usage text, the start-up sequence, the pause loop and the
// program's two error reports.
#include "program/driver.h"

#include <cstdio>
#include <string>
#include <vector>

#include "about/quorvantine.h"
#include "platform/platform.h"
#include "program/clock_worker.h"
#include "program/command_line.h"
#include "program/console.h"
#include "program/pinout_test.h"
#include "program/port_driver.h"
#include "program/running_marker.h"
#include "program/schematic_viewer.h"
#include "program/settings.h"
#include "program/worker.h"

namespace tessaline {

// Written here, once each, by the start-up sequence.
std::string PortAddressText;
std::string XorText;
std::string DelayText;
std::string SchematicText;
TimeSourceProc TimeSource = platform::GetLocalTime;

namespace {

constexpr std::string_view UsageLines[] = {
    "Parameters:",
    "/a     Shows the About Screen",
    "/o     Output address to parallel port data register(in hex) default is 378",
    "/h     Hides the console window, unhides it on error",
    "/xor   Invert the output using xor operation. In decimal",
    "/v     Don't load inpout driver. Use a virtual debug function instead",
    "/t     Do a pinout test",
    "/s     Show schematic set schematicId to 1 for pinout or 2 for digital clock",
    "/utc   Use universal coordinated time instead of local time",
    "/12    Use 12 hour format instead of 24 hour",
    "/d     Number of milliseconds used in switching between hours and minutes default is 1024",
    "/q     Quits tessaline",
};

constexpr std::string_view UsageSynopsis =
    " [/a] [/o outputaddr] [/xor value] [/t] [/s schematicId] [/utc] [/12] [/q] [/h] [/d msecs] [/v]";

std::string ThisProgramFileName() { return ProgramFileName(platform::ModuleFileName()); }

[[noreturn]] void UsagePath() {
  console::Write(UsageText(ThisProgramFileName()));
  if (Arguments.size() <= 1) {
    console::Write("Press enter to quit...");
    console::SkipLine();
  }
  platform::ExitProcess(0);
}

// The name and version, from the identity that the About screen shows.
[[noreturn]] void VersionPath() {
  const std::vector<std::string> identity =
      quorvantine::SplitLines(platform::FindResource("ABOUT", 1).value_or(std::string_view()));
  console::WriteLine(quorvantine::ValueOf(identity, "Name") + " " + quorvantine::ValueOf(identity, "Version"));
  platform::ExitProcess(0);
}

// The switches looked for before the handler is in force: an error here ends the run through the
// last-resort report.
void StepsBeforeHandler() {
  if (FindSwitch("/a")) quorvantine::ShowAbout(1);
  FindSwitch("/o", PortAddressText);
  if (FindSwitch("/xor", XorText)) {
    if (XorText.empty()) XorText = "255";
    const std::int32_t mask = ParseInt(XorText, -1);
    if (mask < 0 || mask > 255) throw EBadXORValue();
  }
  if (FindSwitch("/h")) platform::ShowConsoleWindow(platform::SW_HIDE);
}

// Once standard input has ended no Enter can come: the clock runs on, unpaused, until its marker
// is removed or the process is ended from outside.
[[noreturn]] void RunUnattended() {
  ResumeWorker();
  for (platform::Wake never;;) never.WaitUntil(platform::Never);
}

[[noreturn]] void PauseLoop() {
  for (;;) {
    console::SkipLine();
    if (console::InputEnded()) RunUnattended();
    PauseWorker();
    console::Write("Tessaline paused");
    console::SkipLine();
    if (console::InputEnded()) RunUnattended();
    ResumeWorker();
  }
}

// From the viewer's switch to the pause loop, under the driver's handler. The order decides which
// switch wins, which runs touch the markers and which load the port library.
[[noreturn]] void StepsUnderHandler() {
  if (FindSwitch("/s", SchematicText)) RunSchematicViewer(ParseInt(SchematicText, 1));
  // A clock adds its own marker in the very step that removes the others: one look at the shared
  // table for the whole start. Should the start fail afterwards, the error path deletes it again.
  const bool clockRun = !FindSwitch("/q") && !FindSwitch("/t");
  if (clockRun) {
    ReplaceRunningMarkers();
  } else {
    RemoveRunningMarkers();
  }
  if (FindSwitch("/q")) platform::ExitProcess(0);
  BindPortDriver();
  FindSwitch("/d", DelayText);
  CheckPortDriver();
  if (FindSwitch("/t")) RunPinoutTest();
  TimeSource = FindSwitch("/utc") ? platform::GetSystemTime : platform::GetLocalTime;
  StartWorker(ClockWorker);
  PauseLoop();
}

[[noreturn]] void HandledError(const Exception& error) {
  // The worker is stopped before anything else: no status line comes after the report, and the
  // clock cannot end the process at its marker check before the report is out.
  StopWorker();
  try {
    console::Write(HandledErrorReport(error));
  } catch (const Exception&) {
    // Standard output refuses even the report: nothing is left to tell it with.
  }
  platform::ShowConsoleWindow(platform::SW_SHOW);
  DeleteRunningMarker();
  platform::ExitProcess(0);
}

[[noreturn]] void LastResort(const Exception& error) {
  platform::WriteOutput(LastResortReport(error, ThisProgramFileName()));
  platform::ExitProcess(1);
}

}  // namespace

std::string UsageText(std::string_view programFileName) {
  std::string text = "Usage: ";
  text.append(programFileName).append(UsageSynopsis).append(console::LineEnd);
  for (std::string_view line : UsageLines) text.append(line).append(console::LineEnd);
  return text;
}

std::string HandledErrorReport(const Exception& error) {
  return std::string(error.ClassName()) + ": " + error.Message() + std::string(console::LineEnd);
}

std::string LastResortReport(const Exception& error, std::string_view programFileName) {
  char address[16];
  std::snprintf(address, sizeof address, "%08X", static_cast<unsigned>(error.Address()));
  const std::string& message = error.Message();
  const bool needsFullStop = !message.empty() && message.back() != '.';
  return "Exception " + std::string(error.ClassName()) + " in module " + std::string(programFileName) + " at " +
         address + ".\n" + message + (needsFullStop ? "." : "") + std::string(console::LineEnd);
}

std::string ProgramFileName(std::string_view fullPath) {
  const std::size_t slash = fullPath.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? fullPath : fullPath.substr(slash + 1));
}

void RunTessaline(int argc, const char* const* argv) {
  platform::Initialize();
  const std::optional<std::string> commandLine = platform::RawCommandLine();
  Arguments = commandLine ? SplitCommandLine(*commandLine) : ArgumentsFromArgv(argc, argv);
  try {
    // --help and --version are what people type first; as unknown arguments they would start a
    // clock on the port and stop every clock already running.
    if (Arguments.size() <= 1 || FindSwitch("/?") || FindSwitch("--help")) UsagePath();
    if (FindSwitch("--version")) VersionPath();
    StepsBeforeHandler();
  } catch (const Exception& error) {
    LastResort(error);
  } catch (const std::exception& error) {
    LastResort(Exception(error.what()));
  }
  try {
    StepsUnderHandler();
  } catch (const Exception& error) {
    HandledError(error);
  } catch (const std::exception& error) {
    HandledError(Exception(error.what()));
  }
}

}  // namespace tessaline
