// The CPU twin of a cuda-compile kernel as the simulated GPU runs it.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "qvcc/fatbin.h"
#include "qvcc/twin_item.h"
#include "qvsim/kernel_twin.h"
#include "twin_texture.h"

namespace qvcc {

class GridMeeting;

/// Largest group segment (static and dynamic shared memory) a twin offers.
inline constexpr unsigned twinGroupMemoryLimit = 64 * 1024;

/// What a registered twin needs at dispatch: its kernel, the wave size of
/// the architecture whose code object it stands for, the kernel's id in
/// that object's TwinLinks and where the runtime's hidden arguments follow
/// the kernel's own.
struct TwinRecord {
  TwinRecord(const TwinKernel* twinKernel, const char* architecture, uint64_t kernelId);
  /// The grid barrier word's address in the launch's hidden arguments (null
  /// unless the launch's stream ran a cooperative launch).
  const void* gridBarrierWord(const void* kernarg) const;
  const TwinKernel* kernel;
  int waveSize;
  /// The texture unit whose descriptor layouts texture fetches decode.
  ImageUnit imageUnit;
  uint64_t id;
  /// The kernel's own arguments' size rounded up to 8: the runtime writes
  /// its hidden arguments there.
  uint32_t hiddenOffset;
};

/// The twins registered for one code key. Kernels of the same descriptor
/// and covered code (identical kernels, or kernels that differ only where
/// the key does not look) share a key; a dispatch runs the one whose id
/// follows the dispatched descriptor.
class TwinsOfKey {
 public:
  void add(std::unique_ptr<TwinRecord> record);
  /// Null when no registered kernel has the id.
  const TwinRecord* find(uint64_t kernelId) const;

 private:
  mutable std::shared_mutex mutex_;
  std::vector<std::unique_ptr<TwinRecord>> records_;
};

/// A qvsim_kernel_twin_t; `userData` is the TwinsOfKey of the kernel's key.
void runTwinDispatch(const void* kernarg, const hsa_kernel_dispatch_packet_t* packet, void* userData);
/// Runs the dispatch `packet` of `twin`, whose device variables are at
/// `variables` (its code object's table, null for a kernel using none).
void runTwin(const TwinRecord& twin, void* const* variables, const void* kernarg,
             const hsa_kernel_dispatch_packet_t* packet);

/// One work-group of a dispatch, as the thread that runs it sees it.
struct TwinGroup {
  const TwinKernel* kernel;
  const void* kernarg;
  /// The items' records, in order of their linear local ids.
  qvccTwinItem* items;
  size_t count;
  /// The grid barrier every group of the dispatch meets at, when they all
  /// run at once; null when the launch may not meet there.
  GridMeeting* grid;
};

/// Runs a group whose items meet (twinKernelMeets) as fibers of the calling
/// thread: each runs until it finishes or reaches a meeting point, where it
/// waits until the others it meets arrive: a warp primitive's lanes, a
/// tile's items at its barrier, every unfinished item of the group at a
/// barrier, or, at a shared-memory step, until no item can go on. Throws when the items
/// wait at places that never meet, or at a grid barrier without `grid`.
void runGroupAsFibers(const TwinGroup& group);

} // namespace qvcc

extern "C" {
/// The record of the work-item running on this thread, which twins read
/// their ids from (see qvcc/device_builtins.h).
extern constinit thread_local qvccTwinItem __qvcc_twin_item;
}
