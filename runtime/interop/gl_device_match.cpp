// The runtime device behind a GL context, found by the PCI address of its
// DRM entry in sysfs.
#include <unistd.h>

#include <cstdio>

#include <quorvane/library_context.h>

#include "context/device.h"
#include "foundation/initialized_context.h"
#include "interop/gl_context_probes.h"

namespace quorvane {

// Returns the text after the last slash. With no slash it returns the whole string, and with a
// trailing slash it returns an empty string.
std::string lastPathComponent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool readDrmDeviceLink(const std::string& node, std::string& target) {
  const std::string link = std::string(drmClassDirectory) + node + "/device";
  char buffer[512];
  // readlink writes no terminator, so its returned count sets the string's length. A target longer
  // than the buffer comes back truncated.
  const ssize_t length = readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (length < 0) return false;
  target.assign(buffer, static_cast<std::size_t>(length));
  return true;
}

bool parsePciAddress(const std::string& component, PciAddress& address) {
  return std::sscanf(component.c_str(), "%x:%x:%x.%x", &address.domain, &address.bus, &address.device,
                     &address.function) == 4;
}

int findDeviceAtPci(const PciAddress& address) {
  // Packs bus, device and function for comparison with the low 16 bits of pciLocation. Bus 3,
  // device 0, function 0 gives 0x0300; bus 0, device 2, function 1 gives 0x0011. The domain is
  // matched separately.
  const std::uint32_t key = address.bus << 8 | address.device << 3 | address.function;
  for (const std::unique_ptr<Device>& device : initializedLibraryContext().devices)
    if (device->pciDomain == address.domain && (device->pciLocation & 0xFFFF) == key)
      return static_cast<int>(device->ordinal);
  return -1;
}

std::uint32_t readSysfsHexAttribute(const std::string& node, const char* attribute) {
  const std::string path = std::string(drmClassDirectory) + node + "/device/" + attribute;
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return 0;
  unsigned value = 0;
  // A file that cannot be opened and one that does not start with a hex number both yield 0.
  if (std::fscanf(file, "%x", &value) != 1) value = 0;
  std::fclose(file);
  return value;
}

} // namespace quorvane
