// A driver session on a chosen simulated topology.
#pragma once

#include "hsakmt/hsakmt.h"

#include <gtest/gtest.h>
#include <qvsim/control.h>

#include <string>

namespace qvsim::test {

class KfdTest : public ::testing::Test {
 protected:
  virtual const char* topology() const { return "gpu name=gfx90a"; }

  void SetUp() override {
    qvsimClearFailures();
    ASSERT_EQ(qvsimLoadTopology(topology()), 0) << qvsimLastError();
    ASSERT_EQ(hsaKmtOpenKFD(), HSAKMT_STATUS_SUCCESS);
    ASSERT_EQ(hsaKmtAcquireSystemProperties(&system), HSAKMT_STATUS_SUCCESS);
  }

  void TearDown() override {
    qvsimClearFailures();
    EXPECT_EQ(hsaKmtCloseKFD(), HSAKMT_STATUS_SUCCESS);
  }

  static HsaMemFlags flags(uint32_t value) {
    HsaMemFlags result;
    result.Value = value;
    return result;
  }

  static HsaMemMapFlags mapFlags(uint32_t value) {
    HsaMemMapFlags result;
    result.Value = value;
    return result;
  }

  HsaSystemProperties system{};
};

// HSAKMT records are packed to 4 bytes: compare their 64-bit and pointer
// fields by value (unary +), never by reference.

/// HSAKMT memory-flag words the runtime uses.
constexpr uint32_t deviceMemoryFlags = 0x81 | 0x2000;          // non-paged, no substitute, coarse grain
constexpr uint32_t fixedDeviceMemoryFlags = deviceMemoryFlags | 0x8000;
constexpr uint32_t hostVisibleProbeFlags = 0xC1;               // non-paged, host access, no substitute
constexpr uint32_t fixedHostMemoryFlags = 0xC1 | 0x100000 | 0x8000;

}  // namespace qvsim::test
