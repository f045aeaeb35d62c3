// The one non-blocking stream a benchmark program issues its work on.
#pragma once

#include <cuda_runtime_api.h>

namespace quorvane::bench {

/// Created on first use, kept for the program.
inline cudaStream_t benchStream() {
  static cudaStream_t stream = [] {
    cudaStream_t created = nullptr;
    cudaStreamCreateWithFlags(&created, cudaStreamNonBlocking);
    return created;
  }();
  return stream;
}

} // namespace quorvane::bench
