#include "memory/best_fit_search.h"

#include <bit>
#include <limits>

namespace quorvane {
namespace {

FitCandidate placement(std::uint64_t address, const FreeGap& gap, std::uint64_t size) {
  return FitCandidate{
      .address = address,
      .gapStart = gap.start,
      .gapEnd = gap.end,
      .frontSlack = address - gap.start,
      .backSlack = gap.end - size - address,
      .trailingZeros = static_cast<unsigned>(std::countr_zero(address)),
  };
}

/// The search visits gaps out of address order, so ties between gaps go to
/// the lower gap, as an address-order scan would keep it.
bool precedes(const FitCandidate& candidate, const FitCandidate& best) {
  if (displaces(candidate, best)) return true;
  if (displaces(best, candidate)) return false;
  return candidate.gapStart < best.gapStart;
}

/// Finds the best placement without visiting every gap.
///
/// When every indexed gap starts aligned for the request (the usual case: the
/// region allocators align every range to their unit), each long enough gap
/// places the range at its start with no front slack, and the first such gap
/// in the index's order is the best of them. Otherwise the gaps are walked by
/// length from the size upwards, and the walk ends once a snug placement is
/// held and the gaps grow longer than its gap: a longer gap has more slack,
/// snug or not.
class BestFitSearch {
public:
  BestFitSearch(const AddressGapIndex& index, std::uint64_t size, std::uint64_t alignment)
      : index_(index), size_(size), alignment_(alignment) {}

  std::optional<FitCandidate> run(const std::optional<FreeGap>& finalGap) {
    if (finalGap) consider(*finalGap, true);
    const AddressGapIndex::GapSet& gaps = index_.byLength();
    auto gap = gaps.lower_bound(GapKey{size_, 0, 0});
    if (index_.minStartTrailingZeros() >= static_cast<std::uint32_t>(std::countr_zero(alignment_))) {
      if (gap != gaps.end()) consider(*gap);
      return best_;
    }
    for (; gap != gaps.end(); ++gap) {
      if (best_ && best_->snug() && gap->length > best_->gapEnd - best_->gapStart) break;
      consider(*gap);
    }
    return best_;
  }

private:
  void consider(const FreeGap& gap, bool finalGap) {
    std::optional<FitCandidate> candidate = bestPlacementInGap(gap, finalGap, size_, alignment_);
    if (candidate && (!best_ || precedes(*candidate, *best_))) best_ = candidate;
  }

  void consider(const GapKey& key) { consider(FreeGap{key.start, key.start + key.length}, false); }

  const AddressGapIndex& index_;
  const std::uint64_t size_;
  const std::uint64_t alignment_;
  std::optional<FitCandidate> best_;
};

} // namespace

bool displaces(const FitCandidate& candidate, const FitCandidate& best) {
  if (candidate.snug() != best.snug()) return candidate.snug();
  if (candidate.totalSlack() != best.totalSlack()) return candidate.totalSlack() < best.totalSlack();
  if (candidate.frontSlack != best.frontSlack) return candidate.frontSlack < best.frontSlack;
  return candidate.trailingZeros < best.trailingZeros;
}

std::optional<FitCandidate> bestPlacementInGap(const FreeGap& gap, bool finalGap, std::uint64_t size,
                                               std::uint64_t alignment) {
  const std::uint64_t mask = alignment - 1;
  if (gap.end < size) return std::nullopt;
  const std::uint64_t lastStart = gap.end - size;

  std::optional<FitCandidate> best;
  // Rounding the start up must not wrap past 2^64 to a low address.
  if (gap.start <= std::numeric_limits<std::uint64_t>::max() - mask) {
    std::uint64_t bottom = (gap.start + mask) & ~mask;
    if (bottom <= lastStart) best = placement(bottom, gap, size);
  }
  if (!finalGap) {
    std::uint64_t top = lastStart & ~mask;
    if (top >= gap.start) {
      FitCandidate candidate = placement(top, gap, size);
      if (!best || displaces(candidate, *best)) best = candidate;
    }
  }
  return best;
}

std::optional<FitCandidate> findBestFit(const AddressGapIndex& index, const std::optional<FreeGap>& finalGap,
                                        std::uint64_t size, std::uint64_t alignment) {
  return BestFitSearch(index, size, alignment).run(finalGap);
}

} // namespace quorvane
