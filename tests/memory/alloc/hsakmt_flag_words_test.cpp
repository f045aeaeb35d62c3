// The HSAKMT flag words of every memory record the runtime builds.
#include <gtest/gtest.h>

#include "memory/hsakmt_flag_words.h"

namespace quorvane {
namespace {

using enum HostCoherence;

// flags is aggregate-initialized from three numbers, and word is the expected result for that
// flags and fixed pair.
struct DeviceWordCase {
  const char* name;
  DeviceMemoryFlags flags;
  bool fixed;
  std::uint32_t word;
};

// The rows differ in steps. fixed adds 0x8000 (0x2081 to 0xA081). A zero first flag adds 0x20000
// (0x2081 to 0x22081). The second flag adds 0x1000 (0xA081 to 0xB081).
const DeviceWordCase deviceCases[] = {
    {"CoarseGrained", {1, 0, 0}, false, 0x2081},
    {"CoarseGrainedFixed", {1, 0, 0}, true, 0xA081},
    {"HostAccessibleFixed", {1, 0, 1}, true, 0x80C1},
    {"ExecutableFixed", {1, 1, 0}, true, 0xB081},
    {"Uncached", {0, 0, 0}, false, 0x22081},
};

TEST(HsaKmtFlagWords, DeviceAllocation) {
  for (const DeviceWordCase& c : deviceCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(deviceAllocationFlagWord(c.flags, c.fixed), c.word);
  }
}

struct HostWordCase {
  const char* name;
  HostMemoryFlags flags;
  bool fixed;
  std::uint32_t allocation;
  std::uint32_t pin;
};

// In the first two rows, fixed adds 0x8000 (0x1000C1 to 0x1080C1). Each pin word differs from its
// allocation word by dropping 0x8000 and the low bit.
const HostWordCase hostCases[] = {
    {"SystemCoherentFixed", {SystemCoherent, 0, 0, 0}, true, 0x1080C1, 0x1000C0},
    {"SystemCoherentAnywhere", {SystemCoherent, 0, 0, 0}, false, 0x1000C1, 0x1000C0},
    {"Coherent", {Coherent, 0, 0, 0}, true, 0x80C1, 0xC0},
    {"CoarseGrained", {CoarseGrained, 0, 0, 0}, true, 0xA0C1, 0x20C0},
    {"Uncached", {Uncached, 0, 0, 0}, true, 0x280C1, 0x200C0},
    {"ExecutablePageable", {Coherent, 1, 1, 0}, true, 0x90C0, 0x10C0},
};

// pinFlagWord takes no fixed argument. Rows that differ only in fixed therefore expect the same
// pin word.
TEST(HsaKmtFlagWords, HostAllocationAndPinning) {
  for (const HostWordCase& c : hostCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hostAllocationFlagWord(c.flags, c.fixed), c.allocation);
    EXPECT_EQ(pinFlagWord(c.flags), c.pin);
  }
}

} // namespace
} // namespace quorvane
