// How the copy and fill launchers choose a kernel and size its launch: by the
// number of dimensions, the alignment of pointers and pitches, the row width,
// the device's compute units and the library's wave size. Pure functions, so
// that every choice is testable without a device.
#pragma once

#include <cstdint>

#include "kernels/records.h"

namespace quorvane::devlib {

struct LaunchExtent {
  std::uint32_t x = 1;
  std::uint32_t y = 1;
  std::uint32_t z = 1;

  bool operator==(const LaunchExtent&) const = default;
};

/// One launch of a copy or fill kernel.
struct KernelLaunchPlan {
  /// Into copyShapes or fillShapes.
  unsigned shape = 0;
  unsigned dimensions = 1;
  /// Units of a row (accesses of the shape's width).
  std::uint64_t units = 0;
  LaunchExtent grid;
  LaunchExtent block;

  /// The kernel's index in its family (kernel_shapes.h).
  unsigned kernelIndex() const;
};

/// What the launchers read of the stream's device.
struct LaunchDevice {
  int ordinal = 0;
  std::uint32_t computeUnits = 0;
  unsigned waveSize = 64;
};

/// 3 with two or more slices, else 2 with two or more rows, else 1.
unsigned dimensionsOf(std::uint64_t height, std::uint64_t depth);

/// Grid and block of a launch over `units` units per row: blocks of up to
/// 1024 items (1 dimension) or of one wave's width, at most `cap` blocks in
/// x and about `cap` blocks in all. A cap below 1 counts as 1: the kernels
/// stride over their region, so one block still does all the work.
void sizeLaunch(KernelLaunchPlan& plan, std::uint64_t height, std::uint64_t cap, unsigned waveSize);

/// At least one block on devices with fewer compute units than the divisor.
std::uint64_t blockCap(std::uint32_t computeUnits, std::uint32_t divisor);

/// The copy of `record` (width, height and depth not zero).
KernelLaunchPlan planCopy(const CopyRecord& record, const LaunchDevice& device);
/// The fill of `record` (width, height and depth not zero).
KernelLaunchPlan planFill(const FillRecord& record, const LaunchDevice& device);

} // namespace quorvane::devlib
