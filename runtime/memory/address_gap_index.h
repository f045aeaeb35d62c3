// The free gaps of an address-range allocator, ordered for best-fit search.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <set>

namespace quorvane {

/// A free gap [start, start + length), ordered as best fit ranks gaps whose
/// start is aligned: shortest first, then the start with the fewest trailing
/// zero bits, then the lowest.
struct GapKey {
  std::uint64_t length;
  std::uint32_t startTrailingZeros;
  std::uint64_t start;

  friend auto operator<=>(const GapKey&, const GapKey&) = default;
};

/// Every free gap except the one that ends the region (whose placement rule
/// differs, so the allocator evaluates it on its own).
///
/// When every gap start is aligned for a request, the first gap at least as
/// long as the request is the best fit among them; the index keeps count of
/// the gap starts' alignments so the search can tell.
class AddressGapIndex {
public:
  using GapSet = std::set<GapKey>;

  void insert(std::uint64_t start, std::uint64_t end);
  void erase(std::uint64_t start, std::uint64_t end);
  /// Changes the bounds of an indexed gap, reusing its node.
  void reshape(std::uint64_t start, std::uint64_t end, std::uint64_t newStart, std::uint64_t newEnd);

  const GapSet& byLength() const { return gaps_; }
  /// The fewest trailing zero bits of any gap start; 64 without gaps.
  std::uint32_t minStartTrailingZeros() const;

private:
  void countStart(std::uint32_t trailingZeros);
  void uncountStart(std::uint32_t trailingZeros);

  GapSet gaps_;
  /// Gap starts by their trailing zero bits (0 has 64).
  std::array<std::uint32_t, 65> startAlignmentCounts_{};
  /// Bit t set while some gap start has exactly t trailing zero bits (t < 64).
  std::uint64_t startAlignmentsPresent_ = 0;
};

} // namespace quorvane
