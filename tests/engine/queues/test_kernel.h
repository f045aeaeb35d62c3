// A kernel the simulated GPU runs as a twin, for tests that place dispatches.
#pragma once

#include <array>
#include <cstdint>

#include "code/registered_symbols.h"
#include "qvsim/kernel_twin.h"

namespace quorvane::test {

/// A kernel the simulated GPU can run: its descriptor's address is the
/// kernel object, and a twin is registered for it.
class TestKernel {
public:
  TestKernel(std::uint64_t privateSize, std::uint64_t staticGroup, std::uint32_t minimumGroup,
             qvsim_kernel_twin_t twin, void* userData) {
    descriptor.name = "test.kd";
    descriptor.address = reinterpret_cast<std::uint64_t>(descriptorBytes.data());
    descriptor.size = 64;
    descriptor.weak = false;
    descriptor.section = nullptr;
    descriptor.usage = {privateSize, staticGroup, 16, 16, false};
    info.header = (std::uint64_t{minimumGroup} << 32) | 1024;
    kernel = {&descriptor, &descriptor, &info};
    qvsimRegisterKernelTwinForObject(descriptor.address, twin, userData);
  }
  ~TestKernel() { qvsimUnregisterKernelTwinForObject(descriptor.address); }

  DeviceKernel* get() { return &kernel; }
  std::uint64_t object() const { return descriptor.address; }

private:
  alignas(64) std::array<unsigned char, 64> descriptorBytes{};
  KernelDescriptorSymbol descriptor;
  KernelInfo info;
  DeviceKernel kernel;
};

} // namespace quorvane::test
