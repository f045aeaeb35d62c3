// The occupancy entry points. The three queries run in the inline frame;
// the four forms of the block-size search share one closure frame and
// report under the name of the search that all of them reach.
#include <cstddef>
#include <functional>

#include <cuda.h>
#include <cuda_runtime.h>
#include <quorvane/export.h>

#include "code/api/occupancy_queries.h"
#include "foundation/api_call.h"

namespace {

// Every form of the block-size search reports its failures under this single name, whichever entry
// point the caller used.
constexpr const char* searchName = "cudaOccupancyMaxPotentialBlockSizeVariableSMem";

// Adapter for a fixed dynamic size: `size` points at one size_t, so every candidate gets the same
// value. For example, 2048 is returned for block size 32 and for block size 1024 alike.
unsigned long constantSize(int, void* size) { return *static_cast<const std::size_t*>(size); }

// Adapter for the driver's callback: `function` points at a CUoccupancyB2DSize, and that function
// is called with the candidate block size.
unsigned long callerSize(int blockSize, void* function) {
  return (*static_cast<const CUoccupancyB2DSize*>(function))(blockSize);
}

// The closure captures every argument by reference, so it must not be kept beyond this call; the
// pointers passed as userData also point into the callers' parameters.
cudaError_t runSearch(int* minGridSize, int* blockSize, const void* func, int blockSizeLimit,
                      unsigned long (*blockSizeToDynamicSMemSize)(int, void*), void* userData) {
  std::function<void()> body = [&] {
    quorvane::maxPotentialBlockSize(minGridSize, blockSize, func, blockSizeLimit, blockSizeToDynamicSMemSize,
                                    userData);
  };
  return quorvane::runApiCall(searchName, body, 1);
}

} // namespace

// The runtime form that takes the caller's own size function and data; they are passed through
// unchanged.
QUORVANE_EXPORT cudaError_t quorvane::cudaOccupancyMaxPotentialBlockSizeVariableSMem(
    int* minGridSize, int* blockSize, const void* func, int blockSizeLimit,
    unsigned long (*blockSizeToDynamicSMemSize)(int, void*), void* userData) {
  return runSearch(minGridSize, blockSize, func, blockSizeLimit, blockSizeToDynamicSMemSize, userData);
}

extern "C" {

// The inline frame yields a cudaError_t, which is converted to CUresult with static_cast; the
// CUfunction handle is looked up like a host stub.
QUORVANE_EXPORT CUresult cuOccupancyMaxActiveBlocksPerMultiprocessor(int* numBlocks, CUfunction func, int blockSize,
                                                                     size_t dynamicSMemSize) {
  return static_cast<CUresult>(quorvane::runApiCallInline("cuOccupancyMaxActiveBlocksPerMultiprocessor", [&] {
    quorvane::maxActiveBlocksPerMultiprocessor(numBlocks, func, blockSize, dynamicSMemSize);
  }));
}

QUORVANE_EXPORT cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessor(int* numBlocks, const void* func,
                                                                         int blockSize, size_t dynamicSMemSize) {
  return quorvane::runApiCallInline("cudaOccupancyMaxActiveBlocksPerMultiprocessor", [&] {
    quorvane::maxActiveBlocksPerMultiprocessor(numBlocks, func, blockSize, dynamicSMemSize);
  });
}

/// The flags only concern caching of global loads, which the model ignores.
QUORVANE_EXPORT CUresult cuOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(int* numBlocks, CUfunction func,
                                                                              int blockSize, size_t dynamicSMemSize,
                                                                              unsigned int) {
  // The flags argument is unnamed and is not passed on, so this behaves exactly like the flagless
  // query.
  return static_cast<CUresult>(
      quorvane::runApiCallInline("cuOccupancyMaxActiveBlocksPerMultiprocessorWithFlags", [&] {
        quorvane::maxActiveBlocksPerMultiprocessor(numBlocks, func, blockSize, dynamicSMemSize);
      }));
}

QUORVANE_EXPORT cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(int* numBlocks, const void* func,
                                                                                  int blockSize,
                                                                                  size_t dynamicSMemSize, unsigned int) {
  return quorvane::runApiCallInline("cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags", [&] {
    quorvane::maxActiveBlocksPerMultiprocessor(numBlocks, func, blockSize, dynamicSMemSize);
  });
}

// Any `numBlocks` other than zero is passed on; the model computes the size that remains for each
// block.
QUORVANE_EXPORT CUresult cuOccupancyAvailableDynamicSMemPerBlock(size_t* dynamicSmemSize, CUfunction func,
                                                                 int numBlocks, int blockSize) {
  return static_cast<CUresult>(quorvane::runApiCallInline("cuOccupancyAvailableDynamicSMemPerBlock", [&] {
    quorvane::availableDynamicSMemPerBlock(dynamicSmemSize, func, numBlocks, blockSize);
  }));
}

QUORVANE_EXPORT cudaError_t cudaOccupancyAvailableDynamicSMemPerBlock(size_t* dynamicSmemSize, const void* func,
                                                                     int numBlocks, int blockSize) {
  return quorvane::runApiCallInline("cudaOccupancyAvailableDynamicSMemPerBlock", [&] {
    quorvane::availableDynamicSMemPerBlock(dynamicSmemSize, func, numBlocks, blockSize);
  });
}

// The address of the by-value `dynamicSMemSize` parameter serves as userData, and constantSize
// reads it back during the search.
QUORVANE_EXPORT cudaError_t cudaOccupancyMaxPotentialBlockSize(int* minGridSize, int* blockSize, const void* func,
                                                              size_t dynamicSMemSize, int blockSizeLimit) {
  return runSearch(minGridSize, blockSize, func, blockSizeLimit, &constantSize, &dynamicSMemSize);
}

QUORVANE_EXPORT CUresult cuOccupancyMaxPotentialBlockSize(int* minGridSize, int* blockSize, CUfunction func,
                                                          CUoccupancyB2DSize blockSizeToDynamicSMemSize,
                                                          size_t dynamicSMemSize, int blockSizeLimit) {
  // A non-null callback wins and `dynamicSMemSize` is ignored. Otherwise the fixed size is used.
  // In the callback case, callerSize receives the address of this function's own parameter copy of
  // the callback.
  if (blockSizeToDynamicSMemSize)
    return static_cast<CUresult>(runSearch(minGridSize, blockSize, func, blockSizeLimit, &callerSize,
                                           &blockSizeToDynamicSMemSize));
  return static_cast<CUresult>(
      runSearch(minGridSize, blockSize, func, blockSizeLimit, &constantSize, &dynamicSMemSize));
}

QUORVANE_EXPORT CUresult cuOccupancyMaxPotentialBlockSizeWithFlags(int* minGridSize, int* blockSize,
                                                                   CUfunction func,
                                                                   CUoccupancyB2DSize blockSizeToDynamicSMemSize,
                                                                   size_t dynamicSMemSize, int blockSizeLimit,
                                                                   unsigned int) {
  // The flags are dropped; the call still reports under searchName through the flagless form.
  return cuOccupancyMaxPotentialBlockSize(minGridSize, blockSize, func, blockSizeToDynamicSMemSize, dynamicSMemSize,
                                          blockSizeLimit);
}

} // extern "C"
