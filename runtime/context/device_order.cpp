/*
 * Numbers devices by sorting them in place. The key is PCI position when the environment requests
 * it, and otherwise an ISA-based key.
 */
#include "context/device_order.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "context/device.h"

namespace quorvane {
namespace {

bool pciBusOrderRequested() {
  const char* order = std::getenv("CUDA_DEVICE_ORDER");
  return order && std::strcmp(order, "PCI_BUS_ID") == 0;
}

std::uint32_t isaKey(const Device& device) {
  const IsaInfo& isa = *device.isa;
  // Bit 30 is set for discrete GPUs, so integrated ones sort first; major, minor and stepping fill
  // bytes 2, 1 and 0. With integrated 0, ISA 9.0.10 gives 0x4009000A.
  return (1u - isa.integrated) << 30 | isa.major << 16 | isa.minor << 8 | isa.stepping;
}

} // namespace

void sortDevices(std::vector<std::unique_ptr<Device>>& devices) {
  if (pciBusOrderRequested()) {
    std::stable_sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) {
      return std::tie(a->pciDomain, a->pciLocation) < std::tie(b->pciDomain, b->pciLocation);
    });
    return;
  }
  std::stable_sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) {
    return std::make_tuple(isaKey(*a), a->computeUnitCount) <
           std::make_tuple(isaKey(*b), b->computeUnitCount);
  });
}

} // namespace quorvane
