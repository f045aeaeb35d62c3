/*
 * Forwards the code-object registries' requests to the library context and keeps the code view of
 * each numbered device, filled once by setDevices and handed out as a span by devices().
 */
#include "context/runtime_code_environment.h"

#include <quorvane/library_context.h>

#include "context/device.h"
#include "context/device_seams.h"

namespace quorvane {

std::span<CodeDevice* const> RuntimeCodeEnvironment::devices() {
  // devices_ is filled during initialization, so this call must come before the return.
  LibraryContext::get(true);
  return devices_;
}

void RuntimeCodeEnvironment::addManagedVariableInfo(std::uint32_t scope, std::string name, std::uint64_t size,
                                                    bool defines, const void* initialBytes, std::uint32_t imageScope,
                                                    std::int32_t ordinal) {
  context_.addManagedVariableInfo(scope, std::move(name), size, defines, initialBytes, imageScope, ordinal);
}

void RuntimeCodeEnvironment::setDevices(std::span<const std::unique_ptr<Device>> devices) {
  devices_.clear();
  for (const std::unique_ptr<Device>& device : devices) devices_.push_back(device->code.get());
}

} // namespace quorvane
