// The box of a runtime three-dimensional copy record (cudaMemcpy3DParms):
// positions folded into addresses, arrays resolved to their memory. The copy
// entry points and graph copy nodes read a record alike.
#pragma once

#include <cuda_runtime_api.h>

#include "engine/copy_geometry.h"
#include "memory/cuda_array.h"

namespace quorvane {

/// Holds on the arrays of a three-dimensional copy.
struct CopyArrayUses {
  ArrayUse src;
  ArrayUse dst;
};

/// The nine copy fields of a three-dimensional copy, positions folded into
/// the addresses and contiguous slices merged; `uses` receives holds on its
/// arrays, to keep while the copy is enqueued. Code 1 for invalid
/// parameters and for arithmetic that would wrap.
QUORVANE_EXPORT CopyGeometry normalizeMemcpy3DParms(const cudaMemcpy3DParms& p, CopyArrayUses& uses);

} // namespace quorvane
