#include "code/kernel_call.h"

#include <algorithm>
#include <cstring>

#include "code/host_symbol_registries.h"
#include "code/host_symbol_registry.h"

namespace quorvane {

namespace {

/// Room for the usual parameter block, so that packing allocates once.
constexpr std::size_t initialArgumentCapacity = 4096;

/// The calling thread's last resolution: programs launch the same kernels
/// over and over, and a hit takes neither the registry's lock nor the
/// entry's.
struct ResolvedKernel {
  const KernelRegistry* registry = nullptr;
  const void* hostFunction = nullptr;
  int deviceOrdinal = -1;
  std::uint64_t generation = 0;
  DeviceKernel* kernel = nullptr;
};
constinit thread_local ResolvedKernel lastResolved __attribute__((tls_model("initial-exec")));

} // namespace

void KernelCall::setKernelSymbolFromHostFunction(const void* hostFunction, int deviceOrdinal) {
  setKernelSymbolFromHostFunction(kernelRegistry(), hostFunction, deviceOrdinal);
}

void KernelCall::setKernelSymbolFromHostFunction(KernelRegistry& registry, const void* hostFunction,
                                                 int deviceOrdinal) {
  const std::uint64_t generation = forgottenEntriesGeneration();
  ResolvedKernel& last = lastResolved;
  if (last.registry == &registry && last.hostFunction == hostFunction && last.deviceOrdinal == deviceOrdinal &&
      last.generation == generation) [[likely]] {
    kernel = last.kernel;
    return;
  }
  DeviceKernel* resolved = registry.lookupHostStub(hostFunction)->getDeviceKernel(deviceOrdinal);
  last = {&registry, hostFunction, deviceOrdinal, generation, resolved};
  kernel = resolved;
}

void packKernelArguments(KernelCall& call, void* const* args) {
  const std::vector<std::uint64_t>& parameters = call.kernel->info->parameters;
  std::vector<std::byte>& bytes = call.argumentBytes;
  for (std::size_t index = 0; index < parameters.size(); ++index) {
    if (bytes.empty() && bytes.capacity() < initialArgumentCapacity) {
      std::vector<std::byte> fresh;
      fresh.reserve(initialArgumentCapacity);
      bytes.swap(fresh);
    }
    std::uint64_t offset = KernelInfo::parameterOffset(parameters[index]);
    std::uint64_t size = KernelInfo::parameterSize(parameters[index]);
    if (offset + size > bytes.size())
      bytes.resize(offset + size);
    std::memcpy(bytes.data() + offset, args[index], size);
  }
}

std::uint64_t kernelArgumentSize(const KernelInfo& info) noexcept {
  std::uint64_t end = 0;
  for (std::uint64_t parameter : info.parameters)
    end = std::max(end, std::uint64_t{KernelInfo::parameterOffset(parameter)} + KernelInfo::parameterSize(parameter));
  return end;
}

void writeKernelArguments(const KernelInfo& info, void* const* args, std::byte* block) noexcept {
  // Every byte below `written` holds an argument or a gap's zero: a gap is
  // zeroed when a parameter past it comes, and a later parameter that
  // overlaps an earlier one wins, as when packing.
  std::uint64_t written = 0;
  for (std::size_t index = 0; index < info.parameters.size(); ++index) {
    std::uint64_t offset = KernelInfo::parameterOffset(info.parameters[index]);
    std::uint64_t size = KernelInfo::parameterSize(info.parameters[index]);
    if (offset > written) std::memset(block + written, 0, offset - written);
    std::memcpy(block + offset, args[index], size);
    written = std::max(written, offset + size);
  }
}

} // namespace quorvane
