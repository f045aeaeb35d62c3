// Counting replacement of the global allocation functions, so a benchmark
// can report the heap allocations of the path it times: the library's own
// allocations come here too. Replaces operator new and delete for the whole
// program: include it in one source file of a benchmark program only.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <execinfo.h>
#include <unistd.h>

// GCC takes the free() in the replaced delete for a mismatch with the
// replaced new.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace quorvane::bench {

/// Every allocation through operator new since the program started.
inline std::atomic<std::uint64_t> heapAllocations{0};
/// The calling thread's share of them: what a timed call itself allocates,
/// without the engine's and the simulator's threads.
inline thread_local std::uint64_t threadHeapAllocations = 0;
/// While set, each allocation of the calling thread prints its backtrace to
/// standard error: where an allocation that should not happen comes from.
inline thread_local bool traceThreadAllocations = false;

/// Prints the caller's stack; the flag is off meanwhile, since resolving the
/// frames may allocate.
inline void printAllocationTrace() {
  traceThreadAllocations = false;
  void* frames[48];
  backtrace_symbols_fd(frames, backtrace(frames, 48), STDERR_FILENO);
  static constexpr char separator[] = "----\n";
  [[maybe_unused]] auto written = write(STDERR_FILENO, separator, sizeof separator - 1);
  traceThreadAllocations = true;
}

inline void countAllocation() {
  heapAllocations.fetch_add(1, std::memory_order_relaxed);
  ++threadHeapAllocations;
  if (traceThreadAllocations) printAllocationTrace();
}

} // namespace quorvane::bench

void* operator new(std::size_t size) {
  quorvane::bench::countAllocation();
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
// Over-aligned types (cache-line aligned pool objects) come here: counted too.
void* operator new(std::size_t size, std::align_val_t alignment) {
  quorvane::bench::countAllocation();
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc takes only whole multiples of the alignment.
  const std::size_t rounded = (std::max<std::size_t>(size, 1) + align - 1) / align * align;
  if (void* memory = std::aligned_alloc(align, rounded)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
