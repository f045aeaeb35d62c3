// The one memfd behind every allocation of this process, carved into
// page-aligned windows. One file instead of one per allocation keeps the
// process within its descriptor limit when the runtime commits many small
// blocks, and lets neighbouring blocks share one kernel mapping; the file can
// still be opened by other processes for sharing.
#pragma once

#include <cstdint>
#include <map>

namespace qvsim {

/// Callers hold MemoryRanges::mutex.
class BackingFile {
 public:
  static BackingFile& get();

  /// Reserves a window of `size` bytes; false when no file can be had.
  bool take(uint64_t size, int& fd, uint64_t& offset);
  /// Returns a window. Its pages go back to the system only when `fd` is this
  /// process's own file: a forked child must not punch holes into memory
  /// that it inherited from its parent.
  void give(int fd, uint64_t offset, uint64_t size);

 private:
  BackingFile();
  /// After fork: the child starts a file of its own on its next allocation.
  void forgetInChild();

  int file = -1;
  uint64_t fileSize = 0;
  uint64_t end = 0;                          // first offset never handed out
  std::map<uint64_t, uint64_t> freeWindows;  // offset -> size, coalesced
};

}  // namespace qvsim
