// The bodies of the copy entry points of both APIs: argument checks, stream
// resolution and the three-dimensional normalization, before the stream's
// copy entry.
#pragma once

#include <cstdint>

#include <cuda.h>
#include <cuda_runtime_api.h>

#include "engine/copy_geometry.h"
#include "memory/cuda_array.h"

namespace veldo::cuda {

void copyMemory1D(void* dst, const void* src, std::uint64_t count, CUstream stream, bool async);
void copyMemory2D(void* dst, std::uint64_t dpitch, const void* src, std::uint64_t spitch, std::uint64_t width,
                  std::uint64_t height, CUstream stream, bool async);
void copyMemory3D(const cudaMemcpy3DParms* p, CUstream stream, bool async);
/// Rows of `width` bytes to or from the first slice of an array, wOffset in
/// bytes. A one-dimensional array takes a height of 0 as one row. Code 1 for
/// null pointers, pitches short of the width in copies of two rows or more,
/// boxes past the array's edges and parts of a tiled array's elements, code
/// 400 for a handle that is not a live array, code 801 for a copy between
/// two tiled arrays.
void copyMemory2DToArray(cudaArray_const_t dst, std::uint64_t wOffset, std::uint64_t hOffset, const void* src,
                         std::uint64_t spitch, std::uint64_t width, std::uint64_t height, CUstream stream, bool async);
void copyMemory2DFromArray(void* dst, std::uint64_t dpitch, cudaArray_const_t src, std::uint64_t wOffset,
                           std::uint64_t hOffset, std::uint64_t width, std::uint64_t height, CUstream stream,
                           bool async);
/// `count` bytes to, from or between arrays from byte wOffset of row
/// hOffset, going on at the start of the next row where a row ends, within
/// the first slice: a whole image in one call. Code 1 for null pointers and
/// runs past the start or end of the slice, code 400 for a handle that is
/// not a live array.
void copyMemoryToArray(cudaArray_const_t dst, std::uint64_t wOffset, std::uint64_t hOffset, const void* src,
                       std::uint64_t count, CUstream stream, bool async);
void copyMemoryFromArray(void* dst, cudaArray_const_t src, std::uint64_t wOffset, std::uint64_t hOffset,
                         std::uint64_t count, CUstream stream, bool async);
void copyMemoryArrayToArray(cudaArray_const_t dst, std::uint64_t wOffsetDst, std::uint64_t hOffsetDst,
                            cudaArray_const_t src, std::uint64_t wOffsetSrc, std::uint64_t hOffsetSrc,
                            std::uint64_t count, CUstream stream, bool async);
void copyMemory2DArrayToArray(cudaArray_const_t dst, std::uint64_t wOffsetDst, std::uint64_t hOffsetDst,
                              cudaArray_const_t src, std::uint64_t wOffsetSrc, std::uint64_t hOffsetSrc,
                              std::uint64_t width, std::uint64_t height, CUstream stream, bool async);
/// The device address of byte `offset` of an array, for a copy of `count`
/// bytes that treats the array as linear memory, with a hold on the array
/// for as long as the copy needs it. Code 1 for a null handle or a range
/// past the array's last byte, code 400 for a handle that is not live, code
/// 801 for a tiled array.
struct ArrayByteAddress {
  quorvane::ArrayUse use;
  std::uint64_t address;
};
ArrayByteAddress arrayByteAddress(const void* array, std::uint64_t offset, std::uint64_t count, const char* name);
/// Everything but the two device numbers.
cudaMemcpy3DParms convertMemcpy3DPeer(const cudaMemcpy3DPeerParms* p);
cudaMemcpy3DParms convertMemcpy3DDescriptor(const CUDA_MEMCPY3D* d);
/// As convertMemcpy3DDescriptor; the two contexts are ignored like the
/// device numbers of the runtime's peer copies: the addresses say where the
/// memory is.
cudaMemcpy3DParms convertMemcpy3DPeerDescriptor(const CUDA_MEMCPY3D_PEER* d);
/// Code 1 unless `type` is host, device, array or unified memory: a driver
/// copy record of another type would be read as device memory.
void checkMemoryType(CUmemorytype type);
/// Bytes of one element of a live array; code 1 for zero-bit channels.
std::uint64_t arrayElementSize(const void* array);
void copySymbolMemory(void* ptr, const void* symbol, std::uint64_t count, std::uint64_t offset, CUstream stream,
                      bool async, bool toSymbol);

} // namespace veldo::cuda
