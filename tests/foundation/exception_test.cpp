/*
 * Checks the text and code carried by the library's exception types: the base Exception's what,
 * message and context, and how copies, moves and self-assignment treat them; ApiError's
 * printf-style formatting and its code; and the helpers that turn an errno value, an HSAKMT status
 * or an HSA status into a thrown ApiError. Each test builds its objects locally and inspects them
 * directly or through a catch.
 */
#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "foundation/api_error.h"
#include "foundation/os_error.h"
#include "foundation/platform_status.h"

namespace {

using quorvane::ApiError;
using veldo::Exception;

TEST(Exception, WhatWithoutContextIsTheMessageItself) {
  Exception e("x");
  const char* first = e.what();
  EXPECT_STREQ(first, "x");
  // A repeated what returns the same pointer; without a context message returns that very pointer
  // too, so no joined copy exists.
  EXPECT_EQ(e.what(), first);
  EXPECT_EQ(e.message(), first);
}

TEST(Exception, WhatJoinsContextAndMessageOnce) {
  Exception e("bad");
  e.setContext("cudaMalloc");
  const char* first = e.what();
  EXPECT_STREQ(first, "cudaMalloc: bad");
  // The joined text is built once, and later calls return the same buffer.
  EXPECT_EQ(e.what(), first);
}

TEST(Exception, ChangingTheContextRebuildsTheJoinedText) {
  Exception e("bad");
  e.setContext("cudaA");
  EXPECT_STREQ(e.what(), "cudaA: bad");
  e.setContext("cudaB");
  EXPECT_STREQ(e.what(), "cudaB: bad");
}

TEST(Exception, DefaultConstructedIsUsable) {
  Exception e;
  EXPECT_STREQ(e.what(), "");
  Exception copy(e);
  Exception assigned("y");
  assigned = e;
  EXPECT_STREQ(copy.what(), "");
  EXPECT_STREQ(assigned.what(), "");
  e.setContext("cuInit");
  // Even with an empty message, the context and the separator are joined.
  EXPECT_STREQ(e.what(), "cuInit: ");
}

TEST(Exception, CopiesAreDeepAndShareTheContext) {
  Exception e("m");
  e.setContext("cudaFree");
  e.what();
  Exception copy(e);
  // A copy owns its own joined text at a different address, yet its context compares equal to the
  // source's.
  EXPECT_NE(copy.what(), e.what());
  EXPECT_STREQ(copy.what(), "cudaFree: m");
  EXPECT_EQ(copy.context(), e.context());

  Exception moved(std::move(copy));
  EXPECT_STREQ(moved.what(), "cudaFree: m");
  EXPECT_STREQ(copy.what(), "cudaFree: m") << "move construction copies; the source keeps its text";
}

TEST(Exception, SelfAssignmentKeepsTheText) {
  Exception e("kept");
  e.setContext("cudaMemcpy");
  e.what();
  Exception& alias = e;
  e = alias;
  EXPECT_STREQ(e.message(), "kept");
  EXPECT_STREQ(e.what(), "cudaMemcpy: kept");
  e = std::move(alias);
  EXPECT_STREQ(e.what(), "cudaMemcpy: kept");
}

TEST(Exception, MoveAssignmentTakesTheTexts) {
  Exception source("m");
  Exception target("old");
  target = std::move(source);
  EXPECT_STREQ(target.what(), "m");
  // Move assignment, unlike move construction, leaves the source empty.
  EXPECT_STREQ(source.what(), "");
}

TEST(ErrorCodeException, FormatsAndKeepsTheCode) {
  ApiError e(cudaErrorInvalidDevice, "Device ID %i is out of range (%lu devices)", 7, 2ul);
  EXPECT_EQ(e.code, cudaErrorInvalidDevice);
  EXPECT_STREQ(e.what(), "Device ID 7 is out of range (2 devices)");
}

TEST(ErrorCodeException, ASingleTextIsNeverFormatted) {
  // With no arguments after it the text is taken literally, so %s stays.
  ApiError e(cudaErrorUnknown, "100%s sure");
  EXPECT_STREQ(e.what(), "100%s sure");
}

TEST(ErrorCodeException, LongFormattedMessagesAreComplete) {
  // Lengths just under 1024, at 1024 and far past it must all come through whole.
  for (std::size_t length : {1023u, 1024u, 5000u}) {
    std::string text(length, 'a');
    ApiError e(cudaErrorUnknown, "%s", text.c_str());
    EXPECT_EQ(std::string(e.what()), text) << length;
  }
}

TEST(ErrorCodeException, CatchableAsTheBaseAndStd) {
  try {
    throw ApiError(cudaErrorNotSupported, "n");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "n");
    // The dynamic type survives the catch by std::exception, so the code is still reachable.
    EXPECT_EQ(dynamic_cast<const ApiError&>(e).code, cudaErrorNotSupported);
  }
}

TEST(OsError, ErrorNumberZeroIsSuccess) {
  // Error number 0 means success and throws nothing.
  EXPECT_NO_THROW(quorvane::checkErrorNumber(0, cudaErrorOperatingSystem, "pipe2"));
}

TEST(OsError, ErrorNumbersAndErrnoNameTheSystemError) {
  try {
    quorvane::checkErrorNumber(ENOENT, cudaErrorOperatingSystem, "open");
    FAIL();
  } catch (const ApiError& e) {
    EXPECT_EQ(e.code, cudaErrorOperatingSystem);
    // The text is the given text, a colon and a space, then strerror of the number.
    EXPECT_EQ(std::string(e.what()), std::string("open: ") + std::strerror(ENOENT));
  }
  // throwErrno takes its number from errno, set just before the call.
  errno = EACCES;
  try {
    quorvane::throwErrno(cudaErrorInitializationError, "Error accessing /x");
  } catch (const ApiError& e) {
    EXPECT_EQ(e.code, cudaErrorInitializationError);
    EXPECT_EQ(std::string(e.what()), std::string("Error accessing /x: ") + std::strerror(EACCES));
  }
}

TEST(PlatformStatus, HsaKmtFailuresAppendTheStatusText) {
  struct Case {
    HSAKMT_STATUS status;
    const char* text;
  };
  // The last two entries are raw values the function has no text for; both get one fallback text.
  const Case cases[] = {
      {HSAKMT_STATUS_ERROR, "General error"},
      {HSAKMT_STATUS_NO_MEMORY, "No memory available"},
      {HSAKMT_STATUS_HSAMMU_UNAVAILABLE,
       "ATS/PRI 1.1 not available (IOMMU driver not installed or not-available)"},
      {HSAKMT_STATUS_MEMORY_ALIGNMENT, "Memory parameter not aligned"},
      {static_cast<HSAKMT_STATUS>(8), "Unknown HSAKMT status"},
      {static_cast<HSAKMT_STATUS>(38), "Unknown HSAKMT status"},
  };
  for (const Case& c : cases) {
    try {
      quorvane::checkHsaKmt(c.status, cudaErrorMemoryAllocation, "Could not map");
      ADD_FAILURE() << c.status;
    } catch (const ApiError& e) {
      EXPECT_EQ(e.code, cudaErrorMemoryAllocation);
      // The status text follows the given text on a new line, after an HSAKMT Status label.
      EXPECT_EQ(std::string(e.what()), std::string("Could not map\nHSAKMT Status: ") + c.text);
    }
  }
  EXPECT_NO_THROW(quorvane::checkHsaKmt(HSAKMT_STATUS_SUCCESS, cudaErrorUnknown, "ok"));
}

TEST(PlatformStatus, HsaFailureWithoutStatusText) {
  try {
    // A status with no known text gets the fallback after the HSA Status label.
    quorvane::checkHsa(static_cast<hsa_status_t>(0x7777), cudaErrorInitializationError,
                       "Could not iterate HSA agents");
    FAIL();
  } catch (const ApiError& e) {
    EXPECT_EQ(e.code, cudaErrorInitializationError);
    EXPECT_STREQ(e.what(), "Could not iterate HSA agents\nHSA Status: Unknown HSA status");
  }
  EXPECT_NO_THROW(quorvane::checkHsa(HSA_STATUS_SUCCESS, cudaErrorUnknown, "ok"));
}

} // namespace
