// An empty kernel for benchmarks on the simulated GPU: a stand-in
// descriptor with an empty twin, so that the figures are the runtime's and
// the simulator's own. Launched without a host stub, as module launches are.
#pragma once

#include <cstdint>

#include "code/kernel_call.h"
#include "code/registered_symbols.h"
#include "qvsim/kernel_twin.h"

namespace quorvane::bench {

/// A kernel without code: 1024 threads at most, no shared memory, 64 bytes
/// of arguments.
struct StandInKernel {
  StandInKernel() {
    descriptor.usage = quorvane::KernelResourceUsage{0, 0, 16, 16, false};
    descriptor.address = reinterpret_cast<std::uint64_t>(code);
    info.header = 1024;
    info.parameters = {std::uint64_t{64} << 32};
    kernel = quorvane::DeviceKernel{&descriptor, &descriptor, &info};
    qvsimRegisterKernelTwinForObject(descriptor.address, emptyTwin, nullptr);
  }
  ~StandInKernel() { qvsimUnregisterKernelTwinForObject(descriptor.address); }

  /// One block of 64 threads.
  quorvane::KernelCall call() {
    quorvane::KernelCall result;
    result.kernel = &kernel;
    result.grid = {1, 1, 1};
    result.block = {64, 1, 1};
    result.argumentPointer = arguments;
    result.argumentSize = sizeof arguments;
    return result;
  }

  static void emptyTwin(const void*, const hsa_kernel_dispatch_packet_t*, void*) {}

  alignas(64) std::uint8_t code[64] = {};
  std::uint8_t arguments[64] = {};
  quorvane::KernelDescriptorSymbol descriptor{};
  quorvane::KernelInfo info{};
  quorvane::DeviceKernel kernel{};
};

/// The program's one stand-in, never destroyed (launches may outlive main).
inline StandInKernel& standIn() {
  static StandInKernel* kernel = new StandInKernel();
  return *kernel;
}

} // namespace quorvane::bench
