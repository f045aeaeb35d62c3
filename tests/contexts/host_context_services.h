// Context device services over host memory, as the simulated GPU's memory is:
// blocks from the heap, copies and fills as memcpy and memset. Installed for
// the whole test program, so contexts can be built before the device's own
// set-up exists, and device code can be played by the test writing memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "context/cuda_context_device_services.h"

namespace quorvane::test {

class HostContextServices final : public ContextDeviceServices {
public:
  void setUp(Device&) override { ++setUps; }
  std::uint64_t allocate(Device&, AddressKind kind, std::uint64_t size, std::uint64_t alignment) override;
  void release(Device&, AddressKind, std::uint64_t address, std::uint64_t size) noexcept override;
  std::uint64_t allocateApplicationMemory(Device&, std::uint64_t size, std::uint64_t alignment) override;
  void freeApplicationMemory(std::uint64_t address) override;
  /// Sleeps `teardownPause` microseconds: a context's teardown then lasts
  /// long enough for racing calls to meet it.
  void freeContextAllocations(CUDAContext&) override;
  void copy(Device&, void* destination, const void* source, std::uint64_t size, bool) override;
  void zero(Device&, void* destination, std::uint64_t size) override;
  void deviceInfoRecord(const Device& device, std::uint8_t* record) override;
  std::uint64_t userDebugBlock(Device& device) override;
  bool readDeviceText(Device&, std::uint64_t address, std::size_t maxLength, std::string& text) override;

  /// Makes the allocation `n` calls from now (1: the next) fail with code 2.
  void failAllocation(int n) { failCountdown.store(n); }
  /// Blocks currently held, of both kinds.
  std::size_t liveBlocks();
  /// A block of application memory the test fills, as device code's data.
  std::uint64_t allocateDeviceData(std::uint64_t size);
  std::uint64_t debugBlocks[2][32] = {};
  /// Device set-ups asked for.
  std::atomic<int> setUps{0};
  std::atomic<unsigned> teardownPause{0};

private:
  std::uint64_t take(std::uint64_t size, std::uint64_t alignment);
  void give(std::uint64_t address) noexcept;

  std::mutex mutex;
  std::map<std::uint64_t, std::uint64_t> blocks;
  std::atomic<int> failCountdown{0};
};

/// The services installed for the test program.
HostContextServices& hostServices();

} // namespace quorvane::test
