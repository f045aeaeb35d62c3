#include "memory/borrowed_address_space.h"

#include <algorithm>

#include "foundation/api_error.h"
#include "memory/memory_allocator.h"

namespace quorvane {
namespace {

/// `size` (at most 2^63) in whole blocks.
std::uint64_t wholeBlocks(std::uint64_t size, std::uint64_t blockSize) {
  return (size + blockSize - 1) & ~(blockSize - 1);
}

} // namespace

std::uint64_t BorrowingLimit::claim(std::uint64_t size, std::uint64_t borrowed, std::uint64_t blockSize) {
  std::lock_guard lock(mutex_);
  // The borrower's own claims are part of the count; the others' are not
  // its to grow into.
  const std::uint64_t others = claimed_ - borrowed;
  if (others >= bytes_) return 0;
  const std::uint64_t length = BorrowedAddressSpace::nextRangeSize(size, borrowed, bytes_ - others, blockSize);
  claimed_ += length;
  return length;
}

void BorrowingLimit::giveBack(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  claimed_ -= bytes;
}

std::uint64_t BorrowedAddressSpace::nextRangeSize(std::uint64_t size, std::uint64_t borrowed, std::uint64_t limit,
                                                  std::uint64_t blockSize) {
  if (borrowed > limit || size > limit - borrowed) return 0;
  // The limit need not be a whole number of blocks; the ranges are.
  const std::uint64_t room = (limit - borrowed) & ~(blockSize - 1);
  const std::uint64_t needed = wholeBlocks(size, blockSize);
  if (needed > room) return 0;
  return std::clamp(borrowed, needed, room);
}

std::optional<AddressRegion> BorrowedAddressSpace::borrowFor(std::uint64_t size, std::uint64_t alignment) {
  const std::uint64_t blockSize = lender_.blockSize();
  const std::uint64_t length = limit_.claim(size, borrowedSize_, blockSize);
  if (length == 0) return std::nullopt;
  const std::uint64_t placement = std::max(alignment, blockSize);
  // Room for the grown length first; a lender too full for it may still
  // hold what this allocation needs.
  const std::uint64_t needed = wholeBlocks(size, blockSize);
  std::uint64_t base = 0, taken = length;
  try {
    try {
      base = lender_.reserve(length, placement);
    } catch (const ApiError& error) {
      if (error.code != cudaErrorMemoryAllocation || length == needed) throw;
      limit_.giveBack(length - needed);
      taken = needed;
      base = lender_.reserve(needed, placement);
    }
  } catch (...) {
    limit_.giveBack(taken);
    throw;
  }
  try {
    ranges_.push_back({base, taken});
  } catch (...) {
    lender_.unreserve(base);
    limit_.giveBack(taken);
    throw;
  }
  borrowedSize_ += taken;
  return ranges_.back();
}

void BorrowedAddressSpace::clear() {
  ranges_.clear();
  limit_.giveBack(borrowedSize_);
  borrowedSize_ = 0;
}

} // namespace quorvane
