// runSelf starts this very program again: under valgrind /proc/self/exe
// names the valgrind tool, which must not be what the child runs (the
// valgrind check runs this test under memcheck).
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

} // namespace
} // namespace quorvane::testing
