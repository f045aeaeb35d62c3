// The runtime's hsaKmtQueryPointerInfo, which the HSA runtime's own pointer
// queries reach before HSAKMT's: an address inside the runtime's regions is
// answered from the address map alone, as one allocated block per region;
// any other address goes on to the next library's function of that name.
//
// HSA's threads may call it at any time, also before the runtime is
// initialized, so it takes no lock and lets no exception out.
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>

#include <dlfcn.h>

#include <quorvane/export.h>

#include "foundation/api_error.h"
#include "hsakmt/memory.h"
#include "memory/address_classifier.h"
#include "memory/memory_device.h"

namespace quorvane {
namespace {

using QueryPointerInfo = HSAKMT_STATUS (*)(const void*, HsaPointerInfo*);

constexpr std::uint32_t hostRegionFlags = 0x1080C1;
constexpr std::uint32_t deviceFineFlags = 0x80C1;
constexpr std::uint32_t deviceCoarseFlags = 0xA081;

/// The flag word reported for each kind's region; kinds 0 and 1 are never
/// answered here.
// clang-format off
constexpr std::array<std::uint32_t, addressKindCount> regionFlagWords{
  /* Unknown */ 0, /* VirtualReservation */ 0, /* IpcImport */ 0,
  /* HostLarge */ hostRegionFlags, /* HostSmall */ hostRegionFlags, /* HostMedium */ hostRegionFlags,
  /* ManagedLarge */ hostRegionFlags, /* ManagedSmall */ hostRegionFlags, /* ManagedMedium */ hostRegionFlags,
  /* DeviceHostVisible */ deviceFineFlags, /* HostStaging */ deviceFineFlags | 0x20000,
  /* HostCoherent */ hostRegionFlags, /* HostQueue */ deviceFineFlags, /* TrapArea */ hostRegionFlags,
  /* DeviceLarge */ deviceCoarseFlags, /* DeviceSmall */ deviceCoarseFlags, /* DeviceMedium */ deviceCoarseFlags,
  /* DeviceCode */ deviceCoarseFlags | 0x1000, /* DeviceData */ deviceCoarseFlags,
  /* DeviceInternal */ deviceCoarseFlags,
};
// clang-format on

QueryPointerInfo nextQueryPointerInfo() {
  static std::atomic<QueryPointerInfo> next{nullptr};
  QueryPointerInfo function = next.load(std::memory_order_acquire);
  if (function) return function;
  function = reinterpret_cast<QueryPointerInfo>(::dlsym(RTLD_NEXT, "hsaKmtQueryPointerInfo"));
  if (!function)
    throw ApiError(cudaErrorInitializationError, "Cannot find symbol in next library search: %s",
                   "hsaKmtQueryPointerInfo");
  next.store(function, std::memory_order_release);
  return function;
}

/// Whether the address is the runtime's to answer.
bool answersFor(const AddressClass& addressClass, const MemoryTopology& topology) {
  if (addressClass.kind == AddressKind::Unknown || addressClass.kind == AddressKind::VirtualReservation) return false;
  // -1 is "no device", not an ordinal beyond the device count.
  return addressClass.device < 0 || static_cast<std::size_t>(addressClass.device) < topology.deviceCount();
}

void describeRegion(const AddressClass& addressClass, const MemoryTopology& topology, HsaPointerInfo& info) {
  const std::uint32_t device = addressClass.device >= 0 ? static_cast<std::uint32_t>(addressClass.device) : 0;
  const AddressRegion region = regionOfKind(addressClass.kind, device);
  std::memset(reinterpret_cast<char*>(&info) + sizeof info.Type, 0, sizeof info - sizeof info.Type);
  info.Type = HSA_POINTER_ALLOCATED;
  info.Node = addressClass.deviceLocal ? topology.deviceKmtNodes[device] : topology.cpuKmtNode;
  info.MemFlags.Value = regionFlagWords[static_cast<std::uint32_t>(addressClass.kind)];
  info.CPUAddress = addressClass.deviceLocal ? nullptr : reinterpret_cast<void*>(region.base);
  info.GPUAddress = addressClass.inMappedRange ? region.base : 0;
  info.SizeInBytes = region.size;
  if (!addressClass.inMappedRange) return;
  // The node lists live in the published topology, which is never freed, so
  // the answer stays valid after the call as HSAKMT's own answers do.
  if (addressClass.device >= 0) {
    info.NMappedNodes = 1;
    info.MappedNodes = &topology.deviceKmtNodes[device];
  } else if (!topology.deviceKmtNodes.empty()) {
    info.NMappedNodes = static_cast<HSAuint32>(topology.deviceKmtNodes.size());
    info.MappedNodes = topology.deviceKmtNodes.data();
  }
}

} // namespace
} // namespace quorvane

extern "C" QUORVANE_EXPORT HSAKMT_STATUS hsaKmtQueryPointerInfo(const void* pointer, HsaPointerInfo* pointerInfo) {
  using namespace quorvane;
  try {
    const AddressClass addressClass = classifyAddress(reinterpret_cast<std::uint64_t>(pointer));
    const MemoryTopology& topology = memoryTopology();
    if (!answersFor(addressClass, topology)) return nextQueryPointerInfo()(pointer, pointerInfo);
    if (!pointerInfo) return HSAKMT_STATUS_INVALID_PARAMETER;
    describeRegion(addressClass, topology, *pointerInfo);
    return HSAKMT_STATUS_SUCCESS;
  } catch (const std::exception& error) {
    // The caller is the HSA runtime's C code: nothing may unwind into it.
    std::fprintf(stderr, "%s\n", error.what());
  } catch (...) {
  }
  return HSAKMT_STATUS_ERROR;
}
