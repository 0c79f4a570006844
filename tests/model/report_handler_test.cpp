// The report hook with severity and whole text: what a library user who
// installs it sees of each kind of report, and that it comes before ErrorHandler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/ReportError.h"

namespace {

struct Seen {
  ReportSeverity Severity;
  int Code;
  std::string Text;
};
std::vector<Seen> seen;
int oldHookCalls = 0;

TEST(ReportHandler, GetsSeverityAndTheWholeText) {
  ReportHandler = [](ReportSeverity severity, int code, const std::string& text) {
    seen.push_back({severity, code, text});
  };
  ErrorHandler = [](int, const char*, int) { ++oldHookCalls; };
  struct Case {
    int Code;
    const char* Format;
    int Argument;
    ReportSeverity Severity;
    const char* Text;
  } cases[] = {
      {3, "Connected by address: %08x\n", 0x0100007f, ReportSeverity::Information, "Connected by address: 0100007f"},
      {3, "Odd VR length: %08x; attempted to fix\n", 7, ReportSeverity::Warning, "Odd VR length: 00000007; attempted to fix"},
      {3, "InterogateAAssociateRQ failed", 0, ReportSeverity::Error, "InterogateAAssociateRQ failed"},
      {1, "VR: out of memory allocating %d bytes\n", 4, ReportSeverity::Error, "VR: out of memory allocating 4 bytes"},
      {4, "No valid presentation contexts/transfer syntax found in %d candidates", 3, ReportSeverity::Error,
       "No valid presentation contexts/transfer syntax found in 3 candidates"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Format);
    seen.clear();
    EXPECT_TRUE(ReportError(c.Code, c.Format, c.Argument));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Severity, c.Severity);
    EXPECT_EQ(seen[0].Code, c.Code);
    EXPECT_EQ(seen[0].Text, c.Text);
  }
  EXPECT_EQ(oldHookCalls, 0);
  ReportHandler = nullptr;
  EXPECT_TRUE(ReportError(2, "x", 0));
  EXPECT_EQ(oldHookCalls, 1);  // without the new hook the old one takes the report
  ErrorHandler = nullptr;
}

}  // namespace
