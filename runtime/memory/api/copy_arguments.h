// Argument checks shared by the copy bodies: every failure is code 1, raised
// before the copy reaches a stream.
#pragma once

#include <cstdint>

#include <cuda.h>
#include <cuda_runtime_api.h>

#include "foundation/api_error.h"
#include "engine/copy_geometry.h"
#include "engine/stream.h"

namespace quorvane::copy_arguments {

[[noreturn]] inline void refuse(const char* text) { throw ApiError(cudaErrorInvalidValue, "%s", text); }

inline void requireNonNull(const void* pointer, const char* name) {
  if (!pointer) throw ApiError(cudaErrorInvalidValue, "`%s` is null", name);
}

using quorvane::multiplyAdd;

/// The pitch a caller's side of `rows` rows of `width` bytes is copied
/// with. One row never steps to a second, so its pitch is never used and
/// not judged (0 stands for the width); more rows need at least the width,
/// else `text`.
inline std::uint64_t rowPitch(std::uint64_t pitch, std::uint64_t width, std::uint64_t rows, const char* text) {
  if (rows < 2) return 0;
  if (pitch < width) refuse(text);
  return pitch;
}

inline Stream::ApiKind kindOf(bool async) {
  return async ? Stream::ApiKind::asynchronous : Stream::ApiKind::synchronous;
}

} // namespace quorvane::copy_arguments
