/*
 * Hands out windows of one process-wide memfd. take reuses the lowest-offset free window that is
 * large enough, or else appends at the end, growing the file to at least double its size. give
 * punches the returned pages out of the file and merges the window with free neighbours. Fork
 * handlers hold MemoryRanges' mutex across fork, so the child starts from state that no thread was
 * changing, and then make the child forget the file.
 */
#include "backing_file.h"

#include "memory_ranges.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

namespace qvsim {

BackingFile& BackingFile::get() {
  // Intentionally never deleted.
  static BackingFile* instance = new BackingFile;  // outlives every thread that may call in
  return *instance;
}

BackingFile::BackingFile() {
  // The child resets the file state before it releases the mutex, so no child thread can see the
  // parent's free list.
  pthread_atfork([] { MemoryRanges::get().mutex.lock(); }, [] { MemoryRanges::get().mutex.unlock(); },
                 [] {
                   BackingFile::get().forgetInChild();
                   MemoryRanges::get().mutex.unlock();
                 });
}

void BackingFile::forgetInChild() {
  // The inherited descriptor stays open: inherited ranges and handles name it.
  file = -1;
  fileSize = 0;
  end = 0;
  freeWindows.clear();
}

bool BackingFile::take(uint64_t size, int& fd, uint64_t& offset) {
  // The file is created on the first take, which is also the first take after a fork.
  if (file < 0) {
    file = memfd_create("qvsim-memory", MFD_CLOEXEC);
    if (file < 0) return false;
  }
  // First fit in address order keeps windows of blocks committed one after
  // another contiguous in the file.
  for (auto it = freeWindows.begin(); it != freeWindows.end(); ++it) {
    if (it->second < size) continue;
    offset = it->first;
    // Splits the window: taking 4096 bytes from an 8192-byte window at offset 0 returns offset 0
    // and leaves 4096 bytes free at 4096.
    uint64_t rest = it->second - size;
    freeWindows.erase(it);
    if (rest) freeWindows[offset + size] = rest;
    fd = file;
    return true;
  }
  if (end + size > fileSize) {
    // From a fileSize and end of 1 MiB, a 4 KiB request grows the file to 2 MiB; the very first
    // growth is exactly the requested size.
    uint64_t grown = std::max(end + size, fileSize * 2);
    // On failure neither end nor fileSize moves.
    if (ftruncate(file, static_cast<off_t>(grown)) != 0) return false;
    fileSize = grown;
  }
  offset = end;
  end += size;
  fd = file;
  return true;
}

void BackingFile::give(int fd, uint64_t offset, uint64_t size) {
  // A window of another descriptor, such as one inherited from the parent, is dropped without
  // being recorded.
  if (fd != file || file < 0) return;
  // The fallocate result is not checked, and the window is freed either way.
  fallocate(file, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(size));
  auto next = freeWindows.lower_bound(offset);
  if (next != freeWindows.end() && offset + size == next->first) {
    size += next->second;
    next = freeWindows.erase(next);
  }
  // A window ending at the returned offset absorbs the returned window, which may already include
  // its right-hand neighbour.
  if (next != freeWindows.begin()) {
    auto previous = std::prev(next);
    if (previous->first + previous->second == offset) {
      previous->second += size;
      return;
    }
  }
  freeWindows[offset] = size;
}

}  // namespace qvsim
