// The kernel information object (".ki") of a kernel, computed from its
// parameter types: {u64 header, u32 count, count x {u32 offset, u32 size}},
// unaligned. The header's low word is the maximum block size; the device
// pass replaces the default with the kernel's launch bounds.
#pragma once

#include <type_traits>

namespace qvcc {

template <unsigned Count> struct KernelInformationObject {
  unsigned long long header;
  unsigned count;
  unsigned parameters[Count == 0 ? 1 : 2 * Count];
} __attribute__((packed));

inline constexpr unsigned defaultMaxThreads = 1024;

/// Kernel arguments lie in order, each at its natural alignment, as the
/// AMDGPU back end lays out the kernel argument segment.
template <typename... Parameters>
constexpr KernelInformationObject<sizeof...(Parameters)> kernelInformation(void (*)(Parameters...)) {
  KernelInformationObject<sizeof...(Parameters)> info{};
  info.header = defaultMaxThreads;
  info.count = sizeof...(Parameters);
  unsigned offset = 0;
  unsigned index = 0;
  ((offset = (offset + alignof(Parameters) - 1) / alignof(Parameters) * alignof(Parameters),
    info.parameters[2 * index] = offset, info.parameters[2 * index + 1] = sizeof(Parameters),
    offset += sizeof(Parameters), ++index),
   ...);
  return info;
}

/// Function addresses from the host are no device code addresses, and
/// device code addresses are no twin addresses: such a kernel is refused.
template <typename... Parameters> constexpr bool takesFunctionPointer(void (*)(Parameters...)) {
  return (false || ... || std::is_function_v<std::remove_pointer_t<Parameters>>);
}

} // namespace qvcc
