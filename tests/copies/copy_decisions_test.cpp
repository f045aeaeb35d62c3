// Which engine moves a copy, and whether pageable memory is staged or pinned.
#include <gtest/gtest.h>

#include "engine/copy_decisions.h"

namespace {

using quorvane::CopyPlanDecisions;
using quorvane::CopyPlanInputs;
using quorvane::CopySideFacts;

// The first flag is true for device and pinned host memory, and the second only for device memory.
// Pageable memory has neither.
constexpr CopySideFacts device{true, true};
constexpr CopySideFacts pinnedHost{true, false};
constexpr CopySideFacts pageable{false, false};

// Builds a tightly packed copy: each pitch equals the width, and a height of 1 makes it
// one-dimensional. The addresses are fixed at 0x1000 and 0x2000, DMA queues are available, and
// every other input keeps its default.
CopyPlanInputs copy(std::uint64_t width, std::uint64_t height, CopySideFacts dst, CopySideFacts src) {
  CopyPlanInputs in;
  in.geometry.dst = 0x1000;
  in.geometry.src = 0x2000;
  in.geometry.width = width;
  in.geometry.height = height;
  in.geometry.dstPitch = width;
  in.geometry.srcPitch = width;
  in.dst = dst;
  in.src = src;
  in.hasDmaQueues = true;
  return in;
}

// Takes the inputs by value, applies `change` and returns the changed copy, so one case can alter
// a single field in place.
template <typename Change> CopyPlanInputs with(CopyPlanInputs in, Change change) {
  change(in);
  return in;
}

// The rules the cases pin down: device copies of 4 KiB use SDMA and 1 MiB copies use the kernel. A
// width of 64 over 4 rows uses the kernel, but 63 uses SDMA. A pageable source of exactly 1 MiB is
// staged, and 4 bytes more is pinned. Rows are rounded to 4 first: 1023 becomes 1024, and 1024 ×
// 1025 = 1049600 exceeds 1048576, so that case pins. Only a synchronous copy to pinned host memory
// waits.
TEST(CopyDecisions, EachBranchIsChosenByItsRule) {
  struct Case {
    const char* name;
    CopyPlanInputs in;
    bool useKernel, stageSource, stageDestination, pinSource, pinDestination, wait;
  } cases[] = {
      {"4 KiB device to device: SDMA", copy(4096, 1, device, device), false, false, false, false, false, false},
      {"4 KiB with SDMA mostly disabled: kernel",
       with(copy(4096, 1, device, device), [](auto& in) { in.sdmaMostlyDisabled = true; }), true, false, false, false,
       false, false},
      {"device without SDMA queues: kernel",
       with(copy(4096, 1, device, device), [](auto& in) { in.hasDmaQueues = false; }), true, false, false, false,
       false, false},
      {"1 MiB device to device: kernel", copy(1 << 20, 1, device, device), true, false, false, false, false, false},
      {"aligned 2D: kernel", copy(64, 4, device, device), true, false, false, false, false, false},
      {"unaligned 2D: SDMA", copy(63, 4, device, device), false, false, false, false, false, false},
      {"pageable 1 MiB source: staged", copy(1 << 20, 1, device, pageable), true, true, false, false, false, false},
      {"pageable 1 MiB + 4 source: pinned", copy((1 << 20) + 4, 1, device, pageable), true, false, false, true,
       false, false},
      {"rows rounded to 4 decide staging", copy(1023, 1025, device, pageable), true, false, false, true, false,
       false},
      {"pageable 1 B destination: staged", copy(1, 1, pageable, device), false, false, true, false, false, false},
      {"synchronous to pinned host: waits",
       with(copy(4096, 1, pinnedHost, device), [](auto& in) { in.synchronous = true; }), false, false, false, false,
       false, true},
      {"synchronous device to device: no wait",
       with(copy(4096, 1, device, device), [](auto& in) { in.synchronous = true; }), false, false, false, false, false,
       false},
      {"tiled mode 20 or more: kernel",
       with(copy(4096, 1, device, device), [](auto& in) { in.swizzleMode = 20; }), true, false, false, false, false,
       false},
      {"tiled low mode: SDMA", with(copy(4096, 1, device, device), [](auto& in) { in.swizzleMode = 5; }), false, false,
       false, false, false, false},
      {"tiled low mode past the SDMA engine's reach: kernel",
       with(copy(4096, 1, device, device),
            [](auto& in) {
              // A low tiled mode alone picks SDMA (the case above). This reach flag is what moves
              // this case to the kernel.
              in.swizzleMode = 5;
              in.tiledPastDmaReach = true;
            }),
       true, false, false, false, false, false},
      {"tiled low mode the SDMA engine has no layout for: kernel",
       with(copy(4096, 1, device, device),
            [](auto& in) {
              // Mode 12 is below 20, so the kernel choice here comes from the missing-layout flag.
              in.swizzleMode = 12;
              in.tiledWithoutDmaLayout = true;
            }),
       true, false, false, false, false, false},
  };
  // Each decision field is checked separately and carries the case name, so every case runs and
  // each mismatch names its case.
  for (const Case& c : cases) {
    const CopyPlanDecisions d = quorvane::decideCopyPlan(c.in);
    EXPECT_EQ(d.useKernel, c.useKernel) << c.name;
    EXPECT_EQ(d.stageSource, c.stageSource) << c.name;
    EXPECT_EQ(d.stageDestination, c.stageDestination) << c.name;
    EXPECT_EQ(d.pinSource, c.pinSource) << c.name;
    EXPECT_EQ(d.pinDestination, c.pinDestination) << c.name;
    EXPECT_EQ(d.waitForCompletion, c.wait) << c.name;
  }
}

} // namespace
