// Where dispatches find their CPU twins. Registration may happen before
// hsa_init (device libraries register while they load), so the registry does
// not belong to the runtime's initialized state.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "qvsim/kernel_twin.h"

namespace qvsim::hsa {

struct KernelTwin {
  qvsim_kernel_twin_t run = nullptr;
  void* userData = nullptr;
};

class KernelTwinRegistry {
 public:
  static KernelTwinRegistry& instance();

  void registerForObject(uint64_t kernelObject, KernelTwin twin);
  void registerForKey(qvsim_kernel_twin_key_t key, KernelTwin twin);
  void unregisterObject(uint64_t kernelObject);
  void unregisterKey(qvsim_kernel_twin_key_t key);

  /// The object's own twin, else the twin of its code key; run is null when none.
  KernelTwin find(uint64_t kernelObject) const;

 private:
  static uint64_t keyId(qvsim_kernel_twin_key_t key) { return key.hash ^ (uint64_t{key.code_bytes} << 48); }

  mutable std::shared_mutex mutex_;
  std::unordered_map<uint64_t, KernelTwin> byObject_;
  std::unordered_map<uint64_t, KernelTwin> byKey_;
  /// Code lengths the registered keys cover, with their use counts: a lookup
  /// computes one key per distinct length.
  std::vector<std::pair<uint32_t, uint32_t>> keyLengths_;
};

/// Key computation shared by the C interface and the lookup.
qvsim_kernel_twin_key_t computeTwinKey(const void* descriptor, const void* code, size_t codeBytes);
const void* kernelEntry(uint64_t kernelObject);

/// Key of the kernel `kernelName` of an AMDGPU code object image; false when
/// the image is no ELF64 object or lacks the kernel's symbols.
bool twinKeyFromCodeObject(const void* image, size_t size, const char* kernelName, size_t maxCodeBytes,
                           qvsim_kernel_twin_key_t& key);

}  // namespace qvsim::hsa
