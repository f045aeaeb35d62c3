// The occupancy queries on the calling thread's current device, as the
// entry points and the launch checks ask them. Failures are exceptions.
#pragma once

#include <cstddef>
#include <cstdint>

#include <quorvane/export.h>

#include "code/occupancy_model.h"

namespace quorvane {

/// The model of kernel `func` (a host stub or a module function) on the
/// current device. The first lookup on a device links its code objects.
/// Code 1 "Kernel stub pointer has not been registered"; code 200 for a
/// kernel missing on the device.
QUORVANE_EXPORT OccupancyModel currentOccupancyModel(const void* func);

QUORVANE_EXPORT void maxActiveBlocksPerMultiprocessor(int* numBlocks, const void* func, int blockSize,
                                                      std::size_t dynamicSMemSize);

QUORVANE_EXPORT void availableDynamicSMemPerBlock(std::size_t* dynamicSmemSize, const void* func, int numBlocks,
                                                  int blockSize);

/// The block-size search; `blockSizeToDynamicSMemSize` is called with
/// `userData` for every candidate size.
QUORVANE_EXPORT void maxPotentialBlockSize(int* minGridSize, int* blockSize, const void* func, int blockSizeLimit,
                                           unsigned long (*blockSizeToDynamicSMemSize)(int, void*),
                                           void* userData);

} // namespace quorvane
