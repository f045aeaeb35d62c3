// The device library object that libquorvane binds for this architecture.
//
// The launchers are not built yet: the kernels, their code objects and the
// registration with the runtime come with the device library's own launch
// paths. Until then every launcher fails with "not supported", so a copy or
// fill path that reaches one reports a result code instead of running
// nothing. The trap handler is a minimal one for the same reason: it loads
// the trap buffer's address (the two literals the runtime patches) into
// ttmp2/ttmp3 and ends the wave, storing nothing yet.
#include <quorvane/device_library.h>
#include "engine/kernel_launch_node.h"

#include <driver_types.h>
#include <veldo/exception.h>

namespace quorvane {
namespace devlib {
/// This library's architecture's trap handler (architecture.cpp).
TrapHandlerCode architectureTrapHandler() noexcept;
} // namespace devlib

class DeviceLibrary final : public DeviceLibraryBase {
public:
  constexpr DeviceLibrary() noexcept = default;
  ~DeviceLibrary() override = default;

  KernelLaunchNode copyMemory(Stream&, KernelArgsLoc, void*, const void*, std::uint64_t,
                              std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                              std::uint64_t, std::uint64_t, bool, bool) const override {
    unsupported("copyMemory");
  }

  KernelLaunchNode tiledCopyMemory(Stream&, KernelArgsLoc, void*, void*, std::uint64_t,
                                   std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                   std::uint32_t, std::uint8_t, AmdSwizzleMode,
                                   bool) const override {
    unsupported("tiledCopyMemory");
  }

  KernelLaunchNode fillMemory(Stream&, KernelArgsLoc, void*, std::uint32_t, std::uint64_t,
                              std::uint64_t, std::uint64_t, std::uint64_t,
                              std::uint64_t) const override {
    unsupported("fillMemory");
  }

  TrapHandlerCode trapHandlerCode() const override {
    return devlib::architectureTrapHandler();
  }

private:
  [[noreturn]] static void unsupported(const char* launcher) {
    throw veldo::ErrorCodeException<cudaError>(
        cudaErrorNotSupported, "%s: this device library carries no kernels", launcher);
  }
};

} // namespace quorvane

// Looked up by name with dlsym, hence the C name; constant-initialized, so it
// is complete before any initializer of this library runs.
extern "C" QUORVANE_EXPORT constinit quorvane::DeviceLibrary __quorvane_device_library_object;
constinit quorvane::DeviceLibrary __quorvane_device_library_object;
