// SPDX-License-Identifier: GPL-2.0-or-later
// The program file's name and the program's two error reports; the usage text is checked byte for
// byte by the black-box tests.
#include <gtest/gtest.h>

#include "program/driver.h"
#include "program/errors.h"

namespace tessaline {
namespace {

// Checks the texts the program reports, down to their line ends. SystemErrorMessage builds a
// message from a code and the system's text, and an exception carrying such a message goes through
// HandledErrorReport or LastResortReport. ProgramFileName must take both '/' and '\' as separators
// on any platform.
TEST(ProgramFileNameTest, TakesTheLastComponent) {
  EXPECT_EQ(ProgramFileName("/usr/bin/tessaline"), "tessaline");
  EXPECT_EQ(ProgramFileName("C:\\Tools\\tessaline.exe"), "tessaline.exe");
  EXPECT_EQ(ProgramFileName("tessaline"), "tessaline");
}

TEST(HandledErrorReportTest, ClassNameColonMessage) {
  EXPECT_EQ(HandledErrorReport(EInOutError("I/O error 32")), "EInOutError: I/O error 32\r\n");
  // The system text's own full stop and line end are cut by SystemErrorMessage, so the report's
  // line end comes once.
  EXPECT_EQ(HandledErrorReport(EOSError(SystemErrorMessage(126, "Module not found.\r\n"))),
            "EOSError: System Error.  Code: 126.\r\nModule not found\r\n");
}

TEST(LastResortReportTest, NamesClassModuleAndPlaceThenTheMessage) {
  const EBadXORValue error;
  const std::string report = LastResortReport(error, "tessaline.exe");
  const std::string head = "Exception EBadXORValue in module tessaline.exe at ";
  // Has to hold before going on, as the substr below throws if the report is shorter than the
  // head.
  ASSERT_EQ(report.substr(0, head.size()), head);
  const std::string address = report.substr(head.size(), 8);
  // The address differs between runs and builds, so only its form is checked: eight upper-case
  // hexadecimal digits.
  EXPECT_EQ(address.find_first_not_of("0123456789ABCDEF"), std::string::npos) << address;
  EXPECT_EQ(report.substr(head.size() + 8), ".\nXor value must be between 0 and 255.\r\n");
}

TEST(LastResortReportTest, AddsAFullStopOnlyWhereMissing) {
  const auto tail = [](const Exception& error) {
    const std::string report = LastResortReport(error, "t");
    // Drops the first line, which holds the varying address, and keeps the message with its line
    // end.
    return report.substr(report.find('\n') + 1);
  };
  EXPECT_EQ(tail(Exception("Done.")), "Done.\r\n");
  // An empty message stays empty and does not become a lone full stop.
  EXPECT_EQ(tail(Exception("")), "\r\n");
  EXPECT_EQ(tail(EInOutError("I/O error 5")), "I/O error 5.\r\n");
}

TEST(SystemErrorMessageTest, CutsTrailingBlanksControlsAndFullStops) {
  EXPECT_EQ(SystemErrorMessage(2, "No such file or directory"), "System Error.  Code: 2.\r\nNo such file or directory");
  EXPECT_EQ(SystemErrorMessage(5, "Access is denied. \r\n"), "System Error.  Code: 5.\r\nAccess is denied");
  // Trimming works from the end and stops at the first other character, so the stop inside "a.b"
  // stays.
  EXPECT_EQ(SystemErrorMessage(7, "a.b...\t"), "System Error.  Code: 7.\r\na.b");
  EXPECT_EQ(SystemErrorMessage(9, ""), "System Error.  Code: 9.\r\n");
}

}  // namespace
}  // namespace tessaline
