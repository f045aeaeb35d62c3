// The one description of a kernel launch that every launch path fills and
// hands to a stream. The device libraries build it field by field, so its
// layout is part of libquorvane's exported interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <quorvane/export.h>

namespace quorvane {

struct DeviceKernel;
struct KernelInfo;
class KernelRegistry;

struct QUORVANE_EXPORT KernelCall {
  struct Extent {
    std::uint32_t x;
    std::uint32_t y;
    std::uint32_t z;
  };

  /// The kernel on the launch's device; borrowed.
  DeviceKernel* kernel = nullptr;
  /// In blocks.
  Extent grid{};
  /// In threads.
  Extent block{};
  std::uint32_t dynamicSharedMemory = 0;
  /// The packed parameter block, when the call owns it.
  std::vector<std::byte> argumentBytes;
  /// A caller-owned packed parameter block; when set the stream takes it
  /// (with argumentSize) and ignores argumentBytes.
  const void* argumentPointer = nullptr;
  std::uint64_t argumentSize = 0;
  /// One pointer per kernel parameter (the kernelParams convention), taken
  /// when argumentPointer is not set: the stream writes them straight into
  /// the launch's argument record, so that the bytes are copied once.
  void* const* argumentList = nullptr;

  /// kernel = the device kernel of the host function registered in the
  /// runtime's kernel registry. Code 1 for a host function never registered,
  /// code 200 for a kernel missing on the device; the kernel is left unchanged
  /// on failure.
  void setKernelSymbolFromHostFunction(const void* hostFunction, int deviceOrdinal);
  /// The same against a given registry.
  void setKernelSymbolFromHostFunction(KernelRegistry& registry, const void* hostFunction, int deviceOrdinal);
};

/// Lays out the arguments (one pointer per kernel parameter, the
/// kernelParams convention) as the kernel's parameter block in the call's
/// argument bytes, at the offsets of its kernel information; gaps are zero.
/// The call's kernel must be set; with no parameters `args` is not read.
QUORVANE_EXPORT void packKernelArguments(KernelCall& call, void* const* args);

/// The bytes of the kernel's parameter block: up to its furthest parameter.
QUORVANE_EXPORT std::uint64_t kernelArgumentSize(const KernelInfo& info) noexcept;
/// Writes the arguments (as for packKernelArguments) into `block`, which
/// holds kernelArgumentSize bytes; gaps are zero.
QUORVANE_EXPORT void writeKernelArguments(const KernelInfo& info, void* const* args, std::byte* block) noexcept;

} // namespace quorvane
