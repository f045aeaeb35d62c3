// With a compute-capability map, NVIDIA architectures and the supported
// list follow the map.
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "stub_tools.h"

namespace quorvane::test {
namespace {

using ::testing::ElementsAre;

// With the compute-capability map this fixture runs under, checks both directions of the map. An
// sm_86 given with -arch reaches the driver as gfx1030. The supported architectures listed are
// exactly the mapped capabilities, 86 and then 90.
class RtcMappedArchitectures : public StubTools {};

TEST_F(RtcMappedArchitectures, MapsSmNumbersAndListsTheMappedCapabilities) {
  ProgramGuard guard;
  ASSERT_EQ(compile(guard.program, "", {"-arch=sm_86"}), NVRTC_SUCCESS);
  std::vector<std::string> all = arguments();
  auto at = std::find(all.begin(), all.end(), "-arch");
  ASSERT_NE(at, all.end());
  EXPECT_EQ(*(at + 1), "gfx1030");
  int count = 0;
  ASSERT_EQ(nvrtcGetNumSupportedArchs(&count), NVRTC_SUCCESS);
  std::vector<int> archs(static_cast<std::size_t>(count));
  ASSERT_EQ(nvrtcGetSupportedArchs(archs.data()), NVRTC_SUCCESS);
  EXPECT_THAT(archs, ElementsAre(86, 90));
}

} // namespace
} // namespace quorvane::test
