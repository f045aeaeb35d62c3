// Shared set-up of the memory tests on the simulated GPU: the driver
// connection, the topology the memory subsystem sees, environment settings
// for the allocators and what the simulated HSAKMT knows about an address.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <qvsim/control.h>

#include "hsakmt/memory.h"
#include "hsakmt/topology.h"
#include "memory/memory_device.h"
#include "scoped_env.h"

namespace quorvane::test {

/// Opens the simulated driver (once per process) on `topology` and publishes
/// one MemoryDevice per simulated GPU, ordinal i on node i + 1.
class SimulatedMemory {
public:
  static SimulatedMemory& open(const char* topology = "gpu") {
    static SimulatedMemory* instance = new SimulatedMemory(topology);
    return *instance;
  }

  MemoryDevice& device(std::size_t ordinal) { return *devices_[ordinal]; }

  /// What the simulated HSAKMT itself records for an address, bypassing the
  /// runtime's interposer.
  static HSAKMT_STATUS platformPointerInfo(std::uint64_t address, HsaPointerInfo& info) {
    using Query = HSAKMT_STATUS (*)(const void*, HsaPointerInfo*);
    static Query query = [] {
      void* library = ::dlopen("libhsakmt.so.1", RTLD_NOW | RTLD_NOLOAD);
      return reinterpret_cast<Query>(::dlsym(library, "hsaKmtQueryPointerInfo"));
    }();
    return query(reinterpret_cast<const void*>(address), &info);
  }

  static long liveAllocations() { return qvsimLiveCount(QVSIM_COUNT_ALLOCATIONS); }

private:
  explicit SimulatedMemory(const char* topology) {
    if (qvsimLoadTopology(topology) != 0) ADD_FAILURE() << qvsimLastError();
    if (hsaKmtOpenKFD() != HSAKMT_STATUS_SUCCESS) ADD_FAILURE() << "hsaKmtOpenKFD failed";
    MemoryTopology published;
    published.cpuKmtNode = 0;
    for (unsigned i = 0; i < qvsimGpuCount(); ++i) {
      const std::uint32_t node = qvsimGpu(i)->node;
      devices_.push_back(std::make_unique<MemoryDevice>(static_cast<std::int32_t>(i), node));
      published.devices.push_back(devices_.back().get());
      published.deviceKmtNodes.push_back(node);
    }
    publishMemoryTopology(std::move(published));
  }

  std::vector<std::unique_ptr<MemoryDevice>> devices_;
};

} // namespace quorvane::test
