// The export state of one region allocator: a shared segment with one
// 32-byte slot per block of the region, into which a block's HSAKMT share
// handle is written the first time memory in it is exported.
//
// A zero slot was never exported; a slot of 0xFF bytes belongs to an
// allocator that is gone, which importers refuse as stale.
#pragma once

#include <cstdint>
#include <mutex>

#include <quorvane/export.h>

#include "foundation/host_shared_memory.h"
#include "memory/ipc_memory_descriptor.h"

namespace quorvane {

class MemoryAllocator;

class QUORVANE_EXPORT IpcExport {
public:
  static constexpr std::uint64_t slotSize = 32;

  /// Creates the segment; code 304 on failure.
  explicit IpcExport(MemoryAllocator& allocator);
  /// Marks every slot stale and detaches; the segment goes with the last
  /// importer's attachment.
  ~IpcExport();
  IpcExport(const IpcExport&) = delete;
  IpcExport& operator=(const IpcExport&) = delete;

  /// Shares every block of [address, address + size) not shared yet and
  /// describes the range. The blocks stay committed for the allocator's
  /// life, so what importers map is what the exporter's addresses hold.
  IpcMemoryDescriptor exportMemory(std::uint64_t address, std::int64_t size);

  std::int32_t segmentId() const { return segment_.id; }

private:
  unsigned char* slot(std::uint64_t block) { return static_cast<unsigned char*>(segment_.address) + block * slotSize; }

  MemoryAllocator& allocator_;
  const bool host_;
  const std::uint32_t node_;
  /// Two exports of one block must not both share it.
  std::mutex mutex_;
  HostSharedMemory segment_;
};

} // namespace quorvane
