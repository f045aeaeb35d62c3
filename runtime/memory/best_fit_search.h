// Best-fit placement of an aligned range among the free gaps of a region.
//
// The placement rule, which makes equal request sequences yield equal
// addresses: each gap offers its lowest aligned placement and, unless it ends
// the region, its highest one. A placement is snug when it touches either end
// of its gap. Snug placements beat the others; then the smaller total slack
// (the shorter gap) wins, then the smaller front slack, then the address with
// fewer trailing zero bits (exact fits go to the least aligned address, which
// keeps well-aligned gaps for requests that need them), then the lower gap.
#pragma once

#include <cstdint>
#include <optional>

#include "memory/address_gap_index.h"

namespace quorvane {

struct FitCandidate {
  std::uint64_t address;
  std::uint64_t gapStart;
  std::uint64_t gapEnd;
  std::uint64_t frontSlack;
  std::uint64_t backSlack;
  unsigned trailingZeros;

  bool snug() const { return frontSlack == 0 || backSlack == 0; }
  /// Both slacks lie inside the gap, so their sum cannot overflow.
  std::uint64_t totalSlack() const { return frontSlack + backSlack; }
};

struct FreeGap {
  std::uint64_t start;
  std::uint64_t end;
};

/// Whether `candidate` ranks strictly before `best` by the placement rule,
/// leaving aside the order of their gaps.
bool displaces(const FitCandidate& candidate, const FitCandidate& best);

/// The better of a gap's placements (the lower one on a tie), or none when
/// the range does not fit. `finalGap` offers only the lower placement.
std::optional<FitCandidate> bestPlacementInGap(const FreeGap& gap, bool finalGap, std::uint64_t size,
                                               std::uint64_t alignment);

/// The placement the rule picks over `index` and the region's final gap.
/// `alignment` is a power of two and `size` is not zero.
std::optional<FitCandidate> findBestFit(const AddressGapIndex& index, const std::optional<FreeGap>& finalGap,
                                        std::uint64_t size, std::uint64_t alignment);

} // namespace quorvane
