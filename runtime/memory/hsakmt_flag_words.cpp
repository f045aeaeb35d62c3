#include "memory/hsakmt_flag_words.h"

#include <array>

namespace quorvane {
namespace {

enum class Use { DeviceAllocation, HostAllocation, Pin };

/// What a bit depends on in one use.
struct Inputs {
  Use use;
  DeviceMemoryFlags device;
  HostMemoryFlags host;
  bool fixedAddress;
};

struct FlagBit {
  std::uint32_t value;
  /// Whether the bit is set for these inputs.
  bool (*applies)(const Inputs&);
};

bool isDevice(const Inputs& in) { return in.use == Use::DeviceAllocation; }

// clang-format off
constexpr std::array<FlagBit, 8> flagBits{{
  // NonPaged: device memory always; host memory unless pageable; pins never.
  {0x1,      [](const Inputs& in) { return isDevice(in) || (in.use == Use::HostAllocation && !in.host.pageable); }},
  // HostAccess: fine-grained device memory; host memory always.
  {0x40,     [](const Inputs& in) { return isDevice(in) ? in.device.hostAccessible != 0 : true; }},
  // NoSubstitute: always.
  {0x80,     [](const Inputs&) { return true; }},
  // ExecuteAccess.
  {0x1000,   [](const Inputs& in) { return isDevice(in) ? in.device.executable != 0 : in.host.executable != 0; }},
  // CoarseGrain: device memory the host cannot reach; coarse-grained host memory.
  {0x2000,   [](const Inputs& in) { return isDevice(in) ? !in.device.hostAccessible : in.host.coherence == HostCoherence::CoarseGrained; }},
  // FixedAddress: allocations at a named address; pins never.
  {0x8000,   [](const Inputs& in) { return in.use != Use::Pin && in.fixedAddress; }},
  // Uncached.
  {0x20000,  [](const Inputs& in) { return isDevice(in) ? !in.device.cached : in.host.coherence == HostCoherence::Uncached; }},
  // ExtendedCoherent: system-coherent host memory.
  {0x100000, [](const Inputs& in) { return !isDevice(in) && in.host.coherence == HostCoherence::SystemCoherent; }},
}};
// clang-format on

std::uint32_t flagWord(const Inputs& inputs) {
  std::uint32_t word = 0;
  for (const FlagBit& bit : flagBits)
    if (bit.applies(inputs)) word |= bit.value;
  return word;
}

} // namespace

std::uint32_t deviceAllocationFlagWord(const DeviceMemoryFlags& flags, bool fixedAddress) {
  return flagWord({Use::DeviceAllocation, flags, {}, fixedAddress});
}

std::uint32_t hostAllocationFlagWord(const HostMemoryFlags& flags, bool fixedAddress) {
  return flagWord({Use::HostAllocation, {}, flags, fixedAddress});
}

std::uint32_t pinFlagWord(const HostMemoryFlags& flags) { return flagWord({Use::Pin, {}, flags, false}); }

} // namespace quorvane
