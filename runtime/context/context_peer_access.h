// Which contexts reach the memory of which other contexts.
//
// Access is enabled from one context (the accessor) to a context of a peer
// device and lasts until it is disabled or either context is destroyed or
// reset: a device reset ends the accesses of its primary context, both ways.
// Each enabled pair holds one count of the peer device's link for the
// accessor's device (Device::enablePeerAccess), which maps the peer's memory
// for it; an enable that finds the pair already there is refused and holds
// nothing, so one disable always ends the access. IPC imports hold counts of
// the same links for themselves.
//
// The pairs live in one table: a teardown has to find those in which its
// context is either end. Lock order: the table's lock, then a device's peer
// lock, under which the mapping takes the allocators' and the allocation
// registry's. A reset takes the table's lock while it holds the device's
// primary-context mutex; nothing under the table's lock takes that mutex
// (both devices are set up before it is taken).
#pragma once

#include <mutex>

#include <llvm/ADT/SmallVector.h>

namespace quorvane {

class CUDAContext;

class ContextPeerAccess {
public:
  /// Lets `accessor` reach the memory of `peer`; false, with nothing changed,
  /// when it already does. Runs both devices' set-up first. Code 101 "Device
  /// is not a peer." when the peer's device does not list the accessor's.
  bool enable(CUDAContext& accessor, CUDAContext& peer);
  /// Ends the access; false when `accessor` did not reach `peer`. Code 101
  /// as `enable`.
  bool disable(CUDAContext& accessor, CUDAContext& peer);
  /// Ends every access that `context` is an end of; its teardown calls it.
  void endAccessesOf(const CUDAContext& context) noexcept;

private:
  struct Pair {
    CUDAContext* accessor;
    CUDAContext* peer;
  };

  /// The pair's entry, or the end; the caller holds `mutex_`.
  Pair* find(const CUDAContext& accessor, const CUDAContext& peer);

  std::mutex mutex_;
  llvm::SmallVector<Pair, 4> pairs_;
};

/// The process's table (the library context's).
ContextPeerAccess& contextPeerAccess();

} // namespace quorvane
