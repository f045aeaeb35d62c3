// Bytes that end exactly at an inaccessible page, so that any read past the
// end faults at once rather than passing unnoticed.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>
#include <stdexcept>

#include <sys/mman.h>
#include <unistd.h>

namespace quorvane::test {

class GuardedBytes {
public:
  explicit GuardedBytes(std::span<const std::byte> bytes) {
    std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounds the byte count up to whole pages, e.g. 100 bytes with 4096-byte pages gives 4096, and
    // 0 bytes gives 0; length_ then adds one more page for the guard.
    dataPages_ = (bytes.size() + page - 1) / page * page;
    length_ = dataPages_ + page;
    void* mapping = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<std::byte*>(mapping);
    // The last page of the mapping is made inaccessible so that reading one byte past the data
    // faults.
    if (mprotect(base_ + dataPages_, page, PROT_NONE) != 0) throw std::runtime_error("mprotect failed");
    // Places the data at the end of the data pages, so its last byte sits right before the guard
    // page; 100 bytes land at offset 3996 of a 4096-byte page, and empty input points data_ at the
    // guard page itself.
    data_ = base_ + dataPages_ - bytes.size();
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
    size_ = bytes.size();
  }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  ~GuardedBytes() { munmap(base_, length_); }

  const std::byte* data() const { return data_; }
  std::size_t size() const { return size_; }

private:
  std::byte* base_ = nullptr;
  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t dataPages_ = 0;
  std::size_t length_ = 0;
};

} // namespace quorvane::test
