/*
 * Keeps twins by kernel object and by a key hashed from the kernel's descriptor and leading code,
 * all behind one reader-writer lock. Registration and removal take the lock exclusively, and find
 * takes it shared. Find tries the object map first, then recomputes the key once for each code
 * length that registered keys use. keyLengths_ counts the keys of each length, so removing the
 * last key of a length drops that length from lookups.
 */
#include "kernel_twin_registry.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace qvsim::hsa {

namespace {

/// Byte range of the descriptor's code-entry offset, which differs wherever
/// the kernel is loaded.
constexpr size_t entryOffsetField = 16;
// The eight bytes at offset 16 hold the entry offset, and they are zeroed before hashing.
constexpr size_t entryOffsetSize = 8;

// Offset basis and prime of 64-bit FNV-1a, which hashBytes applies byte by byte.
constexpr uint64_t fnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t fnvPrime = 0x100000001b3ull;

uint64_t hashBytes(uint64_t hash, const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * fnvPrime;
  return hash;
}

/// Final avalanche so that similar inputs spread over the whole word.
uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  return x ^ (x >> 33);
}

}  // namespace

qvsim_kernel_twin_key_t computeTwinKey(const void* descriptor, const void* code, size_t codeBytes) {
  uint8_t masked[QVSIM_KERNEL_DESCRIPTOR_SIZE];
  std::memcpy(masked, descriptor, sizeof masked);
  std::memset(masked + entryOffsetField, 0, entryOffsetSize);
  // Code beyond the maximum is not hashed, and the clamped length is the one stored, so asking for
  // more bytes than the maximum gives the key of the maximum.
  const auto length = static_cast<uint32_t>(std::min<size_t>(codeBytes, QVSIM_KERNEL_TWIN_MAX_CODE_BYTES));
  uint64_t hash = hashBytes(fnvOffset, masked, sizeof masked);
  hash = hashBytes(hash, static_cast<const uint8_t*>(code), length);
  // The length also goes into the hash, so keys over the same code prefix but of different lengths
  // hash apart.
  return {mix(hash ^ length), length};
}

const void* kernelEntry(uint64_t kernelObject) {
  int64_t entryOffset = 0;
  // memcpy reads the offset without any alignment requirement; the offset is signed and is added
  // to the descriptor's own address.
  std::memcpy(&entryOffset, reinterpret_cast<const uint8_t*>(kernelObject) + entryOffsetField, sizeof entryOffset);
  return reinterpret_cast<const uint8_t*>(kernelObject) + entryOffset;
}

KernelTwinRegistry& KernelTwinRegistry::instance() {
  static KernelTwinRegistry* registry = new KernelTwinRegistry();  // outlives every packet processor
  return *registry;
}

void KernelTwinRegistry::registerForObject(uint64_t kernelObject, KernelTwin twin) {
  std::unique_lock lock(mutex_);
  byObject_[kernelObject] = twin;
}

void KernelTwinRegistry::registerForKey(qvsim_kernel_twin_key_t key, KernelTwin twin) {
  std::unique_lock lock(mutex_);
  auto [it, inserted] = byKey_.try_emplace(keyId(key), twin);
  if (!inserted) {
    // Two kernels whose keys collide (the same descriptor and covered code)
    // cannot be told apart: a dispatch of either faults rather than run the
    // wrong twin.
    if (it->second.run != twin.run || it->second.userData != twin.userData) it->second = KernelTwin{};
    return;
  }
  // Only a newly inserted key counts toward its length, so each byKey_ entry is counted once,
  // collided ones included.
  auto length = std::find_if(keyLengths_.begin(), keyLengths_.end(),
                             [&](const auto& entry) { return entry.first == key.code_bytes; });
  if (length == keyLengths_.end())
    keyLengths_.emplace_back(key.code_bytes, 1);
  else
    ++length->second;
}

void KernelTwinRegistry::unregisterObject(uint64_t kernelObject) {
  std::unique_lock lock(mutex_);
  byObject_.erase(kernelObject);
}

void KernelTwinRegistry::unregisterKey(qvsim_kernel_twin_key_t key) {
  std::unique_lock lock(mutex_);
  // A key that is not registered changes nothing, which keeps the length counts matched to byKey_.
  if (byKey_.erase(keyId(key)) == 0) return;
  auto length = std::find_if(keyLengths_.begin(), keyLengths_.end(),
                             [&](const auto& entry) { return entry.first == key.code_bytes; });
  if (length != keyLengths_.end() && --length->second == 0) keyLengths_.erase(length);
}

KernelTwin KernelTwinRegistry::find(uint64_t kernelObject) const {
  std::shared_lock lock(mutex_);
  if (auto it = byObject_.find(kernelObject); it != byObject_.end()) return it->second;
  // A null object has no descriptor to read, and without keys there is nothing to compute.
  if (kernelObject == 0 || byKey_.empty()) return {};
  const auto* descriptor = reinterpret_cast<const void*>(kernelObject);
  const void* entry = kernelEntry(kernelObject);
  // Lengths are tried in registration order and the first hit wins; a collided key's empty twin
  // also ends the search.
  for (const auto& [codeBytes, uses] : keyLengths_) {
    auto it = byKey_.find(keyId(computeTwinKey(descriptor, entry, codeBytes)));
    if (it != byKey_.end()) return it->second;
  }
  return {};
}

}  // namespace qvsim::hsa
