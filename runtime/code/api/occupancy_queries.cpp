/*
 * Checks the arguments of the occupancy queries and answers them from the OccupancyModel of one
 * kernel on the current context's device. Each query validates its pointers and sizes first and
 * only then builds the model through currentOccupancyModel. That function resolves `func` with the
 * kernel registry's host-stub lookup and picks the device kernel by the device's ordinal. Invalid
 * arguments throw ApiError with cudaErrorInvalidValue, which the calling frame turns into the
 * returned code.
 */
#include "code/api/occupancy_queries.h"

#include "code/host_symbol_registries.h"
#include "code/host_symbol_registry.h"
#include "context/context_use.h"
#include "context/cuda_context.h"
#include "context/device.h"
#include "foundation/api_error.h"
#include "foundation/thread_state.h"
#include "context/kernel_occupancy.h"
#include "device_api/device_lookup.h"

namespace quorvane {

namespace {

// These bounds are checked before the model is built, so a bad size fails without any lookup or
// linking on the device.
constexpr int maxBlockSize = 1024;
constexpr std::size_t maxDynamicSharedSize = 65536;

void checkBlockSize(int blockSize) {
  if (blockSize < 1 || blockSize > maxBlockSize) [[unlikely]]
    throw ApiError(cudaErrorInvalidValue, "Block size must be between 1 and 1024. Received: %i", blockSize);
}

} // namespace

OccupancyModel currentOccupancyModel(const void* func) {
  // Held for the call: the device is read through the context.
  ContextUse context = ContextUse::current(currentThreadState());
  const Device& device = *context->device;
  return occupancyModelOf(device,
                          *kernelRegistry().lookupHostStub(func)->getDeviceKernel(static_cast<int>(device.ordinal)));
}

void maxActiveBlocksPerMultiprocessor(int* numBlocks, const void* func, int blockSize, std::size_t dynamicSMemSize) {
  checkNotNull(numBlocks, "numBlocks");
  checkNotNull(func, "func");
  checkBlockSize(blockSize);
  // Only the upper bound is tested here: 65536 passes and 65537 is refused.
  if (dynamicSMemSize > maxDynamicSharedSize) [[unlikely]]
    throw ApiError(cudaErrorInvalidValue, "Dynamic smem size must be between 1 and 65536. Received: %zu",
                   dynamicSMemSize);
  const OccupancyModel model = currentOccupancyModel(func);
  *numBlocks = static_cast<int>(model.activeBlocksOfSize(static_cast<std::uint32_t>(blockSize), dynamicSMemSize));
}

void availableDynamicSMemPerBlock(std::size_t* dynamicSmemSize, const void* func, int numBlocks, int blockSize) {
  // Only zero is refused here, reported with the null-pointer wording; any other count goes on to
  // the model unchecked.
  if (numBlocks == 0) [[unlikely]]
    throw ApiError(cudaErrorInvalidValue, "`%s` is null", "numBlocks");
  checkNotNull(func, "func");
  checkBlockSize(blockSize);
  const OccupancyModel model = currentOccupancyModel(func);
  *dynamicSmemSize = model.availableDynamicSharedSize(numBlocks);
}

void maxPotentialBlockSize(int* minGridSize, int* blockSize, const void* func, int blockSizeLimit,
                           unsigned long (*blockSizeToDynamicSMemSize)(int, void*), void* userData) {
  checkNotNull(minGridSize, "minGridSize");
  checkNotNull(blockSize, "blockSize");
  checkNotNull(func, "func");
  // The entry points in this library always pass a callback, but a direct caller of this function
  // is checked too.
  checkNotNull(reinterpret_cast<const void*>(blockSizeToDynamicSMemSize), "blockSizeToDynamicSMemSize");
  if (blockSizeLimit < 0) [[unlikely]]
    throw ApiError(cudaErrorInvalidValue, "%s", "blockSizeLimit < 0");
  const OccupancyModel model = currentOccupancyModel(func);
  // The lambda binds `userData` and widens the callback's unsigned long to the 64-bit size that
  // chooseBlockSize expects; a `blockSizeLimit` of 0 is passed through unchanged.
  const BlockSizeChoice choice = chooseBlockSize(
      model, blockSizeLimit, [&](int size) -> std::uint64_t { return blockSizeToDynamicSMemSize(size, userData); });
  *minGridSize = choice.minGridSize;
  *blockSize = choice.blockSize;
}

} // namespace quorvane
