// The gpu-support check: the GPUs HSAKMT reports against the devices the
// runtime offers, and the device library of each GPU left over.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <cuda_runtime_api.h>

#include "checks.h"
#include "hsakmt/topology.h"

namespace veldodiag {
namespace {

/// A node with GPU compute cores, by PCI location and GFX IP version.
struct DetectedGpu {
  std::uint32_t domain, bus, device, function;
  std::uint32_t major, minor, stepping;
  bool matched = false;  ///< a runtime device has the same PCI location
};

/// The sysfs PCI attributes the runtime reads of every GPU it takes on: one
/// it cannot read stops it.
constexpr const char* identityAttributes[] = {"revision", "subsystem_vendor", "subsystem_device"};

/// The open driver connection and, once taken, the system properties:
/// released and closed exactly once, whichever way the inventory ends.
class KfdSession {
public:
  KfdSession() : open(hsaKmtOpenKFD() == HSAKMT_STATUS_SUCCESS) {}
  KfdSession(const KfdSession&) = delete;
  KfdSession& operator=(const KfdSession&) = delete;
  ~KfdSession() {
    if (acquired) hsaKmtReleaseSystemProperties();
    if (open) hsaKmtCloseKFD();
  }

  bool isOpen() const { return open; }
  bool acquire(HsaSystemProperties& system) {
    acquired = hsaKmtAcquireSystemProperties(&system) == HSAKMT_STATUS_SUCCESS;
    return acquired;
  }

private:
  bool open;
  bool acquired = false;
};

/// Every GPU node; false when a driver query fails.
bool detectGpus(std::vector<DetectedGpu>& gpus) {
  KfdSession session;
  HsaSystemProperties system{};
  if (!session.isOpen() || !session.acquire(system)) return false;
  for (std::uint32_t node = 0; node < system.NumNodes; ++node) {
    HsaNodeProperties properties{};
    if (hsaKmtGetNodeProperties(node, &properties) != HSAKMT_STATUS_SUCCESS) return false;
    if (properties.NumFComputeCores == 0) continue;
    std::uint32_t engine = properties.EngineId.Value;
    gpus.push_back({properties.Domain, properties.LocationId >> 8 & 0xff, properties.LocationId >> 3 & 0x1f,
                    properties.LocationId & 7, engine >> 10 & 0x3f, engine >> 16 & 0xff, engine >> 24 & 0xff});
  }
  return true;
}

/// Marks the GPUs the runtime offers; the runtime's failure when it cannot
/// say. No usable GPU at all is such a failure (cudaErrorNoDevice): then
/// every GPU is left unmatched, which is what the advice is for.
cudaError_t matchRuntimeDevices(std::vector<DetectedGpu>& gpus) {
  int count = 0;
  if (cudaError_t error = cudaGetDeviceCount(&count); error != cudaSuccess) return error;
  for (int device = 0; device < count; ++device) {
    int domain = 0, bus = 0, slot = 0;
    for (auto [value, attribute] : {std::pair{&domain, cudaDevAttrPciDomainId}, std::pair{&bus, cudaDevAttrPciBusId},
                                    std::pair{&slot, cudaDevAttrPciDeviceId}})
      if (cudaError_t error = cudaDeviceGetAttribute(value, attribute, device); error != cudaSuccess) return error;
    for (DetectedGpu& gpu : gpus)
      if (gpu.domain == static_cast<std::uint32_t>(domain) && gpu.bus == static_cast<std::uint32_t>(bus) &&
          gpu.device == static_cast<std::uint32_t>(slot))
        gpu.matched = true;
  }
  return cudaSuccess;
}

/// The first identity attribute of the GPU that cannot be read, with the
/// reason; nothing when all can.
std::optional<std::pair<std::string, int>> unreadableAttribute(const DetectedGpu& gpu) {
  for (const char* attribute : identityAttributes) {
    char path[64];
    std::snprintf(path, sizeof path, "/sys/bus/pci/devices/%04x:%02x:%02x.%x/%s", gpu.domain, gpu.bus, gpu.device,
                  gpu.function, attribute);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::pair{std::string(path), errno};
    char text[16];
    ssize_t count = ::read(fd, text, sizeof text);
    int error = errno;
    ::close(fd);
    if (count <= 0) return std::pair{std::string(path), count < 0 ? error : EIO};
  }
  return std::nullopt;
}

char versionDigit(unsigned value) { return "0123456789abcdefghijklmnopqrstuvwxyz-"[value > 35 ? 36 : value]; }

/// Says why an unmatched GPU is not offered: no device library for its
/// ISA, or none that can be named.
void reportUnmatched(const DetectedGpu& gpu, const std::filesystem::path& libraries) {
  std::string file = deviceLibraryFileName(gpu.major, gpu.minor, gpu.stepping);
  std::error_code error;
  std::filesystem::file_status status = std::filesystem::status(libraries / file, error);
  if (status.type() == std::filesystem::file_type::not_found) {
    std::printf("  Device with PCIe address %04x:%02x:%02x has unsupported ISA gfx%u%c%c.\n", gpu.domain, gpu.bus,
                gpu.device, gpu.major, versionDigit(gpu.minor), versionDigit(gpu.stepping));
  } else if (error) {
    std::printf("  Device with PCIe address %04x:%02x:%02x: cannot check for %s: %s.\n", gpu.domain, gpu.bus,
                gpu.device, (libraries / file).c_str(), error.message().c_str());
  } else if (auto unreadable = unreadableAttribute(gpu)) {
    std::printf("  Device with PCIe address %04x:%02x:%02x: cannot read %s: %s.\n", gpu.domain, gpu.bus, gpu.device,
                unreadable->first.c_str(), std::strerror(unreadable->second));
  } else {
    std::printf("  Device with PCIe address %04x:%02x:%02x is unsupported for an unknown reason.\n", gpu.domain,
                gpu.bus, gpu.device);
  }
}

} // namespace

std::string deviceLibraryFileName(unsigned major, unsigned minor, unsigned stepping) {
  char name[24];
  std::snprintf(name, sizeof name, "libquorvane_gfx%u%c%c.so", major, versionDigit(minor), versionDigit(stepping));
  return name;
}

std::optional<std::filesystem::path> libraryDirectory() {
  // The kernel's link to the program file, rather than the program's
  // name: that is whatever started it (a link elsewhere, a bare name
  // found along PATH).
  std::error_code error;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return program.parent_path().parent_path() / "lib";
}

bool checkGpuSupport() {
  std::vector<DetectedGpu> gpus;
  gpus.reserve(16);
  // The driver connection ends before the runtime starts.
  if (!detectGpus(gpus)) return false;
  if (gpus.empty()) {
    std::fputs("  No GPUs supported by HSAKMT found.\n", stdout);
    return false;
  }
  // A runtime that cannot start offers no GPU: each is reported below. Only
  // a reason other than finding none is worth a line of its own.
  cudaError_t listed = matchRuntimeDevices(gpus);
  if (listed != cudaSuccess && listed != cudaErrorNoDevice)
    std::printf("  The runtime cannot list its devices: %s.\n", cudaGetErrorString(listed));
  std::optional<std::filesystem::path> libraries = libraryDirectory();
  if (!libraries) {
    std::fputs("  Could not get path to executable.\n", stderr);
    return false;
  }
  bool supported = true;
  for (const DetectedGpu& gpu : gpus) {
    if (gpu.matched) continue;
    reportUnmatched(gpu, *libraries);
    supported = false;
  }
  return supported;
}

} // namespace veldodiag
