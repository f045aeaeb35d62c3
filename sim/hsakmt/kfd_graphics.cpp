// Graphics buffers handed to the driver as dma-buf descriptors. A simulated
// graphics buffer is any shareable file (the test tooling's GL stand-in
// uses memfds): registration maps the file at a new address, as the driver
// imports the buffer into the GPU address space, and hands out the metadata
// the graphics driver attached to the buffer.
#include "entry.h"
#include "memory_ranges.h"
#include "qvsim/control.h"
#include "topology.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace {

using qvsim::MemoryRange;
using qvsim::MemoryRanges;
using qvsim::RangeKind;

/// A buffer is its file: descriptors duplicated or passed on name the same one.
using BufferKey = std::pair<dev_t, ino_t>;

struct BufferMetadata {
  std::mutex mutex;
  std::map<BufferKey, std::vector<unsigned char>> byBuffer;
};

BufferMetadata& bufferMetadata() {
  static BufferMetadata* metadata = new BufferMetadata();  // used until the process ends
  return *metadata;
}

bool keyOf(int fd, BufferKey& key, off_t* size) {
  struct stat status {};
  if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  key = {status.st_dev, status.st_ino};
  if (size) *size = status.st_size;
  return true;
}

}  // namespace

extern "C" int qvsimSetGraphicsMetadata(int fd, const void* metadata, uint32_t size) {
  BufferKey key;
  if (!keyOf(fd, key, nullptr) || (size && !metadata)) return -1;
  BufferMetadata& all = bufferMetadata();
  std::lock_guard lock(all.mutex);
  if (size == 0) {
    all.byBuffer.erase(key);
    return 0;
  }
  const auto* bytes = static_cast<const unsigned char*>(metadata);
  all.byBuffer[key].assign(bytes, bytes + size);
  return 0;
}

extern "C" HSAKMT_STATUS hsaKmtRegisterGraphicsHandleToNodes(HSAuint64 graphicsResourceHandle,
                                                             HsaGraphicsResourceInfo* graphicsResourceInfo,
                                                             HSAuint64 numberOfNodes, HSAuint32* nodeArray) {
  QVSIM_KMT_ENTRY();
  if (!graphicsResourceInfo || numberOfNodes == 0 || !nodeArray || numberOfNodes > 64)
    return HSAKMT_STATUS_INVALID_PARAMETER;
  qvsim::Topology& topology = qvsim::Topology::get();
  for (HSAuint64 i = 0; i < numberOfNodes; ++i)
    if (!topology.isGpuNode(nodeArray[i])) return HSAKMT_STATUS_INVALID_NODE_UNIT;
  if (graphicsResourceHandle > static_cast<HSAuint64>(INT32_MAX)) return HSAKMT_STATUS_INVALID_HANDLE;
  const int fd = static_cast<int>(graphicsResourceHandle);
  BufferKey key;
  off_t fileSize = 0;
  if (!keyOf(fd, key, &fileSize) || fileSize <= 0) return HSAKMT_STATUS_INVALID_HANDLE;
  const uint64_t size = qvsim::pageUp(static_cast<uint64_t>(fileSize));
  void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapping == MAP_FAILED) return HSAKMT_STATUS_NO_MEMORY;

  auto range = std::make_unique<MemoryRange>();
  range->start = reinterpret_cast<uint64_t>(mapping);
  range->size = size;
  range->kind = RangeKind::Imported;
  range->node = nodeArray[0];
  {
    BufferMetadata& all = bufferMetadata();
    std::lock_guard lock(all.mutex);
    auto found = all.byBuffer.find(key);
    if (found != all.byBuffer.end()) range->metadata = found->second;
  }
  MemoryRanges& ranges = MemoryRanges::get();
  std::lock_guard lock(ranges.mutex);
  MemoryRange& inserted = ranges.insert(std::move(range));
  graphicsResourceInfo->MemoryAddress = mapping;
  graphicsResourceInfo->SizeInBytes = static_cast<uint64_t>(fileSize);
  graphicsResourceInfo->Metadata = inserted.metadata.empty() ? nullptr : inserted.metadata.data();
  graphicsResourceInfo->MetadataSizeInBytes = static_cast<uint32_t>(inserted.metadata.size());
  return HSAKMT_STATUS_SUCCESS;
}
