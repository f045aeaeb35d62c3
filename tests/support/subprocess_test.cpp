// runSelf starts this very program again: under valgrind /proc/self/exe
// names the valgrind tool, which must not be what the child runs (the
// valgrind check runs this test under memcheck). A child test exists only
// in such a child, and what it asserts decides how the child ends.
#include <cstdio>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "subprocess.h"

namespace quorvane::testing {
namespace {

constexpr const char* childMark = "QUORVANE_SUBPROCESS_TEST_CHILD";

TEST(RunSelf, ChildRunsThisProgramWithTheGivenEnvironment) {
  if (const char* mark = std::getenv(childMark)) {
    std::printf("child sees %s\n", mark);
    return;
  }
  ChildResult child = runSelf("RunSelf.ChildRunsThisProgramWithTheGivenEnvironment", {{childMark, "the mark"}});
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(child.exitCode, 0) << child.output;
  EXPECT_THAT(child.output, ::testing::HasSubstr("child sees the mark"));
  EXPECT_THAT(child.output, ::testing::HasSubstr("[  PASSED  ] 1 test"));
}

/// Passes when the parent asks it to, and fails otherwise.
QUORVANE_CHILD_TEST(ChildTestChild, EndsAsTheParentAsks) {
  const char* verdict = std::getenv(childMark);
  ASSERT_NE(verdict, nullptr);
  EXPECT_STREQ(verdict, "pass");
}

TEST(ChildTest, IsNotRegisteredOutsideAChild) {
  const ::testing::UnitTest& program = *::testing::UnitTest::GetInstance();
  for (int i = 0; i < program.total_test_suite_count(); ++i)
    EXPECT_STRNE(program.GetTestSuite(i)->name(), "ChildTestChild");
}

TEST(ChildTest, RunsInTheChildAndItsFailureEndsTheChildFailed) {
  expectChildPassed(runSelf("ChildTestChild.EndsAsTheParentAsks", {{childMark, "pass"}}));
  ChildResult failed = runSelf("ChildTestChild.EndsAsTheParentAsks", {{childMark, "fail"}});
  EXPECT_TRUE(failed.exited);
  EXPECT_EQ(failed.exitCode, 1) << failed.output;
  EXPECT_THAT(failed.output, ::testing::HasSubstr("[  FAILED  ] ChildTestChild.EndsAsTheParentAsks"));
}

} // namespace
} // namespace quorvane::testing
