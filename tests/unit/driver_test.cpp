// The usage text and the program's two error reports.
#include <gtest/gtest.h>

#include "program/driver.h"
#include "program/errors.h"

namespace tessaline {
namespace {

TEST(UsageTextTest, ThirteenLinesWithTheProgramFileName) {
  EXPECT_EQ(UsageText("tessaline.exe"),
            "Usage: tessaline.exe [/a] [/o outputaddr] [/xor value] [/t] [/s schematicId] [/utc] [/12] [/q] [/h] "
            "[/d msecs] [/v]\r\n"
            "Parameters:\r\n"
            "/a     Shows the About Screen\r\n"
            "/o     Output address to parallel port data register(in hex) default is 378\r\n"
            "/h     Hides the console window, unhides it on error\r\n"
            "/xor   Invert the output using xor operation. In decimal\r\n"
            "/v     Don't load inpout driver. Use a virtual debug function instead\r\n"
            "/t     Do a pinout test\r\n"
            "/s     Show schematic set schematicId to 1 for pinout or 2 for digital clock\r\n"
            "/utc   Use universal coordinated time instead of local time\r\n"
            "/12    Use 12 hour format instead of 24 hour\r\n"
            "/d     Number of milliseconds used in switching between hours and minutes default is 1024\r\n"
            "/q     Quits tessaline\r\n");
}

TEST(ProgramFileNameTest, TakesTheLastComponent) {
  EXPECT_EQ(ProgramFileName("/usr/bin/tessaline"), "tessaline");
  EXPECT_EQ(ProgramFileName("C:\\Tools\\tessaline.exe"), "tessaline.exe");
  EXPECT_EQ(ProgramFileName("tessaline"), "tessaline");
}

TEST(HandledErrorReportTest, ClassNameColonMessage) {
  EXPECT_EQ(HandledErrorReport(EInOutError("I/O error 32")), "EInOutError: I/O error 32\r\n");
  EXPECT_EQ(HandledErrorReport(EOSError(SystemErrorMessage(126, "Module not found.\r\n"))),
            "EOSError: System Error.  Code: 126.\r\nModule not found\r\n");
}

TEST(LastResortReportTest, NamesClassModuleAndPlaceThenTheMessage) {
  const EBadXORValue error;
  const std::string report = LastResortReport(error, "tessaline.exe");
  const std::string head = "Exception EBadXORValue in module tessaline.exe at ";
  ASSERT_EQ(report.substr(0, head.size()), head);
  const std::string address = report.substr(head.size(), 8);
  EXPECT_EQ(address.find_first_not_of("0123456789ABCDEF"), std::string::npos) << address;
  EXPECT_EQ(report.substr(head.size() + 8), ".\nXor value must be between 0 and 255.\r\n");
}

TEST(LastResortReportTest, AddsAFullStopOnlyWhereMissing) {
  const auto tail = [](const Exception& error) {
    const std::string report = LastResortReport(error, "t");
    return report.substr(report.find('\n') + 1);
  };
  EXPECT_EQ(tail(Exception("Done.")), "Done.\r\n");
  EXPECT_EQ(tail(Exception("")), "\r\n");
  EXPECT_EQ(tail(EInOutError("I/O error 5")), "I/O error 5.\r\n");
}

TEST(SystemErrorMessageTest, CutsTrailingBlanksControlsAndFullStops) {
  EXPECT_EQ(SystemErrorMessage(2, "No such file or directory"), "System Error.  Code: 2.\r\nNo such file or directory");
  EXPECT_EQ(SystemErrorMessage(5, "Access is denied. \r\n"), "System Error.  Code: 5.\r\nAccess is denied");
  EXPECT_EQ(SystemErrorMessage(7, "a.b...\t"), "System Error.  Code: 7.\r\na.b");
  EXPECT_EQ(SystemErrorMessage(9, ""), "System Error.  Code: 9.\r\n");
}

}  // namespace
}  // namespace tessaline
