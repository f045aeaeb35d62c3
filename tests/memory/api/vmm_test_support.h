// Shared pieces of the virtual-memory tests: properties, reservations and
// handles made with the driver entry points.
#pragma once

#include <cstdint>

#include <cuda.h>
#include <gtest/gtest.h>

#include "memory/physical_memory_handle.h"

namespace quorvane::test {

inline CUmemAllocationProp deviceProperties(int ordinal = 0) {
  CUmemAllocationProp prop{};
  prop.type = CU_MEM_ALLOCATION_TYPE_PINNED;
  prop.location.type = CU_MEM_LOCATION_TYPE_DEVICE;
  prop.location.id = ordinal;
  return prop;
}

inline CUdeviceptr reserve(std::size_t size) {
  CUdeviceptr start = 0;
  EXPECT_EQ(cuMemAddressReserve(&start, size, 0, 0, 0), CUDA_SUCCESS);
  return start;
}

inline CUmemGenericAllocationHandle createHandle(std::size_t size) {
  const CUmemAllocationProp prop = deviceProperties();
  CUmemGenericAllocationHandle handle = 0;
  EXPECT_EQ(cuMemCreate(&handle, size, &prop, 0), CUDA_SUCCESS);
  return handle;
}

/// A handle created and mapped at `at`.
inline CUmemGenericAllocationHandle mappedHandle(CUdeviceptr at, std::size_t size) {
  CUmemGenericAllocationHandle handle = createHandle(size);
  EXPECT_EQ(cuMemMap(at, size, 0, handle, 0), CUDA_SUCCESS);
  return handle;
}

/// The count of a handle that is still alive.
inline std::uint64_t references(CUmemGenericAllocationHandle handle) {
  return PhysicalMemoryHandle::fromValue(handle)->references();
}

inline void* pointer(CUdeviceptr address) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)); }

} // namespace quorvane::test
