// Runs a device-library kernel's CPU twin over a launch, with the argument
// segment the runtime would build: the record, then the hidden block.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <hsa/aql_packet.h>

#include "kernels/records.h"
#include "launch_geometry.h"
#include "twins/twins.h"

namespace quorvane::devlib {

/// A record followed by the hidden block, as the runtime lays them out.
template <typename Record> inline std::vector<unsigned char> argumentSegment(const Record& record, const LaunchExtent& grid,
                                                                      const LaunchExtent& block) {
  std::vector<unsigned char> segment(hiddenBlockOffset(sizeof record) + sizeof(HiddenBlock));
  std::memcpy(segment.data(), &record, sizeof record);
  const HiddenBlock hidden{{block.x, block.y, block.z}, {grid.x, grid.y, grid.z}, 0};
  std::memcpy(segment.data() + hiddenBlockOffset(sizeof record), &hidden, sizeof hidden);
  return segment;
}

inline void dispatch(TwinFunction twin, const std::vector<unsigned char>& segment, const LaunchExtent& grid,
                     const LaunchExtent& block, const void* userData = nullptr) {
  // Twins that run work-items one by one call the simulator's grid runner,
  // which they look up by name: the program must have loaded it.
  ASSERT_NE(dlsym(RTLD_DEFAULT, "qvsimRunGrid"), nullptr) << "the simulated HSA library is not loaded";
  hsa_kernel_dispatch_packet_t packet{};
  packet.setup = 3;
  packet.workgroup_size_x = static_cast<std::uint16_t>(block.x);
  packet.workgroup_size_y = static_cast<std::uint16_t>(block.y);
  packet.workgroup_size_z = static_cast<std::uint16_t>(block.z);
  packet.grid_size_x = grid.x * block.x;
  packet.grid_size_y = grid.y * block.y;
  packet.grid_size_z = grid.z * block.z;
  packet.kernarg_address = const_cast<unsigned char*>(segment.data());
  twin(segment.data(), &packet, const_cast<void*>(userData));
}

template <typename Record> void dispatch(TwinFunction twin, const Record& record, const LaunchExtent& grid,
                                         const LaunchExtent& block, const void* userData = nullptr) {
  dispatch(twin, argumentSegment(record, grid, block), grid, block, userData);
}

} // namespace quorvane::devlib
