// The object behind every stream handle other than the reserved values.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include <driver_types.h>
#include <hsa/hsa.h>
#include <llvm/ADT/SmallVector.h>
#include <quorvane/export.h>

#include "foundation/byte_spin_lock.h"
#include "foundation/debug_argument.h"
#include "foundation/handle_store.h"
#include "engine/copy_geometry.h"
#include "engine/event.h"
#include "engine/kernel_launch_node.h"
#include "engine/stream_attributes.h"
#include "engine/stream_capture.h"
#include "engine/stream_failures.h"
#include "engine/stream_work.h"
#include "engine/trap_sources.h"

struct CUevent_st;
struct cudaLaunchAttribute_st;

namespace quorvane {

struct ArgumentBuffer;
struct KernelCall;

class Device;
class LibraryContext;
class MemoryAllocator;
class MemoryDevice;
class StreamContext;
struct FillDevice;
struct FillShape;
struct PointerInfo;
struct Swizzle;
enum class KernelArgsLoc : std::uint32_t;

namespace Graph {
class HostChain;
class HostQueue;
class Scheduler;
}

/// Turns each operation into a StreamWork and orders it behind the stream's
/// previous work (and, for the legacy default stream and blocking streams,
/// behind each other's). Everything that orders work goes through two byte
/// spin locks: the work lock around linking and submission, and the
/// last-event lock, innermost, around the last event alone.
///
/// Lock order: a stream's work lock, then the legacy stream's work lock
/// (blocking stream enqueue); the legacy stream's work lock, then the
/// context mutex, then each blocking stream's last-event lock (legacy
/// enqueue). The legacy stream never takes a blocking stream's work lock.
/// Beneath a last-event lock only a host queue's posting locks and the
/// scheduler's submission lock are taken (posting a host function, or the
/// marker that gives the last work an event).
///
/// The last work may have no completion event of its own: a host function
/// posted straight to the stream's host chain, or a kernel dispatch
/// submitted without one. Work enqueued behind it follows it without an event; whatever asks
/// for the last event gets a marker behind it (see settleLastLocked).
///
/// An operation that fails does not fail those after it: they wait for it
/// and run. Its failure goes to the stream's failures, and the next
/// synchronization of the stream reports it, once; a call that waits for
/// its own work reports that work's failure itself. A wait that covers the
/// stream's work also covers the other streams' work the legacy rule put
/// before it (see `followed`), and reports their failures as well.
class QUORVANE_EXPORT Stream : public HandleObject<HandleKind::stream> {
public:
  /// Creation flags.
  static constexpr std::uint32_t nonBlockingFlag = 1;

  /// Copies and fills of synchronous API calls (0) and of asynchronous ones.
  enum class ApiKind : std::uint8_t { synchronous = 0, asynchronous = 1 };

  /// The owner has run the device's set-up. Starts with a completed last
  /// event. The owner sets the legacy link.
  Stream(StreamContext& owner, Device* device, std::uint32_t flags);
  /// Does not wait for work: the owner destroys a stream once its last
  /// event (readLastEvent) has completed. Releases the resources in a fixed
  /// order.
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  /// Links `work` behind the stream's previous work and submits it; waits
  /// for the work's wait event, and for everything with CUDA_LAUNCH_BLOCKING.
  void enqueue(StreamWork& work);
  void enqueue(StreamWork&& work) { enqueue(work); }

  /// Waits for the last event and the pinning event; throws the first
  /// failure of the stream's work not reported yet, or of the other streams'
  /// work the legacy rule put before it.
  void synchronize();
  /// Whether everything enqueued so far is done, waiting for nothing. Done,
  /// it reports what a synchronize would: it throws the first failure of
  /// that work not reported yet, or of the other streams' work the legacy
  /// rule put before it, or a trap or failed assertion of the context's
  /// kernels.
  bool query();
  /// Appends the last events of the other streams' work that the legacy
  /// rule put before this stream's last work. The caller holds the work
  /// lock.
  void appendFollowed(llvm::SmallVectorImpl<Graph::EventPtr>& events) const;
  /// The stream's later waits cover work of the contexts of `sources` (an
  /// event wait): they report those contexts' traps too.
  void followTrapsOf(std::span<const TrapSource> sources);
  /// Appends the contexts whose traps a wait for the stream's work so far
  /// reports: its own and those of the work it waited for. A record calls it
  /// under the work lock, with the completion it takes.
  void appendTrapSources(TrapSources& sources) const;
  /// synchronize() for a call that returns once the stream's work is done:
  /// also reports a trap or failed assertion of the context's kernels.
  void synchronizeForCall();
  /// Throws, once, a trap or failed assertion of the context's kernels that
  /// its flags hold when a copy or fill is made, before anything is built,
  /// as a launch does. Waits for nothing: a failure held by a stream is the
  /// next wait's to report, and the work made behind it runs.
  void takeDeviceTraps();
  /// The failures of the stream's operations that wait to be reported.
  const std::shared_ptr<Graph::StreamFailures>& getFailures() const noexcept { return failures; }

  /// An event that completes after everything enqueued so far. The caller
  /// holds the work lock; this takes only the last-event lock.
  Graph::EventPtr lastEvent(bool timing, bool includeSideEvents);

  /// A work item waiting for the pending ones of `events`; empty when none is.
  StreamWork getEventsWait(std::span<const Graph::EventPtr> events);
  /// A work item waiting for an application event (empty when never recorded).
  StreamWork getCudaEventWait(CUevent_st& event);
  /// One host node running `function`.
  StreamWork getCallback(Debug::Argument<const char*> name, std::function<void()> function, bool waitForPinning);
  StreamWork getCallback(std::function<void()> function) {
    return getCallback("callback", std::move(function), true);
  }
  /// getCallback, then enqueue.
  void addHostFunction(std::function<void()> function);
  /// A host function that runs after the stream's work even when that work
  /// failed (its node still completes failed): clean-up of the runtime's own
  /// resources.
  void addHostFunctionAfterFailures(Debug::Argument<const char*> name, std::function<void()> function);
  void addCleanup(std::function<void()> function) { addHostFunctionAfterFailures("clean-up", std::move(function)); }
  /// The clean-up that deletes this stream, after its work; the stream is
  /// not touched once it is enqueued.
  void addDeletion(std::function<void()> function);
  /// A host function that runs after the stream's work even when that work
  /// failed, and gets the first failure of that work not reported yet (null
  /// when there is none).
  void addStatusCallback(std::function<void(const veldo::ErrorCodeException<cudaError>* pending)> function);
  /// A host function in stream order, or a captured host-function node.
  void addCallback(Debug::Argument<const char*> name, void (*function)(void*), void* userData);
  /// One barrier on the stream's device carrying the two signals.
  StreamWork getMemoryFence(hsa_signal_t waitSignal, hsa_signal_t completionSignal);

  /// Kernel launch. Each throws before anything is enqueued; argument memory
  /// taken by a launch that fails is returned to its pool.
  class ArgumentPools;
  /// Checks the device's trap flags and the attributes, then enqueues the
  /// launch; while capturing, hands it to the capture instead.
  void launchKernel(KernelCall& call, const void* hostFunction, std::uint32_t attributeCount,
                    const cudaLaunchAttribute_st* attributes);
  /// The launch's work: block and shared-memory checks, the argument record
  /// and one dispatch per chunk of a grid whose x extent is too wide.
  StreamWork getLaunchKernel(KernelCall& call, KernelArgsLoc loc);
  /// Memory for the call's record, with the record and its hidden block
  /// written. Code 1 for a zero or unrepresentable launch shape.
  ArgumentBuffer getArgumentBuffer(KernelCall& call, KernelArgsLoc loc);
  /// One dispatch of `gridX` blocks along x over the record, without a
  /// completion event.
  Graph::NodePtr getDispatchNode(KernelCall& call, std::uint32_t gridX, std::uint64_t record,
                                 bool forceSystemAcquire, bool forceSystemRelease);
  /// With kernel profiling on: times the dispatch and returns a host node,
  /// after it, that records the launch; otherwise null.
  Graph::NodePtr profileKernelLaunch(const Graph::NodePtr& dispatch, const KernelCall& call, std::uint32_t gridX);
  /// The dispatch of the device libraries' launchers: no limits, profiling
  /// or splitting.
  KernelLaunchNode getKernelLaunchNode(Debug::Argument<const char*> name, KernelCall& call, KernelArgsLoc loc,
                                       bool forceSystemAcquire, bool forceSystemRelease);
  /// Allocates the cooperative barrier word on first use and zeroes it in
  /// stream order.
  void resetCooperativeBarrier();
  /// The host node that zeroes the cooperative barrier word, allocated
  /// first when the stream has none; not enqueued (graph kernel nodes put
  /// it before their dispatch).
  StreamWork getCooperativeReset();
  /// Gives back argument memory whose work was never submitted: counts its
  /// ticket in, and completes its guard once the stream's earlier work is
  /// done. Never throws.
  void returnArgumentBuffer(std::uint32_t* ticketCounter, std::uint32_t ticket, Graph::Event* guard) noexcept;
  /// The device address of the cooperative barrier word; 0 without one.
  std::uint64_t getCooperativeWord() const noexcept { return __atomic_load_n(&cooperative.address, __ATOMIC_ACQUIRE); }
  /// A memset of `depth` slices `slicePitch` apart: captured while the
  /// stream captures, else built and enqueued; a synchronous one into memory
  /// the host reaches returns once the fill is done.
  void fillMemory(ApiKind kind, const cudaMemsetParams& params, std::uint64_t depth, std::uint64_t slicePitch);
  /// The fill's work, not enqueued: an SDMA constant fill, the device
  /// library's fill kernel, or a host node; empty for an empty fill.
  StreamWork getFillMemory(const cudaMemsetParams& params, std::uint64_t depth, std::uint64_t slicePitch,
                           KernelArgsLoc argsLoc);
  /// Every memory copy ends here: recorded while capturing, else planned
  /// and enqueued (or, between host memory alone, done on the calling
  /// thread). A synchronous copy with the sync-memops flag on its context or
  /// allocation waits for the stream.
  void copyMemory(ApiKind kind, CopyGeometry geometry, const Swizzle* swizzle);
  /// One host node running `copy`.
  StreamWork copyMemoryWithCallback(Debug::Argument<const char*> name, std::function<void()> copy);
  /// Chooses how a copy runs and builds its work; also used by graph
  /// lowering.
  class DeviceCopy;

  /// This stream's helper stream on device `ordinal`, created on first use.
  Stream* getHelperStream(std::uint32_t ordinal);

  /// The user-pointer map; values are released under the work lock.
  void setUserPointer(const void* key, std::shared_ptr<void> value);
  std::shared_ptr<void> getUserPointer(const void* key);
  /// Erases the keys in [first, last].
  void removeUserPointers(const void* first, const void* last);

  /// Needs no lock: the capture code stores the capture graph atomically.
  bool isCapturing() const noexcept { return __atomic_load_n(&capture.graph, __ATOMIC_ACQUIRE) != nullptr; }
  /// Whether the last event is complete.
  bool isIdle();

  StreamContext& getOwner() const noexcept { return *owner; }
  Device* getDevice() const noexcept { return device; }
  std::uint32_t getFlags() const noexcept { return flags; }
  Stream* getLegacyLink() const noexcept { return legacyLink.load(std::memory_order_acquire); }
  /// Sets the legacy link under the work lock.
  void setLegacyLink(Stream* legacy) noexcept;
  Graph::Scheduler& getScheduler() const noexcept { return *scheduler; }

  ByteSpinLock& getWorkLock() noexcept { return workLock; }
  /// The last event, read under the last-event lock. When the last work has
  /// no event of its own, adds the marker that gives it one first; throws
  /// when that fails.
  Graph::EventPtr readLastEvent();

  /// The green context the stream was created through (null otherwise), and
  /// bit 0 of `greenContextFlags` once that context is destroyed.
  void* greenContext = nullptr;
  std::uint8_t greenContextFlags = 0;
  static constexpr std::uint8_t greenContextLost = 1;
  StreamLaunchAttributes attributes;
  /// For profile records; 0 while profiling is off.
  std::uint64_t id = 0;
  /// Never reused in the process, unlike the stream's address: what was
  /// prepared for this stream (a graph's bake, which holds the stream's
  /// staging buffer and cooperative barrier word) is told from what was
  /// prepared for a destroyed stream at the same address.
  const std::uint64_t serial = takeSerial();
  StreamCapture capture;

private:
  static std::uint64_t takeSerial() noexcept;

  /// Adds the entry's waits on other work, and an empty slot for the wait on
  /// this stream's last work, whose index it returns: `claimLastLocked` fills
  /// it once nothing can throw any more. Records in `followed` the other
  /// streams' work the entry waits for.
  std::size_t linkEntry(StreamWork& work, Stream*& legacyLocked);
  /// Caller holds both locks: `slot` waits for the stream's last work, by
  /// taking over the last dispatch that has no event, or on the last event.
  void claimLastLocked(Graph::Dependency& slot) noexcept;
  /// Posts a host function straight to the stream's host chain, past the
  /// scheduler's thread, when the stream orders behind its own work alone
  /// and that work is done or was posted the same way (the chain then runs
  /// it first); false, with nothing posted, when it must go through the
  /// scheduler.
  ///
  /// A posted function gets no completion event: the chain puts its failure
  /// with the stream's failures, and what follows it on the chain (the
  /// stream's next posted function, or the marker `settleLastLocked` posts
  /// once anything asks for the last event) runs after it.
  bool postHostFunction(void (*function)(void*), void* userData);
  /// Caller holds the last-event lock: when the last work has no event (a
  /// posted function, or a dispatch), adds a marker behind it whose event
  /// becomes the last: on the host chain behind the function, or a barrier
  /// following the dispatch on its compute queue. The marker ends an
  /// operation of the stream: its failure goes to the stream's failures, as
  /// a failed dispatch's does (Node::endsOperationOf). Changes nothing when
  /// adding throws.
  void settleLastLocked();
  /// The cooperative barrier word's address, allocated on first use.
  std::uint64_t allocateCooperativeWord();
  void linkSideChain(Graph::Node* head, Graph::NodePtr& tail, Graph::EventPtr& sideEvent);
  StreamWork buildFill(const FillShape& shape, const PointerInfo& target, KernelArgsLoc argsLoc);
  /// The device fill of `target` (null: host memory the device reaches),
  /// recorded when profiled.
  StreamWork getDeviceFill(const FillShape& shape, KernelArgsLoc argsLoc, const MemoryDevice* target);
  StreamWork getKernelFill(const FillShape& shape, KernelArgsLoc argsLoc, const FillDevice& facts);
  StreamWork getDmaFill(const FillShape& shape, bool dwordFillsOnly);

  StreamContext* owner;
  Device* device;
  std::uint32_t flags;
  LibraryContext* library;
  Graph::Scheduler* scheduler;

  ByteSpinLock workLock;
  ByteSpinLock lastEventLock;
  /// Shared with the ends of its operations (Event::reportsTo) and its host
  /// chain, which may complete after the stream is gone.
  std::shared_ptr<Graph::StreamFailures> failures;
  /// Never null.
  Graph::EventPtr last;
  /// Guarded by the work lock.
  Graph::EventPtr stagingEvent;
  Graph::EventPtr pinningEvent;
  /// The last events of the other streams that the legacy rule last put
  /// before this stream's work: every blocking stream's for the legacy
  /// stream, the legacy stream's (done or not) for a blocking stream. The
  /// next wait that covers this stream's work takes their failures with its
  /// own, as a wait for those events would, and clears it. Their own later
  /// work starts only after the work that follows them here. Guarded by the
  /// work lock.
  llvm::SmallVector<Graph::EventPtr, 2> followed;
  /// Set by the context under its own mutex, which the legacy stream's
  /// enqueue takes under its work lock: an atomic, so that linking needs no
  /// work lock and the two locks keep one order.
  std::atomic<Stream*> legacyLink{nullptr};
  std::shared_ptr<char> helperToken;

  /// Memory a stream keeps for its operations; freed to `allocator` with
  /// the stream when owned.
  struct OwnedBlock {
    std::uint64_t address = 0;
    /// Bytes, or for the cooperative buffer its count of 12-byte words.
    std::uint64_t size = 0;
    MemoryAllocator* allocator = nullptr;
    std::uint8_t owned = 0;
  };
  /// The device words of cooperative launches; filled by the launch code.
  OwnedBlock cooperative;
  std::map<const void*, std::shared_ptr<void>> userPointers;
  /// Built on the first launch; owned.
  std::atomic<ArgumentPools*> argumentPools{nullptr};
  /// The 1 MiB staging buffer for small pageable copies; filled by the copy
  /// planner.
  OwnedBlock staging;
  std::vector<Stream*> helperStreams;
  /// The ring that takes host functions straight from this stream (see
  /// postHostFunction), from a host queue on first use; released with the
  /// stream. Set under the work lock, posted to under the last-event lock.
  Graph::HostChain* chain = nullptr;
  /// The chain took the last work; clear once other work became the last.
  /// Written under both the work lock and the last-event lock.
  bool chainIsLast = false;
  /// The last posted function has no event (`last` is then the event before
  /// its run); clear once `last` covers everything. Guarded like
  /// `chainIsLast`.
  bool chainUnsettled = false;
  /// The last kernel dispatch, submitted without a completion event: a
  /// launch that nothing waits for takes none, and none travels between
  /// this thread and the scheduler's. `last` is the event before it; null
  /// once `last` covers everything. Guarded like `chainIsLast`; never set
  /// together with `chainUnsettled`.
  Graph::NodePtr lastDispatch;
};

} // namespace quorvane
