// How many blocks of a kernel fit on one multiprocessor at once, from the
// device's register files, wave slots and shared memory against the
// kernel's resource usage. A multiprocessor is one compute unit, or one
// work-group processor (several compute units) for kernels in WGP mode.
//
// Pure 32-bit integer arithmetic over the figures below, so that the
// entry points and the launch checks answer alike without touching the
// device.
#pragma once

#include <cstdint>

#include <llvm/ADT/STLFunctionalExtras.h>
#include <quorvane/export.h>

namespace quorvane {

/// What the model reads of a device and its architecture family.
struct OccupancyDevice {
  std::uint32_t waveSize;
  std::uint32_t simdsPerComputeUnit;
  std::uint32_t maxWavesPerComputeUnit;
  std::uint32_t maxWorkgroupSize;
  std::uint32_t computeUnitCount;
  /// Shared memory of one work-group.
  std::uint32_t groupSegmentSize;
  std::uint32_t scalarRegistersPerSimd;
  /// Vector registers per SIMD times lanes.
  std::uint32_t vectorRegisterLanesPerSimd;
  std::uint32_t computeUnitsPerWgp;
};

/// What the model reads of a kernel on that device.
struct OccupancyKernel {
  std::uint32_t vgprCount;
  std::uint32_t sgprCount;
  bool wgpMode;
  /// Static shared memory.
  std::uint64_t staticSharedSize;
  std::uint32_t maxBlockSize;
};

class QUORVANE_EXPORT OccupancyModel {
public:
  OccupancyModel(const OccupancyDevice& device, const OccupancyKernel& kernel);

  /// Threads one compute unit can hold by registers and wave slots.
  std::uint32_t threadLimit() const { return threadLimit_; }
  /// Compute units one block slot spans: those of a WGP in WGP mode, else 1.
  std::uint32_t computeUnitsPerMultiprocessor() const { return multiprocessorWidth_; }

  /// Resident blocks of `wavesPerBlock` waves that each use
  /// `dynamicSharedSize` bytes of dynamic shared memory.
  std::uint32_t activeBlocks(std::uint32_t wavesPerBlock, std::uint64_t dynamicSharedSize) const;
  /// Resident blocks of `blockSize` threads.
  std::uint32_t activeBlocksOfSize(std::uint32_t blockSize, std::uint64_t dynamicSharedSize) const;

  /// Dynamic shared memory one block may use when `numBlocks` blocks share a
  /// multiprocessor; never below 0.
  std::uint64_t availableDynamicSharedSize(std::int32_t numBlocks) const;

  const OccupancyDevice& device() const { return device_; }
  const OccupancyKernel& kernel() const { return kernel_; }

private:
  OccupancyDevice device_;
  OccupancyKernel kernel_;
  std::uint32_t multiprocessorWidth_;
  std::uint32_t threadLimit_;
};

struct BlockSizeChoice {
  /// The smallest grid that fills the device at that block size; 0 when no
  /// block fits.
  int minGridSize;
  int blockSize;
};

/// Dynamic shared memory a block of the given number of threads needs.
using DynamicSharedSizeOf = llvm::function_ref<std::uint64_t(int blockSize)>;

/// The block size, up to `blockSizeLimit` threads (0: the device's maximum
/// work-group size), that keeps the most waves resident; ties go to the
/// larger block. Sizes are tried in whole waves from the largest down.
QUORVANE_EXPORT BlockSizeChoice chooseBlockSize(const OccupancyModel& model, int blockSizeLimit,
                                                DynamicSharedSizeOf dynamicSharedSizeOf);

} // namespace quorvane
