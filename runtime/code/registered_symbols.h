// Kernels and device variables as host code names them, and their linked
// forms per device, resolved on first use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <llvm/ADT/SmallVector.h>
#include <quorvane/export.h>

#include "code/kernel_info.h"
#include "code/linked_symbol.h"
#include "foundation/byte_spin_lock.h"

namespace quorvane {

class CodeObjectRegistry;

/// The system's limit on devices: per-device slots of this many never
/// allocate.
inline constexpr unsigned maxDevices = 48;

/// One kernel on one device.
struct DeviceKernel {
  /// The kernel's code entry, looked up by its plain name; resolving it
  /// proves the code is present.
  const LinkedSymbol* symbol;
  /// name + ".kd": its address is the AQL kernel object.
  const KernelDescriptorSymbol* descriptor;
  /// name + ".ki": maximum block size and the parameters' layout.
  const KernelInfo* info;
};

/// A kernel registered by host code; also the handle compiled code keeps.
struct QUORVANE_EXPORT RegisteredKernel {
  RegisteredKernel(const void* hostPointer, std::string name, std::uint32_t scope, CodeObjectRegistry* owner)
      : hostPointer(hostPointer), name(std::move(name)), scope(scope), owner(owner) {}

  /// The kernel on device `ordinal`, looked up in the owner's registry chain
  /// on first use (which links the chain's code objects for that device).
  /// A failed lookup caches nothing.
  DeviceKernel* getDeviceKernel(int ordinal);

  const void* hostPointer;
  std::string name;
  /// Guards `devices`; held across the first resolution on a device.
  ByteSpinLock lock;
  std::uint32_t scope;
  CodeObjectRegistry* owner;
  /// By device ordinal; null where not resolved yet.
  llvm::SmallVector<std::unique_ptr<DeviceKernel>, maxDevices> devices;
};

/// A device variable registered by host code.
struct QUORVANE_EXPORT RegisteredVariable {
  RegisteredVariable(const void* hostPointer, std::string name, std::uint32_t scope, CodeObjectRegistry* owner)
      : hostPointer(hostPointer), name(std::move(name)), scope(scope), owner(owner) {}

  /// The variable's linked symbol on device `ordinal` (its device address
  /// and size), looked up on first use; the linker owns the record.
  const LinkedSymbol* getDeviceSymbol(int ordinal);

  const void* hostPointer;
  std::string name;
  ByteSpinLock lock;
  std::uint32_t scope;
  CodeObjectRegistry* owner;
  llvm::SmallVector<const LinkedSymbol*, maxDevices> devices;
};

} // namespace quorvane
