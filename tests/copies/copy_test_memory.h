// Memory of each kind a copy can name, allocated through the runtime's own
// allocators and freed with the owning object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::test {

enum class MemoryKind { pageable, pinned, device };

const char* nameOf(MemoryKind kind);

class TestMemory {
public:
  TestMemory() = default;
  TestMemory(const TestMemory&) = delete;
  TestMemory& operator=(const TestMemory&) = delete;
  ~TestMemory();

  /// `bytes` of `kind` on device `ordinal` (device memory only).
  void* allocate(MemoryKind kind, std::size_t bytes, int ordinal = 0);
  /// Frees one allocation now (its address stays for freed-pointer tests).
  void release(void* pointer);

private:
  struct Block {
    MemoryKind kind;
    void* pointer;
    std::size_t bytes;
  };
  void free(const Block& block);
  std::vector<Block> blocks;
};

/// The error log's text since `position`.
std::string loggedSince(std::uint32_t position);
std::uint32_t logPosition();

} // namespace quorvane::test
