// A whole dispatch of a copy or fill kernel, run at once. Each work-item of
// bodies.h visits every grid-stride'th unit of its rows; together the items
// of a dispatch visit runs of consecutive units, which a twin moves or stores
// in bulk. One memmove per run instead of one small access per unit and item
// is what lets the simulated GPU copy at host memory speed. The bytes written
// are exactly the work-items' bytes: the same units, and a row's last,
// partial unit through the same accessUnit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <hsa/aql_packet.h>

#include "../kernels/bodies.h"

namespace quorvane::devlib {

/// Units [begin, end) of a row, or rows [begin, end).
struct UnitRun {
  std::uint64_t begin;
  std::uint64_t end;
};

/// One dimension of a dispatch packet: work-items and the work-group size.
struct PacketAxis {
  std::uint32_t items;
  std::uint32_t groupSize;

  std::uint32_t groups() const { return (items + groupSize - 1) / groupSize; }
  /// Smaller for the last group when the items do not fill it.
  std::uint32_t sizeOf(std::uint32_t group) const { return std::min(groupSize, items - group * groupSize); }
};

/// False for a packet with an empty grid or work-group dimension, which only
/// the simulator's grid runner may refuse (with its own status).
inline bool hasWholeGrid(const hsa_kernel_dispatch_packet_t& packet) {
  return packet.grid_size_x && packet.grid_size_y && packet.grid_size_z && packet.workgroup_size_x &&
         packet.workgroup_size_y && packet.workgroup_size_z;
}

/// The runs an axis's work-items visit below `limit`: item t of group g starts
/// at (g + firstGroup) * groupStride + t and steps by `step`. Adjacent runs
/// merge. A zero step visits the first round only (a work-item would loop
/// forever on the same units).
inline std::vector<UnitRun> axisRuns(PacketAxis axis, std::uint64_t groupStride, std::uint64_t firstGroup,
                                     std::uint64_t step, std::uint64_t limit) {
  std::vector<UnitRun> runs;
  const std::uint32_t groups = axis.groups();
  for (std::uint64_t round = 0;; round += step) {
    bool any = false;
    for (std::uint32_t group = 0; group < groups; ++group) {
      const std::uint64_t begin = round + (group + firstGroup) * groupStride;
      if (begin >= limit) break;
      any = true;
      const std::uint64_t end = std::min(begin + axis.sizeOf(group), limit);
      if (!runs.empty() && begin >= runs.back().begin && begin <= runs.back().end)
        runs.back().end = std::max(runs.back().end, end);
      else
        runs.push_back({begin, end});
    }
    if (!any || step == 0) break;
  }
  return runs;
}

/// Calls `rowRun(y, z, run)` for every row of every slice the dispatch's
/// work-items visit, once per run of units; `units` is the row's unit count.
template <unsigned D, unsigned X, typename RowRun>
void forEachDispatchRun(const hsa_kernel_dispatch_packet_t& packet, const HiddenBlock& hidden, std::uint64_t units,
                        std::uint64_t height, std::uint64_t depth, RowRun rowRun) {
  const std::vector<UnitRun> unitRuns =
      axisRuns({packet.grid_size_x, packet.workgroup_size_x}, X, hidden.xBlockOffset,
               std::uint64_t{hidden.grid[0]} * X, units);
  const std::vector<UnitRun> rowRuns =
      D == 1 ? std::vector<UnitRun>{{0, 1}}
             : axisRuns({packet.grid_size_y, packet.workgroup_size_y}, hidden.block[1], 0,
                        std::uint64_t{hidden.grid[1]} * hidden.block[1], height);
  const std::uint64_t slices = D == 3 ? depth : 1;
  for (std::uint64_t z = 0; z < slices; ++z)
    for (const UnitRun& rows : rowRuns)
      for (std::uint64_t y = rows.begin; y < rows.end; ++y)
        for (const UnitRun& run : unitRuns) rowRun(y, z, run);
}

/// The bytes of a run of units: whole units in bulk, then the row's last unit
/// through accessUnit when it is partial. `bulk(offset, bytes)` handles whole
/// units only.
template <unsigned A, unsigned B, unsigned C, typename Access, typename Bulk>
void accessRun(const UnitRun& run, std::uint64_t width, Access access, Bulk bulk) {
  const std::uint64_t wholeEnd = std::min(run.end, width / B);
  if (wholeEnd > run.begin) bulk(run.begin * B, (wholeEnd - run.begin) * B);
  // Runs end at the row's unit count, so a run past the whole units holds
  // the partial one.
  if (run.end > wholeEnd) accessUnit<A, B, C>(wholeEnd * B, width, access);
}

/// Stores whole units of the fill pattern: a memset when its bytes are all
/// one value, else the unit repeated.
template <unsigned B, unsigned A> class UnitPattern {
 public:
  explicit UnitPattern(std::uint32_t value) {
    storePattern<B, A>(units_, value);
    for (unsigned i = B; i < sizeof units_; ++i) units_[i] = units_[i % B];
    uniform_ = std::all_of(units_, units_ + B, [&](unsigned char byte) { return byte == units_[0]; });
  }

  /// `bytes` is a multiple of B.
  void store(unsigned char* to, std::uint64_t bytes) const {
    if (uniform_) {
      std::memset(to, units_[0], bytes);
      return;
    }
    std::uint64_t at = 0;
    for (; at + sizeof units_ <= bytes; at += sizeof units_) std::memcpy(to + at, units_, sizeof units_);
    std::memcpy(to + at, units_, bytes - at);
  }

 private:
  /// Whole units (B divides 64), so that a store moves 64 bytes at a time.
  alignas(16) unsigned char units_[64];
  bool uniform_ = false;
};

} // namespace quorvane::devlib
