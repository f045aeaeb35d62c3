// A deliberately plain address-range allocator to check the real one against:
// a sorted vector of used runs and a linear scan over the gaps in address
// order, keeping the best placement so far, exactly as the placement rule
// reads. Failures come back as values rather than exceptions.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <driver_types.h>

namespace quorvane::rangecheck {

// A used range, half-open as printed. runs_ keeps these sorted by start, disjoint, and never
// touching.
struct UsedRun {
  std::uint64_t start;
  std::uint64_t end;
  bool operator==(const UsedRun&) const = default;
};

// address is set only by a successful allocate and is 0 otherwise. The defaulted comparison also
// compares the message text.
struct Outcome {
  cudaError code = cudaSuccess;
  std::string message;
  std::uint64_t address = 0;
  bool operator==(const Outcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const UsedRun& run) {
  return out << std::hex << "[0x" << run.start << ", 0x" << run.end << ")" << std::dec;
}

inline std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  if (outcome.code != cudaSuccess) return out << "error " << outcome.code << " \"" << outcome.message << "\"";
  return out << std::hex << "0x" << outcome.address << std::dec;
}

// Hands out ranges inside [start_, end_), recording every used range in runs_.
class ReferenceRangeAllocator {
public:
  ReferenceRangeAllocator(std::uint64_t start, std::uint64_t end) : start_(start), end_(end) {}

  const std::vector<UsedRun>& runs() const { return runs_; }

  // The checks run in a fixed order that decides which error wins. For example, size 0 with
  // alignment 3 reports the power-of-2 message, not the zero-size one.
  Outcome allocate(std::uint64_t size, std::uint64_t alignment) {
    if (size > end_ - start_) return fail(cudaErrorMemoryAllocation, "Requested allocation size exceeds total address space size.");
    if (alignment == 0) return fail(cudaErrorInvalidValue, "Requested alignment is zero.");
    if (!std::has_single_bit(alignment)) return fail(cudaErrorInvalidValue, "Requested alignment is not a power of 2.");
    if (size == 0) return fail(cudaErrorInvalidValue, "Requested allocation size is zero.");
    // Every aligned address has at least k trailing zeros. A candidate with exactly k is aligned
    // no more than the request needs.
    const unsigned k = std::countr_zero(alignment);
    const std::uint64_t mask = alignment - 1;

    std::optional<Candidate> best;
    // Each candidate records the space it would leave below it (front) and above it (back) in its
    // gap.
    auto offer = [&](std::uint64_t c, std::uint64_t g0, std::uint64_t g1) {
      Candidate candidate{c, c - g0, g1 - (c + size), static_cast<unsigned>(std::countr_zero(c))};
      if (!best || better(candidate, *best)) best = candidate;
    };
    // The gaps are visited in address order: before the first run, between each pair of runs, and
    // after the last. Because better is strict, ties keep the earlier, lower candidate.
    for (std::size_t i = 0; i <= runs_.size(); ++i) {
      // A candidate that fills its gap exactly with minimal alignment cannot be beaten by any
      // later one, so the scan stops.
      if (best && best->front == 0 && best->back == 0 && best->trailingZeros == k) break;
      const bool final = i == runs_.size();
      const std::uint64_t g0 = i == 0 ? start_ : runs_[i - 1].end;
      const std::uint64_t g1 = final ? end_ : runs_[i].start;
      // If rounding g0 up would overflow, no aligned start exists in this gap.
      if (g0 <= std::numeric_limits<std::uint64_t>::max() - mask) {
        // This rounds up to the alignment, so g0 0x1001 with alignment 0x1000 gives 0x2000.
        std::uint64_t bottom = (g0 + mask) & ~mask;
        // Checking g1 >= size first keeps g1 - size from wrapping.
        if (g1 >= size && bottom <= g1 - size) offer(bottom, g0, g1);
      }
      if (!final && g1 >= size) {
        // This rounds the highest start down. For g1 0x5000, size 0x1800 and alignment 0x1000 it
        // gives 0x3000, leaving back 0x800.
        std::uint64_t top = (g1 - size) & ~mask;
        if (top >= g0) offer(top, g0, g1);
      }
    }
    if (!best) return fail(cudaErrorMemoryAllocation, "Insufficient free address space.");
    enter(best->address, best->address + size);
    return Outcome{cudaSuccess, "", best->address};
  }

  // The checks mirror allocate's order: too large, then zero, then wrap-around, then the region
  // bounds.
  Outcome allocateAt(std::uint64_t address, std::uint64_t size) {
    if (size > end_ - start_) return fail(cudaErrorMemoryAllocation, "Requested allocation size exceeds total address space size.");
    if (size == 0) return fail(cudaErrorInvalidValue, "Requested allocation size is zero.");
    if (address + size < address) {
      return fail(cudaErrorInvalidValue, "Requested address range wraps around the end of the address space.");
    }
    const std::uint64_t end = address + size;
    // With region [0x1000, 0x9000), address 0x800 and size 0x1000 end at 0x1800, so the range
    // straddles the region rather than lying outside it.
    if (end > end_ || address < start_) {
      bool outside = address >= end_ || end <= start_;
      return fail(cudaErrorMemoryAllocation, outside ? "Requested allocation is outside memory region."
                                                     : "Requested allocation straddles memory region.");
    }
    // Only the last run starting below end can overlap, because the runs before it end at or
    // before its own start.
    for (auto run = runs_.rbegin(); run != runs_.rend(); ++run) {
      if (run->start < end) {
        if (run->end > address) return fail(cudaErrorMemoryAllocation, "Requested address range overlaps an existing allocation.");
        break;
      }
    }
    enter(address, end);
    return Outcome{};
  }

  // Any sub-range of one run can be freed, including parts of two allocations whose runs were
  // merged.
  Outcome free(std::uint64_t address, std::uint64_t size) {
    if (size > end_ - start_) return fail(cudaErrorMemoryAllocation, "Requested free size exceeds total address space size.");
    if (size == 0) return fail(cudaErrorInvalidValue, "Requested free size is zero.");
    if (address + size < address) return fail(cudaErrorMemoryAllocation, "Tried to free unallocated address.");
    std::size_t i = 0;
    while (i < runs_.size() && runs_[i].end < address) ++i;
    if (i == runs_.size() || runs_[i].start > address || address + size > runs_[i].end) {
      return fail(cudaErrorMemoryAllocation, "Tried to free unallocated address.");
    }
    UsedRun& run = runs_[i];
    if (address == run.start) {
      run.start = address + size;
      if (run.start == run.end) runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (address + size == run.end) {
      run.end = address;
    } else {
      UsedRun upper{address + size, run.end};
      run.end = address;
      runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1, upper);
    }
    return Outcome{};
  }

private:
  struct Candidate {
    std::uint64_t address;
    std::uint64_t front;
    std::uint64_t back;
    unsigned trailingZeros;
    // A candidate is snug when it touches either end of its gap.
    bool snug() const { return front == 0 || back == 0; }
  };

  // Candidates rank by snug first, then least total leftover, then least leftover below, then
  // fewest trailing zeros. In gap [0x1000, 0x9000) with size and alignment 0x1000, both ends are
  // snug with equal totals, so the bottom wins on front 0.
  static bool better(const Candidate& c, const Candidate& b) {
    if (!b.snug() && c.snug()) return true;
    if (b.snug() && !c.snug()) return false;
    if (c.front + c.back != b.front + b.back) return c.front + c.back < b.front + b.back;
    if (c.front != b.front) return c.front < b.front;
    return c.trailingZeros < b.trailingZeros;
  }

  static Outcome fail(cudaError code, const char* message) { return Outcome{code, message, 0}; }

  /// Enters a free range, merging with the runs it touches.
  void enter(std::uint64_t start, std::uint64_t end) {
    // i becomes the first run starting at or after start. Callers pass only free ranges, so the
    // new range fits between runs i - 1 and i.
    std::size_t i = 0;
    while (i < runs_.size() && runs_[i].start < start) ++i;
    bool joinsPrevious = i > 0 && runs_[i - 1].end == start;
    bool joinsNext = i < runs_.size() && runs_[i].start == end;
    if (joinsPrevious && joinsNext) {
      runs_[i - 1].end = runs_[i].end;
      runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (joinsPrevious) {
      runs_[i - 1].end = end;
    } else if (joinsNext) {
      runs_[i].start = start;
    } else {
      runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i), UsedRun{start, end});
    }
  }

  std::uint64_t start_;
  std::uint64_t end_;
  // Sorted by start, disjoint, and merged wherever two runs would touch.
  std::vector<UsedRun> runs_;
};

} // namespace quorvane::rangecheck
