// The viewer's arithmetic: unit prefixes and shares, markup, the occupancy
// model against hand-computed cases, and how statistics records are made
// and merged.
#include <cstdarg>
#include <string>

#include <gtest/gtest.h>

#include "kernel_filter.h"
#include "markup_printer.h"
#include "subprogram.h"
#include "summary_statistics.h"
#include "summary_texts.h"
#include "text_format.h"

namespace quorvane::profiler {
namespace {

// Strips markup without adding colours, so the expectations are plain text.
std::string plain(const std::string& text) { return MarkupPrinter::translate(text, false); }

// Only with si is a value scaled to the largest prefix not above it. 1536 with kilo1024 gives
// 1536/1024 = 1.50 ki, and 2100 at exponent 6 is 2.1e9, giving 2.10 G. Zero prints without
// decimals. T is the largest prefix, so 5e18 stays 5000000.00 T. p is the smallest, so 1e-18 is
// 0.000001 p and rounds to 0.00 p.
TEST(ViewerText, QuantitiesTakeTheirPrefixes) {
  struct Case {
    bool si;
    std::uint64_t value;
    int exponent;
    bool kilo1024;
    const char* expected;
  } cases[] = {
      {false, 1536, 0, true, "1536 "},
      {true, 1536, 0, true, "1.50 ki"},
      {false, 2100, 6, false, "2100 M"},
      {true, 2100, 6, false, "2.10 G"},
      {true, 1500, -9, false, "1.50 \u00b5"},
      {false, 1500, -9, false, "1500 n"},
      {true, 0, -9, false, "0 "},
      {true, 999, 0, false, "999.00 "},
      {true, 5000000000000000000ull, 0, false, "5000000.00 T"},
      {true, 1, -12, false, "1.00 p"},
      {true, 1, -18, false, "0.00 p"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plain(formatQuantity(c.si, c.value, c.exponent, c.kilo1024)), c.expected) << c.value << " " << c.exponent;
}

// Each share is the value divided by a reference: 5000000 of 10000000000 is 0.05%. A zero
// reference is skipped, so 50 of 200 gives 25.00% alone, and a zero reference on its own prints no
// share at all. A non-empty label follows its reference, and several shares are joined by "; ".
TEST(ViewerText, SharesOfNonZeroReferences) {
  ShareReference profile{10000000000ull, ""};
  EXPECT_EQ(plain(formatQuantityWithShares(false, "s", 5000000, &profile, 1, -9, false)),
            "5000000 ns (0.05% of 10000000000 ns)");
  ShareReference two[] = {{0, "skipped"}, {200, "resident"}};
  EXPECT_EQ(plain(formatQuantityWithShares(false, "threads", 50, two, 2, 0, false)),
            "50 threads (25.00% of 200 threads resident)");
  ShareReference none{0, "x"};
  EXPECT_EQ(plain(formatQuantityWithShares(false, "", 7, &none, 1, 0, false)), "7");
  ShareReference both[] = {{100, "a"}, {1000, ""}};
  EXPECT_EQ(plain(formatQuantityWithShares(true, "B", 50, both, 2, 0, true)),
            "50.00 B (50.00% of 100.00 B a; 5.00% of 1000.00 B)");
}

TEST(ViewerText, DeviceLabelsAndDemangling) {
  // With bit 0x100 set the label is the plain number in the low bits; without it, "(CU mode)" is
  // added.
  EXPECT_EQ(deviceLabel(0x103), "3");
  EXPECT_EQ(deviceLabel(0x003), "3 (CU mode)");
  EXPECT_EQ(deviceLabel(0x100), "0");
  EXPECT_EQ(deviceLabel(0), "0 (CU mode)");
  // Mangled names are demangled and other names pass through unchanged; displaySymbolName with
  // false keeps the mangled name.
  EXPECT_EQ(demangleSymbol("_Z6vecAddPfS_S_i"), "vecAdd(float*, float*, float*, int)");
  EXPECT_EQ(demangleSymbol("plain_name"), "plain_name");
  EXPECT_EQ(displaySymbolName(false, "_Z1fv"), "_Z1fv");
}

TEST(ViewerText, MarkupBecomesColoursOrNothing) {
  // With colours, each tag "\033(…)" becomes a fixed SGR sequence; without colours it becomes
  // nothing. An unknown tag such as zz vanishes in both modes, and sequences already in SGR form
  // survive only with colours.
  std::string text = "\033(h)Head\033[m \033(f1)x\033[m \033(v)v\033[m \033(zz)u\033[1;2mw\033\033q";
  EXPECT_EQ(MarkupPrinter::translate(text, false), "Head x v uw\033q");
  EXPECT_EQ(MarkupPrinter::translate(text, true),
            "\033[33;1mHead\033[m \033[35;1mx\033[m \033[1mv\033[m u\033[1;2mw\033q");
  // A tag or sequence cut off by the end of the text is dropped, not printed in part.
  EXPECT_EQ(MarkupPrinter::translate("cut \033(h", true), "cut ");
  EXPECT_EQ(MarkupPrinter::translate("cut \033[1", false), "cut ");
}

TEST(ViewerText, LongFormatResultsAreWhole) {
  // Lengths from just under 4096 to far beyond check that the result is never cut short at any
  // size.
  for (std::size_t length : {4094u, 4095u, 4096u, 100000u}) {
    std::string long_(length, 'x');
    EXPECT_EQ(formatString("%s", long_.c_str()), long_);
  }
}

TEST(ViewerText, PatternsJoinAsAlternativesAndInvalidOnesAreNamed) {
  EXPECT_EQ(joinPatterns({"a", "b"}), "(a)|(b)");
  try {
    // The invalid pattern is named in the message even though a valid pattern comes before it.
    joinPatterns({"fine", "("});
    ADD_FAILURE() << "a lone parenthesis is no pattern";
  } catch (const Exception& error) {
    EXPECT_EQ(std::string(error.what()).rfind("Invalid regex: (: ", 0), 0u) << error.what();
  }
  // build takes include patterns, exclude patterns and whether to demangle before matching. A name
  // passes when it matches an include (or no includes are given) and matches no exclude, so
  // "foobar_kernel" matches both and is rejected.
  KernelFilter filter;
  filter.build({"foo"}, {"foobar"}, false);
  EXPECT_TRUE(filter.matches("foo_kernel"));
  EXPECT_FALSE(filter.matches("foobar_kernel"));
  EXPECT_FALSE(filter.matches("other"));
  filter.build({}, {"bar"}, false);
  EXPECT_TRUE(filter.matches("other"));
  filter.build({"^scale\\("}, {}, false);
  EXPECT_FALSE(filter.matches("_Z5scalePf"));
  // With demangling, "_Z5scalePf" is matched as "scale(float*)".
  filter.build({"^scale\\("}, {}, true);
  EXPECT_TRUE(filter.matches("_Z5scalePf"));
}

// Figures of a wave64 device; gfx1100 below changes only the fields that differ.
ProfileReader::Device gfx90a() {
  ProfileReader::Device device;
  device.waveSize = 64;
  device.simdsPerCu = 4;
  device.cusPerWgp = 1;
  device.computeUnits = 104;
  device.vgprsPerSimd = 32768;
  device.sgprsPerSimd = 800;
  device.maxWavesPerCu = 32;
  device.maxWorkgroupSize = 1024;
  device.groupSegmentSize = 65536;
  return device;
}

ProfileReader::Device gfx1100() {
  ProfileReader::Device device = gfx90a();
  device.waveSize = 32;
  device.simdsPerCu = 2;
  device.cusPerWgp = 2;
  device.computeUnits = 96;
  device.sgprsPerSimd = 2048;
  return device;
}

// The inputs of one launch with a one-dimensional block and grid, followed by the expected
// figures; the grid counts blocks.
struct OccupancyCase {
  const char* name;
  ProfileReader::Device device;
  std::uint8_t wgpMode;
  std::uint16_t vgprs, sgprs;
  std::uint32_t groupSegment, dynamicShared;
  std::uint16_t block;
  std::uint32_t grid;
  // Expected, worked out by hand from the model.
  std::uint32_t vgprLimit, sgprLimit, sharedLimit, waveLimit, threadsPerMP;
  std::uint64_t fullMPs;
  std::uint32_t resident, flags;
};

// The expected value for a limit that does not apply, such as the shared-memory limit of a kernel
// that uses none.
constexpr std::uint32_t none = 0xFFFFFFFF;

// Wave64Unlimited: 800 SGPRs per SIMD / 24 = 33 waves, × 4 SIMDs × 64 lanes = 8448 threads. VGPRs
// give 32768 / (32 × 64) = 16 waves × 4 × 64 = 4096. 32 waves × 64 = 2048 is the least, so a
// multiprocessor holds 2048 threads. 1024 × 256 threads fill 128 multiprocessors, but only 104
// exist: 104 × 2048 = 212992. Wave32WgpMode pairs the 96 CUs into 48: 48 × 2048 = 98304.
const OccupancyCase occupancyCases[] = {
    {"Wave64Unlimited", gfx90a(), 0, 32, 24, 0, 0, 256, 1024, 4096, 8448, none, 2048, 2048, 128, 212992, 0},
    {"Wave64VgprsAndBlockShape", gfx90a(), 0, 128, 48, 4096, 1024, 96, 8, 768, 3072, 1152, 1536, 768, 1, 768, 0x29},
    {"Wave64Sgprs", gfx90a(), 0, 8, 128, 0, 0, 64, 100000, 16384, 1536, none, 2048, 1536, 4166, 159744, 0x2},
    {"Wave32WgpMode", gfx1100(), 1, 64, 32, 0, 0, 128, 4096, 2048, 8192, none, 2048, 2048, 256, 98304, 0},
    {"Wave32SharedMemoryAndWaveRemainder", gfx1100(), 0, 32, 16, 16384, 0, 96, 10, 2016, 8160, 384, 960, 384, 2, 960,
     0x34},
    // No block fits: the multiprocessors it fills are none, not a quotient
    // by zero.
    {"NoBlockFits", gfx90a(), 0, 1024, 24, 0, 0, 256, 4, 0, 8448, none, 2048, 0, 0, 0, 0x1},
    // A kernel without VGPRs is not limited by them.
    {"NoVgprsUsed", gfx90a(), 0, 0, 24, 0, 0, 256, 1024, none, 8448, none, 2048, 2048, 128, 212992, 0},
};

class OccupancyModel : public ::testing::TestWithParam<OccupancyCase> {};

// Builds the kernel and the launch from the case, pointing the kernel at the case's device and the
// launch at the kernel, then compares each figure's minimum.
TEST_P(OccupancyModel, MatchesTheHandComputedFigures) {
  const OccupancyCase& c = GetParam();
  ProfileReader::Kernel kernel;
  kernel.vgprs = c.vgprs;
  kernel.sgprs = c.sgprs;
  kernel.groupSegmentSize = c.groupSegment;
  kernel.wgpMode = c.wgpMode;
  kernel.device = &c.device;
  ProfileReader::KernelLaunchStart launch;
  launch.blockX = c.block;
  launch.blockY = launch.blockZ = 1;
  launch.gridX = c.grid;
  launch.gridY = launch.gridZ = 1;
  launch.dynamicSharedMemory = c.dynamicShared;
  launch.kernel = &kernel;
  LaunchOccupancy o = computeLaunchOccupancy(launch);
  EXPECT_EQ(o.vgprLimit.min, c.vgprLimit);
  EXPECT_EQ(o.sgprLimit.min, c.sgprLimit);
  EXPECT_EQ(o.sharedMemoryLimit.min, c.sharedLimit);
  EXPECT_EQ(o.waveLimit.min, c.waveLimit);
  EXPECT_EQ(o.threadsPerMultiprocessor.min, c.threadsPerMP);
  EXPECT_EQ(o.fullMultiprocessors.min, c.fullMPs);
  EXPECT_EQ(o.residentThreads.min, c.resident);
  EXPECT_EQ(o.limitingFlags, c.flags);
  EXPECT_EQ(o.residentThreads.max, c.resident) << "one launch: minimum and maximum agree";
}

INSTANTIATE_TEST_SUITE_P(Cases, OccupancyModel, ::testing::ValuesIn(occupancyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A block of zero threads yields no per-multiprocessor figure. Wave size 0 yields no wave limit,
// no resident count and no limiting flag. Changing device after the kernel points at it still
// takes effect, because the kernel holds its address.
TEST(OccupancyModel, LaunchWithoutWaveSizeOrThreadsHasNoFigures) {
  ProfileReader::Device device = gfx90a();
  ProfileReader::Kernel kernel;
  kernel.vgprs = kernel.sgprs = 8;
  kernel.device = &device;
  ProfileReader::KernelLaunchStart launch;
  launch.blockX = 0;
  launch.blockY = launch.blockZ = launch.gridX = launch.gridY = launch.gridZ = 1;
  launch.kernel = &kernel;
  EXPECT_TRUE(computeLaunchOccupancy(launch).threadsPerMultiprocessor.empty());
  launch.blockX = 64;
  device.waveSize = 0;
  LaunchOccupancy o = computeLaunchOccupancy(launch);
  EXPECT_TRUE(o.residentThreads.empty());
  EXPECT_TRUE(o.waveLimit.empty());
  EXPECT_EQ(o.limitingFlags, 0u);
}

// Merging into a default record sums the counts and totals and keeps the least minimum and the
// largest maximum: 3 and 5 give min 3, max 5, total 8.
TEST(SummaryStatistics, LaunchesMergeCountsExtremesAndTotals) {
  LaunchStatistics a, b, merged;
  a.count = b.count = 1;
  a.time = MinMaxTotal<std::uint64_t>::of(3);
  b.time = MinMaxTotal<std::uint64_t>::of(5);
  merged.merge(a);
  merged.merge(b);
  EXPECT_EQ(merged.count, 2u);
  EXPECT_EQ(merged.time.min, 3u);
  EXPECT_EQ(merged.time.max, 5u);
  EXPECT_EQ(merged.time.total, 8u);
  LaunchStatistics empty;
  merged.merge(empty);
  EXPECT_EQ(merged.time.min, 3u) << "an empty record merges as an identity";
  EXPECT_TRUE(merged.occupancy.sharedMemoryLimit.empty());
}

// Builds a reader memory operation with implementation 1 and source 4 fixed; the caller chooses
// the kind, flags, size and times.
ProfileReader::MemOp memOp(std::uint8_t kind, std::uint8_t flags, std::uint64_t size, std::uint64_t hostStart,
                           std::uint64_t timestamp, std::uint64_t deviceStart, std::uint64_t deviceEnd) {
  ProfileReader::MemOp op;
  op.kind = kind;
  op.implementation = 1;
  op.flags = flags;
  op.size = size;
  op.hostStart = hostStart;
  op.timestamp = timestamp;
  op.deviceStart = deviceStart;
  op.deviceEnd = deviceEnd;
  op.sourceId = 4;
  return op;
}

TEST(SummaryStatistics, MemOpsCountTheirShapeTimesAndRates) {
  using MemOp = ProfileReader::MemOp;
  // Host time is 1100 − 100 = 1000 ns and device time 2200 − 200 = 2000 ns. The rate is 4000 × 1e9
  // / 2000 = 2000000000. Kind 0 counts as a copy, the 2 in the flags as 2D and implementation 1 as
  // DMA.
  MemOpStatistics copy = makeMemOpStatistics(memOp(0, 2 | MemOp::sourceIsDevice | MemOp::viaPinned, 4000, 100, 1100, 200, 2200));
  EXPECT_EQ(copy.time.total, 2000u) << "the longer of host and device time";
  EXPECT_EQ(copy.rate.min, 2000000000u);
  EXPECT_EQ(copy.deviceToHost, 1u);
  EXPECT_EQ(copy.twoD, 1u);
  EXPECT_EQ(copy.viaPinned, 1u);
  EXPECT_EQ(copy.implDma, 1u);
  EXPECT_TRUE(copy.fillWidths.empty());

  // Kind 1 counts as a fill and the 3 in the flags as 3D; with every time at 0 it has no duration.
  MemOpStatistics fill = makeMemOpStatistics(memOp(1, 3 | MemOp::destinationIsDevice, 10, 0, 50, 0, 0));
  EXPECT_EQ(fill.fillsToDevice, 1u);
  EXPECT_EQ(fill.threeD, 1u);
  EXPECT_EQ(fill.time.total, 0u);
  EXPECT_TRUE(fill.rate.empty()) << "no time, no rate";
  EXPECT_EQ(fill.fillWidths.at(4), 1u);

  copy.merge(fill);
  EXPECT_EQ(copy.count, 2u);
  EXPECT_EQ(copy.rate.min, 2000000000u) << "the fill without a rate changes no extreme";
  EXPECT_EQ(copy.rate.max, 2000000000u);
  EXPECT_EQ(copy.size.total, 4010u);

  std::uint64_t rate = 0;
  // A zero duration gives no rate, and the call returns false.
  EXPECT_FALSE(memOpRate(5, 0, rate));
  EXPECT_TRUE(memOpRate(~0ull, 1, rate));
  EXPECT_EQ(rate, ~0ull) << "a quotient beyond 64 bits is held at the largest value";
}

TEST(SummaryStatistics, KeysReadAsTheirShape) {
  using MemOp = ProfileReader::MemOp;
  ProfileReader::MemOp copy = memOp(0, 2 | MemOp::destinationIsDevice, 1, 0, 0, 0, 0);
  ProfileReader::MemOp fill = memOp(1, 1 | MemOp::destinationIsDevice, 1, 0, 0, 0, 0);
  fill.destinationId = 1;
  // The shape reads as "<n>D" followed by the direction; a fill is placed "on" its destination
  // device, whose id comes from destinationId.
  EXPECT_EQ(plain(describeMemOpParameters(memOpParameters(copy))), "2D host to device 0");
  EXPECT_EQ(plain(describeMemOpParameters(memOpParameters(fill))), "1D on device 1");
  EXPECT_EQ(plain(describeMemOpSizeParameters({memOpParameters(copy), 1536}, true)), "2D host to device 0 of 1.50 kiB");
  // Printed as grid, block and shared bytes, though the fields are given here as shared bytes,
  // grid and block.
  EXPECT_EQ(plain(formatLaunchParameters({1024, 40, 256}, false)), "<<<40, 256, 1024 B>>>");
  EXPECT_LT((MemOpParameters{1, 0, -2}), (MemOpParameters{1, 0, -1})) << "signed order";
}

} // namespace
} // namespace quorvane::profiler
