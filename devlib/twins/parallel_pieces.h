// Large bulk moves and stores of a twin, split over a few host threads: one
// host thread moves memory well below the bandwidth that several reach, as
// the GPU's many work-groups do. The helpers are joined before the twin
// returns, so a dispatch still completes only once all its bytes are written.
#pragma once

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace quorvane::devlib {

/// Below this many bytes per piece a thread costs more than it saves.
inline constexpr std::uint64_t bytesPerPiece = std::uint64_t{4} << 20;
inline constexpr unsigned maxPieces = 4;

/// Calls `piece(offset, bytes)` over [0, bytes) in pieces whose boundaries
/// are multiples of 64 (so a repeated unit keeps its phase), all but the
/// first on helper threads. A helper that cannot start has its piece done
/// here.
template <typename Piece> void inPieces(std::uint64_t bytes, Piece piece) {
  const unsigned count = static_cast<unsigned>(std::min<std::uint64_t>(maxPieces, bytes / bytesPerPiece));
  if (count <= 1) return piece(0, bytes);
  const std::uint64_t share = (bytes / count) & ~std::uint64_t{63};
  std::vector<std::thread> helpers;
  helpers.reserve(count - 1);
  for (unsigned i = 1; i < count; ++i) {
    const std::uint64_t begin = i * share, end = i + 1 == count ? bytes : (i + 1) * share;
    try {
      helpers.emplace_back(piece, begin, end - begin);
    } catch (const std::system_error&) {
      piece(begin, end - begin);
    }
  }
  piece(0, share);
  for (std::thread& helper : helpers) helper.join();
}

} // namespace quorvane::devlib
