// The engines a small tiled copy may take and the shapes that send it to
// each: the copy planner gives aligned boxes of several rows to the device
// library's kernel, and one row, or rows at a pitch that is not a multiple
// of 4 (here of whole elements, which one packet steps by), to the SDMA
// engine (modes below 20 that the GPU has). Refusals must not depend on
// which engine a copy's shape picks.
#pragma once

#include <cstdint>

#include "engine_log.h"

namespace quorvane::test {

struct TiledCopyEngine {
  const char* name;
  std::uint32_t rows;
  /// The linear side's rows lie 2 bytes past a multiple of 4 apart: for
  /// elements of 1 or 2 bytes, a pitch of whole elements the engine takes.
  bool unalignedPitch;
  /// The packets the engine runs for the copy (engine_log.h).
  std::uint32_t engine;
  std::uint32_t opcode;
};

inline constexpr TiledCopyEngine tiledCopyEngines[] = {
    {"the kernel: aligned rows", 4, false, QVSIM_ENGINE_AQL, aqlKernelDispatch},
    {"the SDMA engine: one row", 1, false, QVSIM_ENGINE_SDMA, sdmaTiledCopy},
    {"the SDMA engine: an unaligned pitch", 2, true, QVSIM_ENGINE_SDMA, sdmaTiledCopy},
};

/// Bytes from one row of the linear side to the next for rows of `rowBytes`.
inline std::uint64_t linearPitchFor(const TiledCopyEngine& engine, std::uint64_t rowBytes) {
  return ((rowBytes + 3) & ~std::uint64_t{3}) + (engine.unalignedPitch ? 2 : 0);
}

} // namespace quorvane::test
