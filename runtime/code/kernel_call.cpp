#include "code/kernel_call.h"

#include <cstring>

#include "code/host_symbol_registries.h"
#include "code/host_symbol_registry.h"

namespace quorvane {

namespace {

/// Room for the usual parameter block, so that packing allocates once.
constexpr std::size_t initialArgumentCapacity = 4096;

} // namespace

void KernelCall::setKernelSymbolFromHostFunction(const void* hostFunction, int deviceOrdinal) {
  setKernelSymbolFromHostFunction(kernelRegistry(), hostFunction, deviceOrdinal);
}

void KernelCall::setKernelSymbolFromHostFunction(KernelRegistry& registry, const void* hostFunction,
                                                 int deviceOrdinal) {
  kernel = registry.lookupHostStub(hostFunction)->getDeviceKernel(deviceOrdinal);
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

} // namespace quorvane
