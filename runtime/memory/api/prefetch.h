// Prefetch of ranges to a location, shared by the prefetch entry points of
// both APIs.
#pragma once

#include <cstddef>
#include <cstdint>

#include <cuda.h>
#include <driver_types.h>

namespace veldo::cuda {

/// One location of a prefetch batch. Both APIs lay theirs out alike: a
/// 32-bit type, then a 32-bit id.
struct PrefetchLocation {
  std::int32_t type;
  std::int32_t id;
};

/// The ranges and locations of a batch, as the entry points received them.
struct PrefetchBatch {
  /// Range i starts at address(i) and has sizes[i] bytes.
  const void* const* pointers = nullptr;
  const CUdeviceptr* addresses = nullptr;
  const std::size_t* sizes = nullptr;
  std::size_t count = 0;
  /// cudaMemLocation or CUmemLocation records.
  const void* locations = nullptr;
  const std::size_t* locationStarts = nullptr;
  std::size_t locationCount = 0;

  std::uint64_t address(std::size_t i) const {
    return pointers ? reinterpret_cast<std::uint64_t>(pointers[i]) : addresses[i];
  }
  PrefetchLocation location(std::size_t j) const;
};

/// Checks the batch and enqueues a host function on `stream` that moves each
/// range to its location in order. Without XNACK only the flags are checked.
void discardAndPrefetch(const PrefetchBatch& batch, unsigned long long flags, CUstream stream);

} // namespace veldo::cuda
