// Counting replacement of the global allocation functions, so a benchmark
// can report the heap allocations of the path it times: the library's own
// allocations come here too. Replaces operator new and delete for the whole
// program: include it in one source file of a benchmark program only.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

// GCC takes the free() in the replaced delete for a mismatch with the
// replaced new.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace quorvane::bench {

/// Every allocation through operator new since the program started.
inline std::atomic<std::uint64_t> heapAllocations{0};
/// The calling thread's share of them: what a timed call itself allocates,
/// without the engine's and the simulator's threads.
inline thread_local std::uint64_t threadHeapAllocations = 0;

} // namespace quorvane::bench

void* operator new(std::size_t size) {
  quorvane::bench::heapAllocations.fetch_add(1, std::memory_order_relaxed);
  ++quorvane::bench::threadHeapAllocations;
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
