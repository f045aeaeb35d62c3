// Sharing memory between processes. A handle names the exporting process,
// its backing file's descriptor and the shared window of that file; the
// importer opens the file through /proc and maps the window, at the address
// it asks for when it asks for one. The handle stays valid while the
// exporting process lives: a window freed and reused in the meantime shows
// its new contents (the runtime marks stale exports itself).
#include "entry.h"
#include "memory_ranges.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

using qvsim::MemoryRange;
using qvsim::MemoryRanges;
using qvsim::RangeKind;

constexpr uint32_t handleMagic = 0x48535651;  // "QVSH"

/// Layout of HsaSharedMemoryHandle::ShareHandle in this platform.
struct ShareRecord {
  uint32_t magic;
  uint32_t processId;
  uint32_t fd;
  uint32_t node;
  uint32_t offsetPages;  // of the window in the file
  uint32_t sizePages;    // of the window
  uint64_t inode;        // identifies the file: the descriptor number may be reused
};
static_assert(sizeof(ShareRecord) == sizeof(HsaSharedMemoryHandle));

int openExportedFile(const ShareRecord& record) {
  int fd;
  if (record.processId == static_cast<uint32_t>(getpid())) {
    fd = fcntl(static_cast<int>(record.fd), F_DUPFD_CLOEXEC, 0);
  } else {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/fd/%u", record.processId, record.fd);
    fd = open(path, O_RDWR | O_CLOEXEC);
  }
  struct stat status {};
  if (fd >= 0 && (fstat(fd, &status) != 0 || status.st_ino != record.inode)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

extern "C" HSAKMT_STATUS hsaKmtShareMemory(void* memoryAddress, HSAuint64 sizeInBytes,
                                           HsaSharedMemoryHandle* sharedMemoryHandle) {
  QVSIM_KMT_ENTRY();
  uint64_t address = reinterpret_cast<uint64_t>(memoryAddress);
  if (!sharedMemoryHandle || sizeInBytes == 0 || address % qvsim::pageSize) return HSAKMT_STATUS_INVALID_PARAMETER;
  MemoryRanges& ranges = MemoryRanges::get();
  std::lock_guard lock(ranges.mutex);
  MemoryRange* range = ranges.containing(address);
  if (!range || range->kind != RangeKind::Allocated) return HSAKMT_STATUS_INVALID_PARAMETER;
  uint64_t size = qvsim::pageUp(sizeInBytes);
  if (address + size > range->start + range->size) return HSAKMT_STATUS_INVALID_PARAMETER;
  struct stat status {};
  if (fstat(range->memfd, &status) != 0) return HSAKMT_STATUS_ERROR;
  ShareRecord record{handleMagic,
                     static_cast<uint32_t>(getpid()),
                     static_cast<uint32_t>(range->memfd),
                     range->node,
                     static_cast<uint32_t>((range->fileOffset + address - range->start) / qvsim::pageSize),
                     static_cast<uint32_t>(size / qvsim::pageSize),
                     static_cast<uint64_t>(status.st_ino)};
  std::memcpy(sharedMemoryHandle, &record, sizeof record);
  return HSAKMT_STATUS_SUCCESS;
}

extern "C" HSAKMT_STATUS hsaKmtRegisterSharedHandle(const HsaSharedMemoryHandle* sharedMemoryHandle,
                                                    void** memoryAddress, HSAuint64* sizeInBytes) {
  QVSIM_KMT_ENTRY();
  if (!sharedMemoryHandle || !memoryAddress || !sizeInBytes) return HSAKMT_STATUS_INVALID_PARAMETER;
  ShareRecord record;
  std::memcpy(&record, sharedMemoryHandle, sizeof record);
  if (record.magic != handleMagic || record.sizePages == 0) return HSAKMT_STATUS_INVALID_HANDLE;
  uint64_t size = static_cast<uint64_t>(record.sizePages) * qvsim::pageSize;
  uint64_t wanted = reinterpret_cast<uint64_t>(*memoryAddress);
  if (wanted % qvsim::pageSize) return HSAKMT_STATUS_MEMORY_ALIGNMENT;

  MemoryRanges& ranges = MemoryRanges::get();
  std::lock_guard lock(ranges.mutex);
  if (wanted && ranges.overlaps(wanted, size)) return HSAKMT_STATUS_ERROR;
  int fd = openExportedFile(record);
  // The exporter is gone or freed the memory.
  if (fd < 0) return HSAKMT_STATUS_INVALID_HANDLE;
  void* mapping = mmap(reinterpret_cast<void*>(wanted), size, PROT_READ | PROT_WRITE,
                       MAP_SHARED | (wanted ? MAP_FIXED_NOREPLACE : 0), fd, static_cast<off_t>(record.offsetPages * qvsim::pageSize));
  int error = errno;
  close(fd);
  if (mapping == MAP_FAILED) return error == ENOMEM ? HSAKMT_STATUS_NO_MEMORY : HSAKMT_STATUS_ERROR;
  if (wanted && reinterpret_cast<uint64_t>(mapping) != wanted) {
    munmap(mapping, size);
    return HSAKMT_STATUS_ERROR;
  }
  auto range = std::make_unique<MemoryRange>();
  range->start = reinterpret_cast<uint64_t>(mapping);
  range->size = size;
  range->kind = RangeKind::Imported;
  range->node = record.node;
  ranges.insert(std::move(range));
  *memoryAddress = mapping;
  *sizeInBytes = size;
  return HSAKMT_STATUS_SUCCESS;
}
