// The bodies of the copy entry points of both APIs: argument checks, stream
// resolution and the three-dimensional normalization, before the stream's
// copy entry.
#pragma once

#include <cstdint>

#include <cuda.h>
#include <cuda_runtime_api.h>

#include "engine/copy_geometry.h"

namespace veldo::cuda {

void copyMemory1D(void* dst, const void* src, std::uint64_t count, CUstream stream, bool async);
void copyMemory2D(void* dst, std::uint64_t dpitch, const void* src, std::uint64_t spitch, std::uint64_t width,
                  std::uint64_t height, CUstream stream, bool async);
void copyMemory3D(const cudaMemcpy3DParms* p, CUstream stream, bool async);
/// Everything but the two device numbers.
cudaMemcpy3DParms convertMemcpy3DPeer(const cudaMemcpy3DPeerParms* p);
cudaMemcpy3DParms convertMemcpy3DDescriptor(const CUDA_MEMCPY3D* d);
void copySymbolMemory(void* ptr, const void* symbol, std::uint64_t count, std::uint64_t offset, CUstream stream,
                      bool async, bool toSymbol);

} // namespace veldo::cuda

namespace quorvane {

/// The nine copy fields of a three-dimensional copy, positions folded into
/// the addresses and contiguous slices merged. Code 1 for invalid
/// parameters and for arithmetic that would wrap.
CopyGeometry normalizeMemcpy3DParms(const cudaMemcpy3DParms& p);

} // namespace quorvane
