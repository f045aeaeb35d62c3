// The launch attributes a stream keeps for the kernels launched on it.
#pragma once

#include <cstdint>

#include <cuda_runtime_api.h>

namespace quorvane {

/// The first members of a launch's attribute block, in its order; set and
/// read by the stream attribute entry points and copied into kernel nodes
/// captured on the stream.
struct StreamLaunchAttributes {
  cudaAccessPolicyWindow accessPolicyWindow{};
  cudaLaunchMemSyncDomainMap memSyncDomainMap{};
  std::uint32_t synchronizationPolicy = 0;
  std::uint32_t priority = 0;
  std::uint32_t memSyncDomain = 0;
};

static_assert(sizeof(StreamLaunchAttributes) == 48);

} // namespace quorvane
