// The occupancy model of a linked kernel on a device: the device's figures
// and its family limits against the kernel's resource usage. The occupancy
// entry points and the launch checks of streams and graphs read it alike.
#pragma once

#include <quorvane/export.h>

#include "code/occupancy_model.h"

namespace quorvane {

class Device;
struct DeviceKernel;

/// The model of `kernel` on `device`.
QUORVANE_EXPORT OccupancyModel occupancyModelOf(const Device& device, const DeviceKernel& kernel);

} // namespace quorvane
