// What the code-object registries need of the runtime around them: the
// devices by ordinal and the table of managed variables.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <quorvane/export.h>

#include "code/code_device.h"

namespace quorvane {

class QUORVANE_EXPORT CodeObjectEnvironment {
public:
  virtual ~CodeObjectEnvironment();

  /// The devices by ordinal. The runtime's implementation initializes the
  /// runtime first (except on the thread running the initialization).
  virtual std::span<CodeDevice* const> devices() = 0;

  /// Takes one ".mi" object of a registered image: the managed variable
  /// (scope, name) gets `size` bytes, initialized from `initialBytes` when
  /// given, and is set up on device `ordinal` (-1: every device) when the
  /// image of scope `imageScope` is used.
  virtual void addManagedVariableInfo(std::uint32_t scope, std::string name, std::uint64_t size, bool defines,
                                      const void* initialBytes, std::uint32_t imageScope, std::int32_t ordinal) = 0;
};

} // namespace quorvane
