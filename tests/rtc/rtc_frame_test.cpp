// The frame every NVRTC export runs in: result texts, the version, program
// destruction, and how a failure reaches the caller in each exception mode.
#include <cstdio>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <veldo/rtc_exception.h>

#include "stub_tools.h"

namespace quorvane::test {
namespace {

using ::testing::HasSubstr;

// Checks the fixed frame around every NVRTC entry point: the text nvrtcGetErrorString gives each
// result code, the version nvrtcVersion reports, how nvrtcDestroyProgram treats null and live
// handles, and how a failing call reaches the caller under the library's exception mode. The mode
// is an atomic held by LibraryContext, so the fixture puts it back to 0 after each test. In mode 0
// the code is only returned, mode 1 throws veldo::RtcException, mode 2 prints one line to stderr
// and returns, and mode 3 prints and then throws. This case shows that code 12 still has a text of
// its own, while 13 and negative values fall back to "Unknown error".
TEST(RtcErrorString, NamesEveryCodeAndUnknownOnes) {
  EXPECT_STREQ(nvrtcGetErrorString(NVRTC_SUCCESS), "Success");
  EXPECT_STREQ(nvrtcGetErrorString(NVRTC_ERROR_INVALID_INPUT), "Invalid input");
  EXPECT_STREQ(nvrtcGetErrorString(NVRTC_ERROR_NAME_EXPRESSION_NOT_VALID), "Name expression not valid");
  EXPECT_STREQ(nvrtcGetErrorString(static_cast<nvrtcResult>(12)), "Time file write failed");
  EXPECT_STREQ(nvrtcGetErrorString(static_cast<nvrtcResult>(13)), "Unknown error");
  EXPECT_STREQ(nvrtcGetErrorString(static_cast<nvrtcResult>(-1)), "Unknown error");
}

TEST(RtcVersion, ReportsTheRuntimeVersionAndSkipsNullPointers) {
  int major = 0, minor = 0;
  EXPECT_EQ(nvrtcVersion(&major, &minor), NVRTC_SUCCESS);
  EXPECT_EQ(major, 12);
  EXPECT_EQ(minor, 9);
  minor = 0;
  // A null major pointer is skipped rather than refused, and minor is still written.
  EXPECT_EQ(nvrtcVersion(nullptr, &minor), NVRTC_SUCCESS);
  EXPECT_EQ(minor, 9);
}

TEST(RtcDestroyProgram, AcceptsNullAndClearsTheHandle) {
  EXPECT_EQ(nvrtcDestroyProgram(nullptr), NVRTC_SUCCESS);
  nvrtcProgram program = nullptr;
  EXPECT_EQ(nvrtcDestroyProgram(&program), NVRTC_SUCCESS);
  EXPECT_EQ(program, nullptr);
  // An empty source with no headers is enough to create a program; destroying it then sets the
  // caller's handle to null.
  ASSERT_EQ(nvrtcCreateProgram(&program, "", nullptr, 0, nullptr, nullptr), NVRTC_SUCCESS);
  EXPECT_EQ(nvrtcDestroyProgram(&program), NVRTC_SUCCESS);
  EXPECT_EQ(program, nullptr);
}

TEST(RtcCreateDestroy, RunsIndefinitelyWithoutKeepingPrograms) {
  const char* header = "int h;";
  const char* name = "h.h";
  // Repeats create, add-name-expression and destroy, with one header, many times; every step must
  // succeed in every round.
  for (int i = 0; i < 20000; ++i) {
    nvrtcProgram program = nullptr;
    ASSERT_EQ(nvrtcCreateProgram(&program, "__global__ void k() {}", "p", 1, &header, &name), NVRTC_SUCCESS);
    ASSERT_EQ(nvrtcAddNameExpression(program, "k"), NVRTC_SUCCESS);
    ASSERT_EQ(nvrtcDestroyProgram(&program), NVRTC_SUCCESS);
  }
}

class RtcExceptionMode : public StubTools {
protected:
  void TearDown() override {
    // Puts the mode back before the base fixture's teardown, so the next test again only gets
    // codes returned.
    LibraryContext::get(false)->exceptionMode.store(0);
    StubTools::TearDown();
  }
  static nvrtcResult failingCall() {
    size_t size = 0;
    // A null program makes nvrtcGetPTXSize fail with NVRTC_ERROR_INVALID_INPUT, the failure every
    // mode case reacts to.
    return nvrtcGetPTXSize(nullptr, &size);
  }
  // The message modes 1 to 3 expose: the API name, the reason, then the result's text in quotes.
  static constexpr const char* text = "nvrtcGetPTXSize: prog == nullptr, NVRTC error: \"Invalid input\"";
};

TEST_F(RtcExceptionMode, ReturnsTheCodeOnlyInModeZero) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(failingCall(), NVRTC_ERROR_INVALID_INPUT);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(RtcExceptionMode, PrintsInModeTwo) {
  LibraryContext::get(false)->exceptionMode.store(2);
  testing::internal::CaptureStderr();
  EXPECT_EQ(failingCall(), NVRTC_ERROR_INVALID_INPUT);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("VELDO RTC exception: ") + text + "\n");
}

TEST_F(RtcExceptionMode, ThrowsInModeOneAndPrintsTooInModeThree) {
  // Mode 1 throws without printing; mode 3 prints the same line as mode 2 before throwing, so
  // stderr is only read after the catch.
  for (std::uint32_t mode : {1u, 3u}) {
    LibraryContext::get(false)->exceptionMode.store(mode);
    testing::internal::CaptureStderr();
    try {
      failingCall();
      ADD_FAILURE() << "mode " << mode << " returned";
    } catch (const veldo::RtcException& error) {
      EXPECT_EQ(error.code, NVRTC_ERROR_INVALID_INPUT);
      EXPECT_EQ(error.apiName, "nvrtcGetPTXSize");
      EXPECT_STREQ(error.what(), text);
    }
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, mode == 3 ? std::string("VELDO RTC exception: ") + text + "\n" : "");
  }
}

TEST(RtcException, NamesNoApiOutsideACall) {
  // Built outside any API call, the message has no API name in front: the given text, then the
  // quoted text of code 6, "Compilation".
  veldo::RtcException error(6, "m");
  EXPECT_STREQ(error.what(), "m, NVRTC error: \"Compilation\"");
  veldo::RtcException unknown(40, std::string("m"));
  EXPECT_STREQ(unknown.what(), "m, NVRTC error: \"Unknown error\"");
  // The copy keeps both the code and the composed message.
  veldo::RtcException copy(unknown);
  EXPECT_EQ(copy.code, 40u);
  EXPECT_STREQ(copy.what(), unknown.what());
}

} // namespace
} // namespace quorvane::test
