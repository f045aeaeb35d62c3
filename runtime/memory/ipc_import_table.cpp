#include "memory/ipc_import_table.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "foundation/api_error.h"
#include "foundation/process_liveness.h"
#include "memory/ipc_export.h"
#include "memory/memory_device.h"
#include "memory/memory_primitives.h"

namespace quorvane {
namespace {

bool filledWith(const unsigned char* slot, unsigned char value) {
  return std::all_of(slot, slot + IpcExport::slotSize, [&](unsigned char byte) { return byte == value; });
}

[[noreturn]] void refuseImport(const char* message) { throw ApiError(cudaErrorMemoryAllocation, "%s", message); }

/// One failure whether the exporter's segment is gone or still attachable.
[[noreturn]] void refuseEndedExporter() {
  throw ApiError(cudaErrorOperatingSystem, "%s", IpcMemoryDescriptor::exporterEndedText);
}

MemoryDevice* deviceWithNode(std::uint32_t node) {
  for (MemoryDevice* device : memoryTopology().devices)
    if (device->kmtNode == node) return device;
  throw ApiError(cudaErrorUnknown, "%s", "Could not find requested NUMA node.");
}

/// The nodes a device's memory is mapped to: its own and its enabled peers'.
std::vector<std::uint32_t> peerNodes(const MemoryDevice& device) {
  std::vector<std::uint32_t> nodes = device.getMappedNodeIds();
  if (nodes.empty()) nodes.push_back(device.kmtNode);
  return nodes;
}

/// Gives back blocks imported before a later one failed; the failure that
/// stopped the import is what the caller sees.
void unregisterQuietly(std::uint64_t address) {
  try {
    unregisterIpcBlock(address);
  } catch (const ApiError&) {
  }
}

} // namespace

std::uint64_t IpcSegmentImport::slotCount() const { return attachment.size / IpcExport::slotSize; }

IpcImportTable::IpcImportTable() : area_(areaStart, areaEnd) {}

IpcImportTable::~IpcImportTable() = default;

std::unique_ptr<IpcSegmentImport> IpcImportTable::attachSegment(const IpcMemoryDescriptor& descriptor) {
  auto segment = std::make_unique<IpcSegmentImport>();
  segment->segment = descriptor.segment;
  segment->host = descriptor.host;
  segment->node = descriptor.node;
  segment->blockLog2 = descriptor.blockLog2;
  segment->device = descriptor.host ? nullptr : deviceWithNode(descriptor.node);
  if (!HostSharedMemory::attachIfPresent(segment->attachment, descriptor.segment, false)) refuseEndedExporter();
  return segment;
}

IpcImportedRange IpcImportTable::importRange(IpcSegmentImport& segment, std::uint64_t first, std::uint64_t count) {
  const std::uint64_t blockSize = std::uint64_t{1} << segment.blockLog2;
  if (count > (areaEnd - areaStart) >> segment.blockLog2)
    refuseImport("IPC memory handle does not fit in the import area.");
  const std::uint64_t address = area_.allocate(count * blockSize, blockSize);
  const std::vector<std::uint32_t> nodes = segment.device ? peerNodes(*segment.device) : std::vector<std::uint32_t>{};
  const auto* slots = static_cast<const unsigned char*>(segment.attachment.address);
  std::uint64_t imported = 0;
  try {
    for (; imported < count; ++imported) {
      const unsigned char* slot = slots + (first + imported) * IpcExport::slotSize;
      if (filledWith(slot, 0)) refuseImport("IPC memory handle points to non-exported memory.");
      if (filledWith(slot, 0xFF))
        refuseImport("IPC memory handle points to memory from a stale allocator (probably a terminated process).");
      importIpcBlock(slot, blockSize, segment.host, segment.device, address + imported * blockSize, nodes.data(),
                     nodes.size());
    }
  } catch (...) {
    for (std::uint64_t block = 0; block < imported; ++block) unregisterQuietly(address + block * blockSize);
    area_.free(address, count * blockSize);
    throw;
  }
  return {0, address, count};
}

IpcOpenResult IpcImportTable::open(const IpcMemoryDescriptor& descriptor) {
  std::lock_guard lock(mutex_);
  if (descriptor.blockLog2 < IpcMemoryDescriptor::minBlockLog2 ||
      descriptor.blockLog2 > IpcMemoryDescriptor::maxBlockLog2)
    refuseImport("IPC memory descriptor has bad block size.");
  // Nothing is exported without a segment and at least one byte, and host
  // memory has no node: a handle saying otherwise was not made by an export.
  if (descriptor.segment < 0 || descriptor.size == 0 || descriptor.offset + descriptor.size < descriptor.offset ||
      descriptor.host != (descriptor.node == IpcMemoryDescriptor::hostNode))
    refuseImport(IpcMemoryDescriptor::malformedText);
  auto found = segments_.find(descriptor.segment);
  // A segment is remembered only once a handle of it opened: a refused
  // handle must not fix the host flag, node and block size that later
  // handles are held to.
  std::unique_ptr<IpcSegmentImport> attached;
  IpcSegmentImport* segment;
  if (found != segments_.end()) {
    segment = found->second.get();
  } else {
    attached = attachSegment(descriptor);
    segment = attached.get();
  }
  if (descriptor.host != segment->host) refuseImport("IPC memory descriptor host-ness is inconsistent.");
  if (descriptor.node != segment->node) refuseImport("IPC memory descriptor NUMA node is inconsistent.");
  if (descriptor.blockLog2 != segment->blockLog2) refuseImport("IPC memory descriptor block size is inconsistent.");
  const std::uint64_t first = descriptor.firstBlock(), count = descriptor.blockCount();
  if (first >= segment->slotCount() || count > segment->slotCount() - first)
    refuseImport("IPC memory descriptor points past its shared segment.");

  const std::pair key{first, count};
  auto range = segment->ranges.find(key);
  if (range == segment->ranges.end()) {
    // The segment outlives its exporter while anything has it attached: an
    // importer, or the exporter's own address space when something else
    // holds that (a reader of its /proc files) and delays its teardown past
    // the exit.
    if (processHasEnded(segment->attachment.creator)) refuseEndedExporter();
    range = segment->ranges.emplace(key, importRange(*segment, first, count)).first;
  }
  if (attached) segments_.emplace(descriptor.segment, std::move(attached));
  ++range->second.references;
  const std::uint64_t address = range->second.address + (descriptor.offset - (first << segment->blockLog2));
  IpcImportedAddress& opened = segment->addresses[address];
  opened.range = key;
  return {address, descriptor.size, segment->device, segment->host, opened.references++ == 0};
}

bool IpcImportTable::close(std::uint64_t address) {
  std::lock_guard lock(mutex_);
  for (auto& [id, segment] : segments_) {
    auto opened = segment->addresses.find(address);
    if (opened == segment->addresses.end()) continue;
    auto range = segment->ranges.find(opened->second.range);
    const bool lastOfAddress = --opened->second.references == 0;
    if (lastOfAddress) segment->addresses.erase(opened);
    if (--range->second.references != 0) return lastOfAddress;
    const IpcImportedRange gone = range->second;
    segment->ranges.erase(range);
    const std::uint64_t blockSize = std::uint64_t{1} << segment->blockLog2;
    std::optional<ApiError> failure;
    for (std::uint64_t block = 0; block < gone.blockCount; ++block) {
      try {
        unregisterIpcBlock(gone.address + block * blockSize);
      } catch (const ApiError& error) {
        if (!failure) failure.emplace(error);
      }
    }
    // Address space whose memory is still registered is not handed out
    // again.
    if (failure) throw *failure;
    area_.free(gone.address, gone.blockCount * blockSize);
    return true;
  }
  refuseImport("Could not free non-existent imported IPC memory.");
}

void IpcImportTable::updatePeerMappings(const MemoryDevice& device) {
  std::lock_guard lock(mutex_);
  std::vector<std::uint32_t> nodes;
  for (auto& [id, segment] : segments_) {
    if (segment->host || segment->device != &device) continue;
    if (nodes.empty()) nodes = peerNodes(device);
    const std::uint64_t blockSize = std::uint64_t{1} << segment->blockLog2;
    for (const auto& [key, range] : segment->ranges)
      for (std::uint64_t block = 0; block < range.blockCount; ++block)
        mapMemoryToDevice(range.address + block * blockSize, blockSize, nodes.data(), nodes.size());
  }
}

} // namespace quorvane
