// The attribute block of one kernel launch, by cudaLaunchAttributeID.
#pragma once

#include <cstdint>

#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "engine/stream_attributes.h"

namespace quorvane {

/// Starts with the stream's own attribute block; captured kernel nodes copy
/// that block in and apply the launch's attributes on top.
struct QUORVANE_EXPORT LaunchAttributes : StreamLaunchAttributes {
  std::uint32_t clusterX = 0, clusterY = 0, clusterZ = 0;
  std::uint32_t clusterSchedulingPolicyPreference = 0;
  /// Event, flags, trigger-at-block-start.
  std::uint8_t programmaticEvent[16] = {};
  /// Event, flags.
  std::uint8_t launchCompletionEvent[16] = {};
  std::uint32_t preferredSharedMemoryCarveout = 0;
  std::uint8_t programmaticStreamSerializationAllowed = 0;
  std::uint8_t cooperative = 0;

  /// Stores the value of attribute `id`; id 0 is ignored. Code 1 "attribute
  /// is not applicable" for ids above 14 and for 11 and 13, changing nothing.
  void set(std::uint32_t id, const void* value);
  /// Writes the stored value of attribute `id` (the two flags as u32 0 or 1);
  /// the same ids and errors as set.
  void get(std::uint32_t id, void* value) const;
  /// Whether the block keeps attribute `id` (set and get accept it).
  static bool isKept(std::uint32_t id) noexcept { return id <= 14 && id != 11 && id != 13; }
};

/// The check of a direct launch's attribute list, in order: the first
/// launch-completion event (id 12) or synchronization policy (id 3) is
/// refused with code 1; every other id passes without effect.
QUORVANE_EXPORT void checkLaunchAttributes(std::uint32_t count, const cudaLaunchAttribute* attributes);

/// A cooperative grid must be resident all at once: code 720 when its
/// `blocks` exceed `multiprocessors` × `blocksPerMultiprocessor`. 64-bit
/// products, so that a huge grid cannot wrap below the limit.
QUORVANE_EXPORT void checkCooperativeGrid(std::uint64_t blocks, std::int64_t multiprocessors,
                                          std::int64_t blocksPerMultiprocessor);

} // namespace quorvane
