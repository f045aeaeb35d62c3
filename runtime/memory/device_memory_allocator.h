// A region allocator whose blocks are device memory, or host memory on a
// device without memory of its own.
#pragma once

#include "memory/memory_allocator.h"
#include "memory/memory_flags.h"

namespace quorvane {

// All fields are set once in the constructor and never change, so the commit, release and
// collection paths stay consistent for the allocator's whole life.
class QUORVANE_EXPORT DeviceMemoryAllocator : public MemoryAllocator {
public:
  /// `owner` is not null.
  DeviceMemoryAllocator(std::uint64_t base, std::uint64_t size, std::uint32_t blockLog2, std::uint32_t unitLog2,
                        MemoryDevice* owner, bool ipcExportAllowed, std::uint64_t reserveBlockCount,
                        const DeviceMemoryFlags& flags, bool mapToPeers, bool collectOnOutOfMemory,
                        bool deviceLocalMemory, const HostMemoryFlags& fallback);
  ~DeviceMemoryAllocator() override;

  const DeviceMemoryFlags& flags() const { return flags_; }
  bool deviceLocalMemory() const { return deviceLocalMemory_; }
  // This makes an allocator on the host fallback path count as host-backed, so host block releases
  // sweep it as well.
  bool holdsHostMemory() const override { return !deviceLocalMemory_; }
  const HostMemoryFlags& fallback() const { return fallback_; }

protected:
  void commitBlock(std::uint64_t address, std::uint64_t size) override;
  void releaseBlock(std::uint64_t address, std::uint64_t size) override;
  bool collectsOnOutOfMemory() const override { return collectOnOutOfMemory_; }
  void collectUnusedMemory() override;
  const char* exhaustedMessage() const override { return "Device memory exhausted"; }

private:
  DeviceMemoryFlags flags_;
  // When set, each committed block is also mapped to the owner's mapped node ids.
  bool mapToPeers_;
  bool collectOnOutOfMemory_;
  bool deviceLocalMemory_;
  // Used for every block only when `deviceLocalMemory_` is false; it is unused otherwise.
  HostMemoryFlags fallback_;
};

} // namespace quorvane
