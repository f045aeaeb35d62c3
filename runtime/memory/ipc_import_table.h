// Memory of other processes placed in this one: the IPC import area, each
// attached export segment and the block ranges imported from it.
//
// A range is keyed by its first block and its block count, so a handle that
// covers more blocks than an earlier import from the same first block gets
// an import of its own instead of a view that ends too early. Each address
// handed out counts its own opens, so closing one handle never ends another
// handle's record while its memory is still mapped.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <quorvane/export.h>

#include "foundation/host_shared_memory.h"
#include "memory/address_range_allocator.h"
#include "memory/ipc_memory_descriptor.h"

namespace quorvane {

class MemoryDevice;

struct IpcImportedRange {
  std::uint64_t references = 0;
  /// Of the first block.
  std::uint64_t address = 0;
  std::uint64_t blockCount = 0;
};

/// Opens of one address, and the range that holds it.
struct IpcImportedAddress {
  std::uint64_t references = 0;
  /// First block, block count.
  std::pair<std::uint64_t, std::uint64_t> range;
};

/// One attached export segment of another process.
struct IpcSegmentImport {
  std::int32_t segment = -1;
  bool host = false;
  std::uint32_t node = IpcMemoryDescriptor::hostNode;
  std::uint32_t blockLog2 = 0;
  /// The device with that node; null for host memory.
  MemoryDevice* device = nullptr;
  HostSharedMemory attachment;
  std::map<std::pair<std::uint64_t, std::uint64_t>, IpcImportedRange> ranges;
  std::map<std::uint64_t, IpcImportedAddress> addresses;

  ~IpcSegmentImport() { attachment.detach(); }
  std::uint64_t slotCount() const;
};

struct IpcOpenResult {
  std::uint64_t address = 0;
  std::uint64_t size = 0;
  /// The exporting device; null for host memory.
  MemoryDevice* device = nullptr;
  bool host = false;
  /// The address was not open before.
  bool newAddress = false;
};

class QUORVANE_EXPORT IpcImportTable {
public:
  static constexpr std::uint64_t areaStart = 0x180000000000;
  static constexpr std::uint64_t areaEnd = 0x200000000000;

  IpcImportTable();
  IpcImportTable(const IpcImportTable&) = delete;
  IpcImportTable& operator=(const IpcImportTable&) = delete;
  ~IpcImportTable();

  /// Imports (or counts one more open of) the memory a handle describes.
  /// Every field is checked against the attached segment before a slot is
  /// read; a refused handle leaves the table as it was. Memory not imported
  /// yet of an exporter that has ended is refused (code 304) alike whether
  /// its segment is gone or something still holds it.
  IpcOpenResult open(const IpcMemoryDescriptor& descriptor);
  /// Drops one open of `address`. True when it was the address's last, so
  /// its record goes; the blocks are unregistered with the range's last.
  bool close(std::uint64_t address);
  /// Maps the device's imports again to its current peer nodes.
  void updatePeerMappings(const MemoryDevice& device);

private:
  /// The attached segment of a descriptor, or a new attachment that the
  /// caller adds once the open succeeded.
  std::unique_ptr<IpcSegmentImport> attachSegment(const IpcMemoryDescriptor& descriptor);
  /// Places and imports the blocks of a new range; nothing stays on failure.
  IpcImportedRange importRange(IpcSegmentImport& segment, std::uint64_t first, std::uint64_t count);

  std::mutex mutex_;
  AddressRangeAllocator area_;
  std::map<std::int32_t, std::unique_ptr<IpcSegmentImport>> segments_;
};

} // namespace quorvane
