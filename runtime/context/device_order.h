// The order in which devices are numbered.
#pragma once

#include <memory>
#include <vector>

#include <quorvane/export.h>

namespace quorvane {

class Device;

/// CUDA_DEVICE_ORDER exactly "PCI_BUS_ID": by PCI domain, then bus, device
/// and function. Otherwise integrated GPUs first, then ascending ISA version,
/// then ascending compute-unit count. Equal keys keep the enumeration order.
QUORVANE_EXPORT void sortDevices(std::vector<std::unique_ptr<Device>>& devices);

} // namespace quorvane
