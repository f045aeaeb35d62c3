// A region allocator whose blocks are host memory.
#pragma once

#include "memory/memory_allocator.h"
#include "memory/memory_flags.h"

namespace quorvane {

class QUORVANE_EXPORT HostMemoryAllocator : public MemoryAllocator {
public:
  HostMemoryAllocator(std::uint64_t base, std::uint64_t size, std::uint32_t blockLog2, std::uint32_t unitLog2,
                      MemoryDevice* owner, bool ipcExportAllowed, std::uint64_t reserveBlockCount,
                      const HostMemoryFlags& flags, bool mapToPeers, bool collectOnOutOfMemory);
  ~HostMemoryAllocator() override;

  const HostMemoryFlags& flags() const { return flags_; }

protected:
  void commitBlock(std::uint64_t address, std::uint64_t size) override;
  void releaseBlock(std::uint64_t address, std::uint64_t size) override;
  /// Only once the library context is initialized: before that there are no
  /// devices whose memory could be collected.
  bool collectsOnOutOfMemory() const override;
  void collectUnusedMemory() override;
  const char* exhaustedMessage() const override { return "Host memory exhausted"; }

private:
  HostMemoryFlags flags_;
  bool mapToPeers_;
  bool collectOnOutOfMemory_;
};

} // namespace quorvane
