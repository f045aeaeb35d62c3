// The bodies of the memory-pool and stream-ordered allocation entry points,
// shared by both APIs: a driver entry point and its runtime counterpart run
// the same body under their own names.
#pragma once

#include <cstddef>
#include <cstdint>

#include <cuda.h>
#include <driver_types.h>

namespace veldo::cuda {

/// Pool allocations are aligned as plain device allocations are.
constexpr std::uint64_t poolAllocationAlignment = 16;

/// Takes memory from the current pinned pool of the stream's device at once;
/// only the stream's device matters.
void mallocAsync(void** devPtr, std::size_t size, CUstream stream);
/// Frees the memory once the stream's earlier work is done.
void freeAsync(void* devPtr, CUstream stream);
void mallocFromPoolAsync(void** devPtr, std::size_t size, cudaMemPool_t pool, CUstream stream);

void memPoolCreate(cudaMemPool_t* pool, const cudaMemPoolProps* props);
void memPoolDestroy(cudaMemPool_t pool);
void memPoolSetAccess(cudaMemPool_t pool, const cudaMemAccessDesc* descriptors, std::size_t count);
void memPoolGetAccess(cudaMemAccessFlags* flags, cudaMemPool_t pool, const cudaMemLocation* location);
void memPoolGetAttribute(cudaMemPool_t pool, std::uint32_t attribute, void* value);
void memPoolSetAttribute(cudaMemPool_t pool, std::uint32_t attribute, void* value);
void memPoolTrimTo(cudaMemPool_t pool, std::size_t minBytesToKeep);
/// Code 400 for a handle that names no pool, 1 for a destroyed pool.
void checkLivePool(cudaMemPool_t pool);

void memGetDefaultMemPool(cudaMemPool_t* pool, const cudaMemLocation* location, cudaMemAllocationType type);
void memGetMemPool(cudaMemPool_t* pool, const cudaMemLocation* location, cudaMemAllocationType type);
void memSetMemPool(const cudaMemLocation* location, cudaMemAllocationType type, cudaMemPool_t pool);
void deviceGetDefaultMemPool(cudaMemPool_t* pool, int device);
void deviceGetMemPool(cudaMemPool_t* pool, int device);
void deviceSetMemPool(int device, cudaMemPool_t pool);

} // namespace veldo::cuda
