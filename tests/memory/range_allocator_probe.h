// Runs operations of the real allocator and reports them the way the
// reference allocator does, so the two can be compared value for value.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/api_error.h"
#include "memory/address_range_allocator.h"
#include "reference_range_allocator.h"

namespace quorvane::rangecheck {

template <typename Operation> Outcome attempt(Operation&& operation) {
  try {
    return Outcome{cudaSuccess, "", operation()};
  } catch (const ApiError& error) {
    return Outcome{error.code, error.message(), 0};
  }
}

inline Outcome allocate(AddressRangeAllocator& allocator, std::uint64_t size, std::uint64_t alignment) {
  return attempt([&] { return allocator.allocate(size, alignment); });
}

inline Outcome allocateAt(AddressRangeAllocator& allocator, std::uint64_t address, std::uint64_t size) {
  return attempt([&] {
    allocator.allocateAt(address, size);
    return std::uint64_t{0};
  });
}

inline Outcome free(AddressRangeAllocator& allocator, std::uint64_t address, std::uint64_t size) {
  return attempt([&] {
    allocator.free(address, size);
    return std::uint64_t{0};
  });
}

inline std::vector<UsedRun> usedRuns(const AddressRangeAllocator& allocator) {
  std::vector<UsedRun> runs;
  allocator.forEachUsedRange([&](std::uint64_t start, std::uint64_t end) { runs.push_back({start, end}); });
  return runs;
}

} // namespace quorvane::rangecheck
