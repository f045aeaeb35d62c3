// The HSA declarations give C and C++ callers the same layouts.
#include <gtest/gtest.h>

#include "hsa/hsa.h"

// Declared extern "C" so the C++ test links to the unmangled function compiled as C.
extern "C" size_t qvHsaLayoutFromC(int item);

namespace {

TEST(HsaDeclarationsTest, CAndCppSeeTheSameLayouts) {
  // Same order as the C function's case numbers; an entry out of place compares unrelated layouts.
  const size_t cpp[] = {
      sizeof(amd_queue_t),
      offsetof(amd_queue_t, read_dispatch_id),
      sizeof(amd_signal_t),
      offsetof(amd_signal_t, end_ts),
      sizeof(hsa_kernel_dispatch_packet_t),
      offsetof(hsa_kernel_dispatch_packet_t, completion_signal),
      sizeof(hsa_amd_event_t),
      offsetof(hsa_amd_event_t, memory_error.error_reason_mask),
      sizeof(hsa_status_t),
      sizeof(hsa_agent_info_t),
  };
  for (int item = 0; item < static_cast<int>(std::size(cpp)); ++item)
    EXPECT_EQ(qvHsaLayoutFromC(item), cpp[item]) << "item " << item;
  // Two sizes are also fixed outright, so both languages cannot agree on a wrong value.
  EXPECT_EQ(sizeof(hsa_amd_event_t), 32u);
  EXPECT_EQ(sizeof(hsa_status_t), 4u);
}

}  // namespace
