// The bodies of the array entry points that both APIs run.
#pragma once

#include <cstdint>

#include <driver_types.h>

#include "memory/cuda_array.h"

namespace veldo::cuda {

/// A new array on the current context's device; `apiName` names the
/// capture guard.
void mallocArray(cudaArray_t* array, const cudaChannelFormatDesc* desc, std::uint64_t width, std::uint64_t height,
                 std::uint64_t depth, unsigned flags, const char* apiName);
/// Null does nothing; a level of a mipmapped array is refused; otherwise
/// takes the handle, waits for the calls using it and for the current
/// context's streams, and frees.
void freeArray(cudaArray_t array);
void mallocMipmappedArray(cudaMipmappedArray_t* mipmappedArray, const cudaChannelFormatDesc* desc,
                          const cudaExtent& extent, unsigned numLevels, unsigned flags);
void getMipmappedArrayLevel(cudaArray_t* levelArray, const void* mipmappedArray, unsigned level);
void freeMipmappedArray(const void* mipmappedArray);
/// A hold on the array of a handle: code 1 for null, 400 for one that is
/// not live.
quorvane::ArrayUse liveArray(const void* array);
/// Writes the plane `planeIdx` of a live array: arrays here have one plane,
/// the array itself. `pPlaneArray` is checked first.
void arrayPlane(void** pPlaneArray, const void* array, unsigned planeIdx);
/// Size and alignment of a live array's memory on device `device`, written
/// to the first two fields of either API's requirements record.
template <typename Requirements> void arrayMemoryRequirements(Requirements* out, const void* array, int device);
/// The same for a live mipmapped array: its one allocation.
template <typename Requirements>
void mipmappedArrayMemoryRequirements(Requirements* out, const void* mipmappedArray, int device);
/// The channel format of a live array, as given at its creation.
void arrayChannelDesc(cudaChannelFormatDesc* desc, const void* array);
/// Arrays here are never sparse (creation refuses the flag): the sparse
/// queries check their arguments, then fail as they do for any array
/// created without it.
void arraySparseProperties(const void* sparseProperties, const void* array);
void mipmappedArraySparseProperties(const void* sparseProperties, const void* mipmappedArray);

} // namespace veldo::cuda
