// The bodies of the allocation entry points, shared by both APIs: the
// driver entry points run the same body as their runtime counterparts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>

#include <driver_types.h>

namespace veldo::cuda {

/// The size classes of every application allocation: up to 1 MiB the small
/// allocator is tried first, up to 32 MiB the medium one.
constexpr std::uint64_t smallClassLimitLog2 = 21;
constexpr std::uint64_t mediumClassLimitLog2 = 26;

/// Device memory of the current context's device; *devPtr is null for size 0.
void malloc(void** devPtr, std::size_t size);
/// Rows of `width` bytes padded to a multiple of 256; code 1 when the padded
/// size does not fit in 64 bits.
void mallocPitch(void** devPtr, std::size_t* pitch, std::size_t width, std::size_t height);
void malloc3D(cudaPitchedPtr* pitchedDevPtr, cudaExtent extent);
/// Waits for the current context's work first.
void free(void* devPtr);

void mallocManaged(void** devPtr, std::size_t size, unsigned flags);
void hostAlloc(void** pHost, std::size_t size, unsigned flags);
/// Waits for all work queued before it, in every context, that may still
/// read or write the memory.
void freeHost(void* ptr);

/// Waits for every live context's streams (work of any of them may use
/// memory every context sees); all are waited for, and the first failure is
/// returned.
std::exception_ptr waitForAllContexts();

void hostRegister(void* ptr, std::size_t size, unsigned flags);
void hostUnregister(void* ptr);
void hostGetDevicePointer(void** pDevice, void* pHost, unsigned flags);
void hostGetFlags(unsigned* pFlags, void* pHost);

/// The pitch and size of a pitched allocation. `fits` is false when the
/// padded width or pitch × height does not fit in 64 bits: the request is
/// then refused before any memory is touched.
struct PitchedSize {
  std::uint64_t pitch;
  std::uint64_t size;
  bool fits;
};
PitchedSize pitchedSize(std::uint64_t width, std::uint64_t height);

} // namespace veldo::cuda
