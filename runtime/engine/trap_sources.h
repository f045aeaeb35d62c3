// The contexts whose kernels' traps a wait on work of other contexts reports.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include <driver_types.h>
#include <llvm/ADT/SmallVector.h>

#include <quorvane/export.h>

namespace quorvane {

class CUDAContext;

/// A context whose kernels' traps and failed assertions a wait reports,
/// because the work it waits for ran there: a trapped kernel completes like
/// any other, and only its context's flags say it failed. The serial tells
/// the context a wait names from a new context object at the same address.
struct TrapSource {
  CUDAContext* context = nullptr;
  std::uint64_t serial = 0;

  bool operator==(const TrapSource&) const = default;
};

using TrapSources = llvm::SmallVector<TrapSource, 1>;

/// Adds each of `added` that `sources` lacks, other than `except`.
inline void addTrapSources(TrapSources& sources, std::span<const TrapSource> added, const TrapSource& except = {}) {
  for (const TrapSource& source : added)
    if (source.context && source != except && std::find(sources.begin(), sources.end(), source) == sources.end())
      sources.push_back(source);
}

/// Throws, once, a trap or failed assertion flagged in the context of each
/// source that is still alive; one destroyed or reset since has none left
/// to report.
QUORVANE_EXPORT void reportTraps(std::span<const TrapSource> sources);
/// The code reportTraps would throw (710 or 719; cudaSuccess when no live
/// source's context has a flag set), leaving the flags for that report: the
/// status a stream callback is given.
QUORVANE_EXPORT cudaError_t peekTraps(std::span<const TrapSource> sources);

} // namespace quorvane
