// Pool properties of the tests: pinned memory of device 0.
#pragma once

#include <cstdint>
#include <cstring>

#include <driver_types.h>

namespace quorvane::test {

inline cudaMemPoolProps deviceProps(std::uint64_t maxSize = 0) {
  cudaMemPoolProps props;
  std::memset(&props, 0, sizeof props);
  props.allocType = cudaMemAllocationTypePinned;
  props.location.type = cudaMemLocationTypeDevice;
  props.location.id = 0;
  props.maxSize = maxSize;
  return props;
}

} // namespace quorvane::test
