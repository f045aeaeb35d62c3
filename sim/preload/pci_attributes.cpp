// sysfs PCI attributes of the simulated GPUs, from the topology. The
// topology comes from the loaded libhsakmt when there is one (so that a
// topology replaced by a test is seen), else from QVSIM_TOPOLOGY.
#include "simulated_paths.h"
#include "topology_description.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace qvsim::preload {
namespace {

// Looks the GPU up by its full PCI address. When the process has both qvsimGpuCount and qvsimGpu,
// only their list is searched, even when nothing matches there. Otherwise the environment's
// topology is parsed once per process into a static, so the returned pointer stays valid for the
// process's life.
const QvsimGpu* findGpu(unsigned domain, unsigned bus, unsigned device, unsigned function) {
  using CountFunction = unsigned (*)();
  using GpuFunction = const QvsimGpu* (*)(unsigned);
  auto count = reinterpret_cast<CountFunction>(dlsym(RTLD_DEFAULT, "qvsimGpuCount"));
  auto gpu = reinterpret_cast<GpuFunction>(dlsym(RTLD_DEFAULT, "qvsimGpu"));
  auto matches = [&](const QvsimGpu& g) {
    return g.pciDomain == domain && g.pciBus == bus && g.pciDevice == device && g.pciFunction == function;
  };
  if (count && gpu) {
    for (unsigned i = 0, n = count(); i < n; ++i)
      if (const QvsimGpu* g = gpu(i); g && matches(*g)) return g;
    return nullptr;
  }
  static std::once_flag once;
  static TopologyDescription topology;
  // The exception is caught inside the lambda, so call_once counts the parse as done. A bad
  // description then leaves a topology with no GPUs, and every later lookup returns null without
  // parsing again.
  std::call_once(once, [] {
    try {
      topology = topologyFromEnvironment();
    } catch (const std::exception&) {
      // libhsakmt reports a bad description; here it just has no GPUs.
    }
  });
  for (const QvsimGpu& g : topology.gpus)
    if (matches(g)) return &g;
  return nullptr;
}

}  // namespace

PciAttribute pciAttributeText(const char* path, std::string& text) {
  constexpr const char* prefix = "/sys/bus/pci/devices/";
  if (!path || std::strncmp(path, prefix, std::strlen(prefix)) != 0) return PciAttribute::notSimulated;
  unsigned domain, bus, device, function;
  int consumed = 0;
  // %n does not count toward the four conversions, and it only stores when the trailing slash is
  // reached, so consumed stays 0 for a path without it. For "0000:03:00.0/vendor", consumed is 13
  // and attribute points at "vendor".
  if (std::sscanf(path + std::strlen(prefix), "%4x:%2x:%2x.%1x/%n", &domain, &bus, &device, &function, &consumed) != 4 ||
      consumed == 0)
    return PciAttribute::notSimulated;
  const char* attribute = path + std::strlen(prefix) + consumed;
  const QvsimGpu* gpu = findGpu(domain, bus, device, function);
  if (!gpu) return PciAttribute::notSimulated;
  char value[16];
  if (std::strcmp(attribute, "revision") == 0) std::snprintf(value, sizeof value, "0x%02x\n", gpu->revision);
  else if (std::strcmp(attribute, "vendor") == 0) std::snprintf(value, sizeof value, "0x%04x\n", gpu->vendorId);
  else if (std::strcmp(attribute, "device") == 0) std::snprintf(value, sizeof value, "0x%04x\n", gpu->deviceId);
  else if (std::strcmp(attribute, "subsystem_vendor") == 0)
    std::snprintf(value, sizeof value, "0x%04x\n", gpu->subsystemVendorId);
  else if (std::strcmp(attribute, "subsystem_device") == 0)
    std::snprintf(value, sizeof value, "0x%04x\n", gpu->subsystemDeviceId);
  else return PciAttribute::notSimulated;
  // The attribute name is checked before readability, so an unknown file of an unreadable GPU
  // still counts as not simulated. text is left untouched unless the result is readable.
  if (!gpu->pciAttributesReadable) return PciAttribute::unreadable;
  text = value;
  return PciAttribute::readable;
}

}  // namespace qvsim::preload
