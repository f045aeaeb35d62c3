/*
 * Computes a per-kernel thread limit once, from register files and wave slots. Block counts are
 * then answered against that limit and the shared-memory budget. chooseBlockSize scans candidate
 * sizes through activeBlocks and scales the best per-multiprocessor count by the device's
 * multiprocessors. The divisions that take device or kernel figures mostly go through divisor, so
 * zeros there give numbers instead of a division by zero.
 */
#include "code/occupancy_model.h"

#include <algorithm>

namespace quorvane {

namespace {

/// Zero and one divide as one, so that no figure of a malformed descriptor
/// or device record divides by zero.
std::uint32_t divisor(std::uint32_t value) { return value < 2 ? 1 : value; }
std::int32_t divisor(std::int32_t value) { return value < 2 ? 1 : value; }

/// The low 32 bits as a signed value: the model's arithmetic wraps like
/// the hardware's 32-bit registers instead of overflowing.
std::int32_t wrap32(std::int64_t value) { return static_cast<std::int32_t>(value); }

std::uint32_t ceilDivide(std::uint32_t value, std::uint32_t by) { return value / by + (value % by != 0); }

} // namespace

OccupancyModel::OccupancyModel(const OccupancyDevice& device, const OccupancyKernel& kernel)
    : device_(device), kernel_(kernel) {
  multiprocessorWidth_ = kernel.wgpMode ? divisor(device.computeUnitsPerWgp) : 1;
  const std::uint32_t wave = device.waveSize;
  const std::uint32_t threadsPerWaveRound = device.simdsPerComputeUnit * wave;
  // Registers cap the waves per SIMD, which is then scaled to threads across all SIMDs. For
  // example, 32768 lanes, 128 VGPRs, wave 64 and 4 SIMDs give 32768 / 8192 = 4 waves, times 256 =
  // 1024 threads.
  const std::uint32_t vgprThreads =
      device.vectorRegisterLanesPerSimd / divisor(kernel.vgprCount * wave) * threadsPerWaveRound;
  const std::uint32_t sgprThreads = device.scalarRegistersPerSimd / divisor(kernel.sgprCount) * threadsPerWaveRound;
  const std::uint32_t waveThreads = device.maxWavesPerComputeUnit * wave;
  // The smallest limit wins. If SGPRs and wave slots each allow 2048 threads, the 1024 from VGPRs
  // stands.
  threadLimit_ = std::min({vgprThreads, sgprThreads, waveThreads});
}

std::uint32_t OccupancyModel::activeBlocks(std::uint32_t wavesPerBlock, std::uint64_t dynamicSharedSize) const {
  const std::uint32_t wave = divisor(device_.waveSize);
  // For example, 1024 threads are 16 waves, and with width 1 and 4-wave blocks that gives 4
  // blocks.
  std::uint32_t blocks = ceilDivide(threadLimit_, wave) * multiprocessorWidth_ / divisor(wavesPerBlock);
  const std::uint64_t shared = dynamicSharedSize + kernel_.staticSharedSize;
  if (shared != 0) {
    const std::uint32_t budget = multiprocessorWidth_ * device_.groupSegmentSize;
    // The budget is compared in 64 bits before the cast, so a shared size above 32 bits gives 0
    // blocks rather than a truncated divisor. For example, a budget of 65536 with 20000 bytes per
    // block gives 3, cutting the 4 above to 3.
    const std::uint32_t sharedBlocks = budget >= shared ? budget / static_cast<std::uint32_t>(shared) : 0;
    blocks = std::min(blocks, sharedBlocks);
  }
  return blocks;
}

std::uint32_t OccupancyModel::activeBlocksOfSize(std::uint32_t blockSize, std::uint64_t dynamicSharedSize) const {
  return activeBlocks(ceilDivide(blockSize, divisor(device_.waveSize)), dynamicSharedSize);
}

std::uint64_t OccupancyModel::availableDynamicSharedSize(std::int32_t numBlocks) const {
  const std::int32_t group = wrap32(device_.groupSegmentSize);
  const std::int32_t staticSize = wrap32(static_cast<std::uint32_t>(kernel_.staticSharedSize));
  const std::int32_t shareOfBlock =
      wrap32(std::int64_t(multiprocessorWidth_) * device_.groupSegmentSize) / divisor(numBlocks);
  const std::int32_t available =
      std::max(0, std::min(wrap32(std::int64_t(group) - staticSize), wrap32(std::int64_t(shareOfBlock) - staticSize)));
  return static_cast<std::uint64_t>(available);
}

BlockSizeChoice chooseBlockSize(const OccupancyModel& model, int blockSizeLimit,
                                DynamicSharedSizeOf dynamicSharedSizeOf) {
  const OccupancyDevice& device = model.device();
  const std::uint32_t wave = divisor(device.waveSize);
  const std::uint32_t limit = blockSizeLimit == 0 ? device.maxWorkgroupSize : static_cast<std::uint32_t>(blockSizeLimit);
  // The limit is rounded up to whole waves, so 100 with wave 64 gives 128. The returned size is
  // trimmed back to 100.
  const std::uint32_t roundedLimit = ceilDivide(limit, wave) * wave;
  const std::uint32_t largest =
      std::min({model.threadLimit(), device.maxWorkgroupSize, model.kernel().maxBlockSize, roundedLimit});
  // A block smaller than one wave still takes a whole wave; a block of no
  // threads is never a candidate.
  if (largest == 0 || std::min(model.kernel().maxBlockSize, limit) == 0) return {0, 0};
  const std::uint32_t start = std::max<std::uint32_t>(largest / wave, 1);

  std::uint32_t best = 0;
  std::uint32_t bestWaves = start;
  for (std::uint32_t waves = start; waves >= 1; --waves) {
    const std::uint64_t dynamic = dynamicSharedSizeOf(static_cast<int>(waves * wave));
    const std::uint32_t resident = model.activeBlocks(waves, dynamic) * waves;
    // The test is strictly greater, so an equal count at a smaller size never replaces the larger
    // size found first.
    if (resident > best) {
      best = resident;
      bestWaves = waves;
    }
    // Once some size fits, the scan stops at or below one wave per SIMD.
    if (best > 0 && waves <= device.simdsPerComputeUnit) break;
  }

  const std::uint32_t multiprocessors = device.computeUnitCount / model.computeUnitsPerMultiprocessor();
  const std::uint32_t blockSize = std::min({bestWaves * wave, model.kernel().maxBlockSize, limit});
  // Blocks per multiprocessor times multiprocessors. For example, 16 waves resident in 4-wave
  // blocks on 60 units give 4 × 60 = 240.
  return {static_cast<int>(multiprocessors * (best / bestWaves)), static_cast<int>(blockSize)};
}

} // namespace quorvane
