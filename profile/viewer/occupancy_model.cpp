// How many threads of a launch are resident at once, and what limits them:
// the registers, shared memory and wave slots of one multiprocessor, divided
// among the launch's blocks. Arithmetic is 32-bit unless noted.
#include <algorithm>
#include <optional>

#include "summary_statistics.h"

namespace quorvane::profiler {

MultiprocessorShape multiprocessorShape(const ProfileReader::Device& device, bool wgpMode) {
  // A device record without its count of compute units per WGP cannot have
  // a WGP; its multiprocessor is one compute unit.
  std::uint32_t f = wgpMode ? std::max<std::uint32_t>(device.cusPerWgp, 1) : 1;
  return {device.maxWavesPerCu * f, device.simdsPerCu * f, device.groupSegmentSize * f, device.computeUnits / f};
}

void LaunchOccupancy::merge(const LaunchOccupancy& other) {
  residentThreads.merge(other.residentThreads);
  fullMultiprocessors.merge(other.fullMultiprocessors);
  threadsPerMultiprocessor.merge(other.threadsPerMultiprocessor);
  limitingFlags |= other.limitingFlags;
  vgprLimit.merge(other.vgprLimit);
  sgprLimit.merge(other.sgprLimit);
  sharedMemoryLimit.merge(other.sharedMemoryLimit);
  waveLimit.merge(other.waveLimit);
}

LaunchOccupancy computeLaunchOccupancy(const ProfileReader::KernelLaunchStart& launch) {
  LaunchOccupancy occupancy;
  const ProfileReader::Kernel& kernel = *launch.kernel;
  const ProfileReader::Device& device = *kernel.device;
  MultiprocessorShape mp = multiprocessorShape(device, kernel.wgpMode != 0);
  std::uint32_t waveSize = device.waveSize;
  std::uint32_t maxThreadsPerMP = mp.wavesPerMP * waveSize;
  std::uint32_t blockSize = std::uint32_t(launch.blockX) * launch.blockY * launch.blockZ;
  std::uint64_t blocks = std::uint64_t(launch.gridX) * launch.gridY * launch.gridZ;
  // Without a wave size or threads in its blocks a launch has no occupancy
  // to speak of; every figure stays empty.
  if (waveSize == 0 || blockSize == 0) return occupancy;
  std::uint32_t wavesPerBlock = (waveSize + blockSize - 1) / waveSize;

  // A kernel that uses none of a resource is not limited by it: that limit
  // stays empty, as the shared-memory limit of a launch without shared
  // memory does.
  std::optional<std::uint32_t> vgprLimit, sgprLimit, sharedLimit;
  if (kernel.vgprs != 0)
    vgprLimit = blockSize * ((mp.simdsPerMP * (device.vgprsPerSimd / (kernel.vgprs * waveSize))) / wavesPerBlock);
  if (kernel.sgprs != 0) sgprLimit = blockSize * ((mp.simdsPerMP * (device.sgprsPerSimd / kernel.sgprs)) / wavesPerBlock);
  std::uint32_t shared = kernel.groupSegmentSize + launch.dynamicSharedMemory;
  if (shared != 0) sharedLimit = blockSize * (mp.ldsPerMP / shared);
  std::uint32_t waveLimit = blockSize * (mp.wavesPerMP / wavesPerBlock);
  std::uint32_t remainder = mp.wavesPerMP % wavesPerBlock;

  std::uint32_t threadsPerMP = waveLimit;
  for (const auto& limit : {vgprLimit, sgprLimit, sharedLimit})
    if (limit) threadsPerMP = std::min(threadsPerMP, *limit);

  std::uint32_t flags = 0;
  if (threadsPerMP < maxThreadsPerMP) {
    if (vgprLimit == threadsPerMP) flags |= limitedByVgprs;
    if (sgprLimit == threadsPerMP) flags |= limitedBySgprs;
    if (sharedLimit == threadsPerMP) flags |= limitedBySharedMemory;
    if (blockSize % waveSize != 0) flags |= blockNotWaveMultiple;
    if (remainder != 0) flags |= wavesNotBlockMultiple;
  }
  // When not even one block fits a multiprocessor the launch fills none;
  // the flags above already say which resource is short.
  std::uint64_t fullMultiprocessors = threadsPerMP == 0 ? 0 : std::uint64_t(blockSize) * blocks / threadsPerMP;
  if (threadsPerMP != 0 && fullMultiprocessors < mp.multiprocessors) flags |= gridBelowDevice;
  std::uint32_t residentThreads = static_cast<std::uint32_t>(
      blockSize * std::min<std::uint64_t>(blocks, std::uint64_t(threadsPerMP / blockSize) * mp.multiprocessors));

  occupancy.residentThreads = MinMax<std::uint32_t>::of(residentThreads);
  occupancy.fullMultiprocessors = MinMax<std::uint64_t>::of(fullMultiprocessors);
  occupancy.threadsPerMultiprocessor = MinMax<std::uint32_t>::of(threadsPerMP);
  occupancy.limitingFlags = flags;
  if (vgprLimit) occupancy.vgprLimit = MinMax<std::uint32_t>::of(*vgprLimit);
  if (sgprLimit) occupancy.sgprLimit = MinMax<std::uint32_t>::of(*sgprLimit);
  if (sharedLimit) occupancy.sharedMemoryLimit = MinMax<std::uint32_t>::of(*sharedLimit);
  occupancy.waveLimit = MinMax<std::uint32_t>::of(waveLimit);
  return occupancy;
}

} // namespace quorvane::profiler
