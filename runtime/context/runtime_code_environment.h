// The code-object registries' view of the library context: its devices, as
// they were numbered, and its table of managed variables.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "code/code_object_environment.h"

namespace quorvane {

class Device;
class LibraryContext;

class RuntimeCodeEnvironment final : public CodeObjectEnvironment {
public:
  explicit RuntimeCodeEnvironment(LibraryContext& context) : context_(context) {}

  /// Initializes the runtime first, except on the thread running the
  /// initialization (which registers the device libraries' code).
  std::span<CodeDevice* const> devices() override;
  void addManagedVariableInfo(std::uint32_t scope, std::string name, std::uint64_t size, bool defines,
                              const void* initialBytes, std::uint32_t imageScope, std::int32_t ordinal) override;

  /// Called by the initialization once the devices are numbered, before any
  /// code object is registered; never changed afterwards.
  void setDevices(std::span<const std::unique_ptr<Device>> devices);

private:
  LibraryContext& context_;
  std::vector<CodeDevice*> devices_;
};

} // namespace quorvane
