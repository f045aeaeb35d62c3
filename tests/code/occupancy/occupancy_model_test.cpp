// The occupancy model against hand-worked figures: resident blocks, the
// dynamic shared memory left per block, and the block-size search.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "code/occupancy_model.h"

namespace quorvane {
namespace {

/// Wave64, 4 SIMDs, 40 waves per compute unit, 60 compute units, 64 KiB of
/// shared memory, a gfx9 register file.
constexpr OccupancyDevice wave64Device{64, 4, 40, 1024, 60, 65536, 800, 16384, 1};
/// Wave32, 4 SIMDs, 64 waves per compute unit, 48 compute units in WGPs of
/// two, a gfx11 register file.
constexpr OccupancyDevice wave32Device{32, 4, 64, 1024, 48, 65536, 2048, 32768, 2};

constexpr OccupancyKernel plainKernel{32, 16, false, 0, 1024};

OccupancyKernel withStaticShared(std::uint64_t size) {
  OccupancyKernel kernel = plainKernel;
  kernel.staticSharedSize = size;
  return kernel;
}

struct ModelActiveBlocksCase {
  const char* name;
  OccupancyDevice device;
  OccupancyKernel kernel;
  std::uint32_t blockSize;
  std::uint64_t dynamicShared;
  std::uint32_t threadLimit;
  std::uint32_t blocks;
};

const ModelActiveBlocksCase modelActiveBlocksCases[] = {
    // vgprThreads 2048, sgprThreads 12800, waveThreads 2560: 32 waves.
    {"RegistersLimitTheWaves", wave64Device, plainKernel, 256, 0, 2048, 8},
    {"PartialWaveCountsAsAWave", wave64Device, plainKernel, 100, 0, 2048, 16},
    {"LargestBlock", wave64Device, plainKernel, 1024, 0, 2048, 2},
    {"WaveSlotsLimitSmallKernels", wave64Device, {8, 16, false, 0, 1024}, 64, 0, 2560, 40},
    {"ScalarRegistersLimitTheWaves", wave64Device, {8, 112, false, 0, 1024}, 64, 0, 1792, 28},
    {"StaticSharedMemoryLimitsTheBlocks", wave64Device, withStaticShared(16384), 256, 0, 2048, 4},
    {"DynamicAndStaticSharedAddUp", wave64Device, withStaticShared(16384), 256, 16384, 2048, 2},
    {"SharedMemoryBeyondTheBudgetFitsNothing", wave64Device, withStaticShared(16384), 256, 65536, 2048, 0},
    {"NoSharedMemoryNoSharedLimit", {64, 4, 40, 1024, 60, 0, 800, 16384, 1}, plainKernel, 256, 0, 2048, 8},
    {"ZeroRegisterCountsDivideAsOne", wave64Device, {0, 0, false, 0, 1024}, 64, 0, 2560, 40},
    {"TooManyRegistersFitNothing", wave64Device, {512, 16, false, 0, 1024}, 64, 0, 0, 0},
    // Two compute units per block slot: twice the waves and the budget.
    {"WgpModeSpansTwoComputeUnits", wave32Device, {32, 128, true, 0, 1024}, 256, 0, 2048, 16},
    {"WgpModeDoublesTheSharedBudget", wave32Device, {32, 128, true, 40000, 1024}, 256, 0, 2048, 3},
    {"CuModeOnAWgpDevice", wave32Device, {32, 128, false, 0, 1024}, 256, 0, 2048, 8},
};

class ModelActiveBlocks : public testing::TestWithParam<ModelActiveBlocksCase> {};

TEST_P(ModelActiveBlocks, MatchesTheWorkedFigures) {
  const ModelActiveBlocksCase& row = GetParam();
  const OccupancyModel model(row.device, row.kernel);
  EXPECT_EQ(model.threadLimit(), row.threadLimit);
  EXPECT_EQ(model.activeBlocksOfSize(row.blockSize, row.dynamicShared), row.blocks);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModelActiveBlocks, testing::ValuesIn(modelActiveBlocksCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ModelAvailableSharedCase {
  const char* name;
  OccupancyDevice device;
  OccupancyKernel kernel;
  std::int32_t numBlocks;
  std::uint64_t available;
};

const ModelAvailableSharedCase modelAvailableSharedCases[] = {
    {"OneBlockGetsTheGroupLessStatic", wave64Device, withStaticShared(1000), 1, 64536},
    {"BlocksShareTheComputeUnit", wave64Device, withStaticShared(1000), 4, 15384},
    {"MoreBlocksThanBytesLeaveNothing", wave64Device, withStaticShared(0), 65537, 0},
    {"StaticLargerThanTheShareLeavesNothing", wave64Device, withStaticShared(20000), 4, 0},
    // One block still cannot exceed the group segment in WGP mode.
    {"WgpOneBlockIsCappedByTheGroup", wave32Device, {32, 128, true, 0, 1024}, 1, 65536},
    {"WgpBlocksShareTwoComputeUnits", wave32Device, {32, 128, true, 0, 1024}, 4, 32768},
    {"NegativeCountDividesAsOne", wave64Device, withStaticShared(0), -3, 65536},
};

class ModelAvailableShared : public testing::TestWithParam<ModelAvailableSharedCase> {};

TEST_P(ModelAvailableShared, MatchesTheWorkedFigures) {
  const ModelAvailableSharedCase& row = GetParam();
  EXPECT_EQ(OccupancyModel(row.device, row.kernel).availableDynamicSharedSize(row.numBlocks), row.available);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModelAvailableShared, testing::ValuesIn(modelAvailableSharedCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ModelSearchCase {
  const char* name;
  OccupancyDevice device;
  OccupancyKernel kernel;
  int blockSizeLimit;
  /// Dynamic shared memory per thread of the block.
  std::uint64_t sharedPerThread;
  BlockSizeChoice expected;
  /// Block sizes the callback is asked about, in order.
  std::vector<int> asked;
};

const ModelSearchCase modelSearchCases[] = {
    // Every size from 16 waves to 4 keeps 32 waves resident: the largest wins.
    {"TiesKeepTheLargerBlock", wave64Device, plainKernel, 0, 0, {120, 1024},
     {1024, 960, 896, 832, 768, 704, 640, 576, 512, 448, 384, 320, 256}},
    // 1024 threads need 128 KiB: nothing fits; 512 and 256 threads keep 8
    // waves each.
    {"SkipsSizesWhoseSharedMemoryDoesNotFit", wave64Device, plainKernel, 0, 128, {60, 512},
     {1024, 960, 896, 832, 768, 704, 640, 576, 512, 448, 384, 320, 256}},
    // The limit rounds up to two waves; the reported size keeps the limit.
    {"LimitBelowAWaveMultiple", wave64Device, plainKernel, 100, 0, {960, 100}, {128}},
    {"KernelMaximumBelowOneWave", wave64Device, {32, 16, false, 0, 32}, 0, 0, {1920, 32}, {64}},
    {"NothingFitsByRegisters", wave64Device, {512, 16, false, 0, 1024}, 0, 0, {0, 0}, {}},
    {"NothingFitsBySharedMemory", wave64Device, withStaticShared(70000), 0, 0, {0, 1024},
     {1024, 960, 896, 832, 768, 704, 640, 576, 512, 448, 384, 320, 256, 192, 128, 64}},
    {"WgpModeCountsWorkGroupProcessors", wave32Device, {32, 128, true, 0, 1024}, 0, 0, {96, 1024},
     {1024, 992, 960, 928, 896, 864, 832, 800, 768, 736, 704, 672, 640, 608, 576, 544, 512, 480, 448, 416, 384,
      352, 320, 288, 256, 224, 192, 160, 128}},
};

class ModelSearch : public testing::TestWithParam<ModelSearchCase> {};

TEST_P(ModelSearch, ChoosesTheBlockSizeWithTheMostResidentWaves) {
  const ModelSearchCase& row = GetParam();
  std::vector<int> asked;
  const BlockSizeChoice choice =
      chooseBlockSize(OccupancyModel(row.device, row.kernel), row.blockSizeLimit, [&](int blockSize) {
        asked.push_back(blockSize);
        return row.sharedPerThread * static_cast<std::uint64_t>(blockSize);
      });
  EXPECT_EQ(choice.minGridSize, row.expected.minGridSize);
  EXPECT_EQ(choice.blockSize, row.expected.blockSize);
  EXPECT_EQ(asked, row.asked);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModelSearch, testing::ValuesIn(modelSearchCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quorvane
