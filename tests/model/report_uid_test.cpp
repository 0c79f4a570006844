/*
 * Checks how a report leaves the program, printed to stdout or handed to ErrorHandler, and how UID
 * stores and compares its text. Hook copies its arguments into file-level variables, which the
 * forwarding test reads back afterwards. ErrorHandler is global state: the printing tests need it
 * null, so the test that sets it also clears it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "model/ReportError.h"
#include "model/UID.h"

namespace {

int seenCode = 0;
std::string seenFormat;
int seenArgument = 0;
void Hook(int code, const char* format, int argument) {
  seenCode = code;
  seenFormat = format;
  seenArgument = argument;
}

TEST(ReportErrorTest, PrintsWithoutAHandlerAndForwardsWithOne) {
  ASSERT_EQ(ErrorHandler, nullptr);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(ReportError(1, "VR: out of memory allocating %d bytes\n", 10));
  EXPECT_FALSE(ReportError(3, "no line end", 7));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "DICOM ERROR VR: out of memory allocating 10 bytes\nDICOM ERROR no line end");

  ErrorHandler = Hook;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(ReportError(4, "refused %d", 3));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ErrorHandler = nullptr;
  EXPECT_EQ(seenCode, 4);
  EXPECT_EQ(seenFormat, "refused %d");
  EXPECT_EQ(seenArgument, 3);
}

// A report is on its way out as soon as it is made: a long-running server's
// "Connected by address" must not sit in the stdio buffer.
TEST(ReportErrorTest, ReportIsFlushedAtOnce) {
  char name[] = "/tmp/report_flush_XXXXXX";
  int file = mkstemp(name);
  ASSERT_GE(file, 0);
  // Output still buffered would otherwise land in the scratch file once descriptor 1 points there.
  std::fflush(stdout);
  int saved = dup(1);
  dup2(file, 1);
  ReportError(3, "Connected by address: %08x", 0x0100007f);
  char text[128] = {};
  // A duplicated descriptor shares its file offset, so a plain read would start after the report;
  // pread at 0 does not.
  ssize_t n = pread(file, text, sizeof text - 1, 0);  // read before any flush of ours
  std::fflush(stdout);
  // Stdout is restored before the comparison, so a failure message does not go to the scratch
  // file.
  dup2(saved, 1);
  close(saved);
  close(file);
  unlink(name);
  EXPECT_EQ(std::string(text, n > 0 ? std::size_t(n) : 0), "DICOM ERROR Connected by address: 0100007f");
}

TEST(UIDTest, TextIsZeroFilledAndAtMost64Characters) {
  UID uid("1.2.840.10008.1.1");
  EXPECT_EQ(uid.GetSize(), 17u);
  EXPECT_TRUE(uid == "1.2.840.10008.1.1");
  EXPECT_FALSE(uid == "1.2.840.10008.1.10");
  EXPECT_FALSE(uid == static_cast<const char*>(nullptr));

  uid = "1.2";
  EXPECT_EQ(uid.GetSize(), 3u);
  for (int i = 3; i < 65; ++i) EXPECT_EQ(uid.Value[i], 0) << i;  // old text cleared

  uid.Set(nullptr);
  EXPECT_TRUE(uid == "1.2");

  std::string longText(70, '9');
  UID longUid(longText.c_str());
  EXPECT_EQ(longUid.GetSize(), 64u);
  EXPECT_EQ(std::strlen(longUid.GetBuffer()), 64u);

  UID copy(longUid);
  EXPECT_TRUE(copy == longUid);
  copy = uid;
  EXPECT_EQ(copy.GetSize(), 3u);
  EXPECT_EQ(copy.Value[3], 0);
  EXPECT_EQ(copy.Value[63], 0);

  UID bytes;
  // The size stays at the ten bytes given, though the text ends at the NUL after five.
  bytes.SetBytes("1.2.3\0junk", 10);
  EXPECT_EQ(bytes.GetSize(), 10u);
  EXPECT_TRUE(bytes == "1.2.3");  // compared as text
}

}  // namespace
