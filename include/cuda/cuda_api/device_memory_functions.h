/*
 * The C library's memcpy and memset and the placement forms of operator new
 * and delete in device code: device overloads beside the host's, so that
 * the same names (and std::memcpy, std::memset) reach both.
 */
#ifndef QUORVANE_CUDA_BITS_DEVICE_MEMORY_FUNCTIONS_H
#define QUORVANE_CUDA_BITS_DEVICE_MEMORY_FUNCTIONS_H

#include <cstring>
#include <new>

static __device__ __inline__ void* memcpy(void* destination, const void* source, size_t count) {
  return __builtin_memcpy(destination, source, count);
}
static __device__ __inline__ void* memset(void* destination, int value, size_t count) {
  return __builtin_memset(destination, value, count);
}

namespace std {
using ::memcpy;
using ::memset;
} // namespace std

/* Placement new constructs in memory the caller has; device code has no
   heap for the allocating forms. */
__device__ inline void* operator new(size_t, void* place) noexcept { return place; }
__device__ inline void* operator new[](size_t, void* place) noexcept { return place; }
__device__ inline void operator delete(void*, void*) noexcept {}
__device__ inline void operator delete[](void*, void*) noexcept {}

#endif /* QUORVANE_CUDA_BITS_DEVICE_MEMORY_FUNCTIONS_H */
