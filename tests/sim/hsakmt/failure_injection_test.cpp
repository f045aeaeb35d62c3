// Failure injection, trap-handler records and the debug trap.
#include "kfd_fixture.h"

#include <cstdlib>

namespace qvsim::test {
namespace {

class FailureInjectionTest : public KfdTest {};

TEST_F(FailureInjectionTest, NthCallFailsOnceAndOnlyThatFunction) {
  // Count 2 makes only the second hsaKmtGetVersion call after injection fail.
  qvsimInjectFailure("hsaKmtGetVersion", 2, HSAKMT_STATUS_NO_MEMORY);
  HsaVersionInfo version{};
  HsaNodeProperties properties{};
  EXPECT_EQ(hsaKmtGetVersion(&version), HSAKMT_STATUS_SUCCESS);
  // Calls to other entry points do not advance this rule's count.
  EXPECT_EQ(hsaKmtGetNodeProperties(1, &properties), HSAKMT_STATUS_SUCCESS);
  EXPECT_EQ(hsaKmtGetVersion(&version), HSAKMT_STATUS_NO_MEMORY);
  // The rule has fired and is spent, so this call succeeds and fills its output again.
  EXPECT_EQ(hsaKmtGetVersion(&version), HSAKMT_STATUS_SUCCESS);
  EXPECT_EQ(version.KernelInterfaceMajorVersion, 1u);
}

TEST_F(FailureInjectionTest, EveryCallFailsUntilCleared) {
  // Count 0 fails every call until the rules are cleared.
  qvsimInjectFailure("hsaKmtAllocMemory", 0, HSAKMT_STATUS_OUT_OF_RESOURCES);
  void* memory = nullptr;
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(hsaKmtAllocMemory(0, 4096, flags(0xC1), &memory), HSAKMT_STATUS_OUT_OF_RESOURCES);
  qvsimClearFailures();
  ASSERT_EQ(hsaKmtAllocMemory(0, 4096, flags(0xC1), &memory), HSAKMT_STATUS_SUCCESS);
  EXPECT_EQ(hsaKmtFreeMemory(memory, 4096), HSAKMT_STATUS_SUCCESS);
}

TEST_F(FailureInjectionTest, RulesCountFromTheirInjection) {
  HsaVersionInfo version{};
  qvsimInjectFailure("hsaKmtGetVersion", 5, HSAKMT_STATUS_ERROR);  // keeps calls counted
  for (int i = 0; i < 3; ++i) hsaKmtGetVersion(&version);
  // Each rule counts its own calls. The first rule has seen three, so the next call is its fourth
  // and hits this new rule; the call after that is its fifth and returns HSAKMT_STATUS_ERROR.
  qvsimInjectFailure("hsaKmtGetVersion", 1, HSAKMT_STATUS_INVALID_HANDLE);
  EXPECT_EQ(hsaKmtGetVersion(&version), HSAKMT_STATUS_INVALID_HANDLE);
  EXPECT_EQ(hsaKmtGetVersion(&version), HSAKMT_STATUS_ERROR);
}

TEST(FailureInjectionEnvironmentTest, RulesCountFromProcessStart) {
  // A fresh process (the threadsafe style re-executes this program) reads
  // QVSIM_FAIL at its first entry-point call; no fixture may call in before.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Entries take the form name:count:status and are separated by commas. The malformed entry is
  // skipped while the other two still apply, each returning its raw status number.
  setenv("QVSIM_FAIL", "hsaKmtOpenKFD:2:21,malformed,hsaKmtGetVersion:1:7", 1);
  EXPECT_EXIT(
      {
        HsaVersionInfo version{};
        int first = hsaKmtOpenKFD();
        int second = hsaKmtOpenKFD();
        int versionStatus = hsaKmtGetVersion(&version);
        std::exit(first == 0 && second == 21 && versionStatus == 7 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Removed so that processes this program starts later do not inherit the rules.
  unsetenv("QVSIM_FAIL");
}

TEST_F(FailureInjectionTest, TrapHandlersAreRecordedPerGpuNode) {
  int code = 0, buffer = 0;
  // Node 0 is the CPU, which takes no trap handler.
  EXPECT_EQ(hsaKmtSetTrapHandler(0, &code, 4, &buffer, 8), HSAKMT_STATUS_INVALID_NODE_UNIT);
  ASSERT_EQ(hsaKmtSetTrapHandler(1, &code, 4, &buffer, 8), HSAKMT_STATUS_SUCCESS);
  void* recordedCode = nullptr;
  uint64_t codeSize = 0, bufferSize = 0;
  ASSERT_EQ(qvsimTrapHandler(1, &recordedCode, &codeSize, nullptr, &bufferSize), 1);
  // The record keeps the caller's code pointer, not a copy.
  EXPECT_EQ(recordedCode, &code);
  EXPECT_EQ(codeSize, 4u);
  EXPECT_EQ(bufferSize, 8u);
  // The default topology has a single GPU, so node 2 has no record. Null output pointers are
  // accepted.
  EXPECT_EQ(qvsimTrapHandler(2, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(FailureInjectionTest, DebugTrapHandsOutAFreeableBlock) {
  void* info = nullptr;
  HSAuint32 size = 0;
  ASSERT_EQ(hsaKmtDbgEnable(&info, &size), HSAKMT_STATUS_SUCCESS);
  EXPECT_NE(info, nullptr);
  EXPECT_GT(size, 0u);
  std::free(info);
  EXPECT_EQ(hsaKmtDbgDisable(), HSAKMT_STATUS_SUCCESS);
  // A second disable, with debugging no longer enabled, fails.
  EXPECT_EQ(hsaKmtDbgDisable(), HSAKMT_STATUS_ERROR);
}

}  // namespace
}  // namespace qvsim::test
