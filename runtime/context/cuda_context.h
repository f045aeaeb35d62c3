// The object behind a CUDA context handle.
//
// A context belongs to one device and owns the per-context blocks that device
// code reads (context block, device-information table, trap flags word, arena,
// printf ring) and the registry of its streams. Primary, pushed, green and
// internal contexts are all objects of this class.
//
// Construction is split in two: the members are initialised first (which
// cannot fail) and the device-side blocks are built afterwards. A reset tears
// the blocks and streams down and builds them again on the same object, so
// that a handle stays a valid object even when the rebuild fails: it is then
// left inactive and unbuilt, and the next fetch of a primary context retries.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <pthread.h>
#include <vector>

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/ADT/SmallVector.h>

#include <quorvane/export.h>

#include "foundation/race_annotations.h"
#include "foundation/read_mostly_lock.h"
#include "engine/stream_context.h"
#include "memory/address_map.h"

namespace quorvane {

class Device;
class Stream;
struct PrintfRingHeader;

/// One 44-byte device-resource record of a derived (green) context.
struct DeviceResourceEntry {
  std::uint8_t bytes[44];
};

/// What a derived (green) context adds to an ordinary one.
struct DerivedContextInfo {
  class CUDAContext* parent = nullptr;
  /// The parent's retain generation when this context counted it up: a
  /// reset since then has dropped that count, so there is none to give back.
  std::uint64_t parentRetainGeneration = 0;
  std::uint32_t flags = 0;
  llvm::SmallVector<DeviceResourceEntry, 1> resources;
  /// The derived context's own non-blocking streams, which live on the parent.
  llvm::SmallPtrSet<Stream*, 8> streams;
};

class QUORVANE_EXPORT CUDAContext final : public StreamContext {
public:
  /// A block of device or host memory taken from one of the device's region
  /// allocators; empty when `address` is 0.
  struct DeviceBlock {
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    AddressKind kind = AddressKind::Unknown;
  };

  /// A stream lent to a runtime-internal owner; reusable once the owner is
  /// gone and the stream idle.
  struct LentStream {
    Stream* stream;
    std::weak_ptr<void> owner;
  };

  /// Trap flags word bits, written by device code.
  enum TrapFlag : std::uint32_t { PrintfPending = 1, AssertionFailed = 2, TrapCalled = 4 };

  static constexpr std::uint32_t contextBlockSize = 64;
  static constexpr std::uint32_t deviceInfoRecordSize = 92;
  static constexpr std::uint32_t arenaHeaderSize = 32;
  static constexpr std::uint64_t defaultArenaSize = 0x800000;
  static constexpr std::uint64_t flaggedArenaSize = 16;
  static constexpr std::uint32_t defaultPrintfBufferSize = 3932160;
  static constexpr std::uint32_t flaggedPrintfBufferSize = 16;
  /// Offset of the printf ring header inside the context block.
  static constexpr std::uint32_t printfHeaderOffset = 8;
  /// Stream destructions a context lets pend before the destroyer waits.
  static constexpr std::size_t maxPendingDestructions = 16384;

  /// Builds the context; throws what the device set-up, the allocations and
  /// the copies throw (nothing is left registered then).
  CUDAContext(Device* device, std::uint32_t flags, std::optional<DerivedContextInfo> derived = {});
  /// Ends the peer accesses the context is an end of, destroys the streams,
  /// drains device printf output and frees the blocks.
  /// A failure here ends the process.
  ~CUDAContext();
  CUDAContext(const CUDAContext&) = delete;
  CUDAContext& operator=(const CUDAContext&) = delete;

  /// The calling thread's current context (the thread-state rule); with
  /// `resolveDerived`, the parent of a derived one.
  static CUDAContext* get(bool resolveDerived);
  /// The context that owns what `context` allocates: a derived (green)
  /// context's parent, else the context itself.
  static CUDAContext* owningContextOf(CUDAContext* context) {
    return context->derived ? context->derived->parent : context;
  }

  /// Tears the context down and builds it again with flags 0, unless another
  /// destroy or reset is running. Calls of other threads that use the
  /// context end first; new ones are refused until the reset is done. A
  /// failed rebuild leaves the object valid, inactive and unbuilt, and
  /// propagates the failure.
  void reset(bool clearActive);
  /// Builds again a context whose last rebuild failed; no-op when built.
  void rebuildIfNeeded();

  /// Both publish the context: whoever sees it active (or built) also sees
  /// what was done to it before.
  bool isActive() const {
    const bool activeNow = (active.load(std::memory_order_acquire) & 1) != 0;
    if (activeNow) QUORVANE_HAPPENS_AFTER(&active);
    return activeNow;
  }
  void markActive() {
    QUORVANE_HAPPENS_BEFORE(&active);
    active.store(1, std::memory_order_release);
  }
  bool isBuilt() const {
    const bool builtNow = built.load(std::memory_order_acquire) != 0;
    if (builtNow) QUORVANE_HAPPENS_AFTER(&built);
    return builtNow;
  }

  // --- streams (the execution engine provides the Stream operations) ---
  Stream* getLegacyStream();
  Stream* createStreamImpl(bool blocking, bool lock);
  /// Adds a stream to `streams`; the caller holds `mutex`.
  void insertStream(Stream* stream);
  Stream* createStream(bool blocking);
  /// Unregisters and deletes `stream` at once; a stream that is no longer
  /// registered (already destroyed) is left alone, so a stream reached both
  /// by the context's teardown and by a thread's exit is deleted once.
  void destroyStream(Stream* stream);
  /// Refuses the handles of every stream a teardown destroys, ahead of it.
  void retireStreamHandles();
  /// Deletes `stream` once its work is done; does nothing for a stream that
  /// is already pending destruction or no longer registered.
  void destroyStreamWhenIdle(Stream& stream);
  /// This thread's per-thread default stream in this context.
  Stream* getPerThreadStream(pthread_t thread);
  /// Thread exit: forgets the thread's per-thread stream and destroys it.
  void releasePerThreadStream(pthread_t thread);
  /// A non-blocking stream lent to `owner`: a lent stream whose previous
  /// owner is gone and whose work is done, else a new one.
  Stream* acquireHelperStream(const std::shared_ptr<void>& owner);
  std::vector<Stream*> getStreams();
  /// The last event of every blocking stream (null ones skipped), each read
  /// under its last-event lock, all under the mutex.
  void collectBlockingStreamEvents(llvm::SmallVectorImpl<Graph::EventPtr>& events) override;
  /// A helper stream of the device `ordinal`'s internal context, which no
  /// reset or destroy ends.
  Stream* acquireHelperStreamOn(std::uint32_t ordinal, const std::shared_ptr<char>& owner) override;
  Stream* legacyStreamFor(CUDAContext* memoryContext, std::uint32_t ordinal) override;
  bool syncsMemoryOperations() override;
  /// Waits for every stream of the context and for pending destructions.
  void synchronize();

  // --- streams made through a derived (green) context on its parent ---
  /// Those still registered on the parent and not pending destruction;
  /// empty for an ordinary context.
  std::vector<Stream*> getLinkedStreams();
  /// The last event of every stream that a context-wide record or
  /// synchronize covers: the context's own and those linked to it; with
  /// `failures`, also each such stream's failures not reported yet.
  void collectStreamEvents(llvm::SmallVectorImpl<Graph::EventPtr>& events,
                           llvm::SmallVectorImpl<std::shared_ptr<Graph::StreamFailures>>* failures = nullptr);

  /// Takes the trap flags word; flushes printf output and raises 710 / 719.
  void checkDeviceTraps() override;
  TrapSource trapSource() override;
  /// What checkDeviceTraps would raise (710, 719, else cudaSuccess), leaving
  /// the flags.
  cudaError_t peekDeviceTraps() const;

  /// Drains the printf ring and gives it the capacity for `newSize` bytes;
  /// returns the size to keep as the printf FIFO limit. The caller holds
  /// `mutex`.
  static std::uint32_t resizePrintfBuffer(CUDAContext& context, std::uint64_t header,
                                          std::uint32_t oldSize, std::uint64_t newSize);
  /// Drains the printf ring to `stream` (the library context's printf stream
  /// when null); with `reset` also empties it on the device.
  static PrintfRingHeader flushDevicePrintf(CUDAContext& context, std::uint64_t header, bool reset,
                                            std::ostream* stream = nullptr);

  // --- OpenGL buffers registered with this context ---
  /// The slot of `name`, inserted empty when missing; the caller holds `mutex`.
  void*& glBufferSlot(std::uint32_t name) { return glBuffers[name]; }
  /// Code 400 "GL buffer not registered" for an unknown name.
  void* getGlBuffer(std::uint32_t name);
  void* unregisterGlBuffer(std::uint32_t name);

  /// Address of the context block's printf ring header.
  std::uint64_t printfHeaderAddress() const { return contextBlock.address + printfHeaderOffset; }

  /// Serial number that tells this object from a later one at the same
  /// address (a destroyed context's storage reused). A reset keeps it: the
  /// threads whose stacks name a primary context keep it across its reset.
  std::uint64_t getSerial() const { return serial.load(std::memory_order_acquire); }

  /// The runtime API's hold on a primary context (primary_context.h): a
  /// final release of the driver API's retains leaves a held context alone.
  /// A reset ends the hold; other contexts are never held.
  enum class RuntimeHold : std::uint8_t { unheld, held, notPrimary };

  Device* device;
  /// Bit 0: active.
  std::atomic<std::uint8_t> active{0};
  /// Read on every runtime-API call that resolves to the context, written
  /// only when the hold is taken or ended.
  std::atomic<RuntimeHold> runtimeHold{RuntimeHold::notPrimary};
  /// Guards the stream registry, the GL buffer map, the pending destructions
  /// and the printf ring. On a line of its own: every context-wide wait
  /// and stream creation writes it, and `active` is read on every call.
  alignas(64) std::recursive_mutex mutex;
  /// Also guards `streams` and `derived`, for a context-wide wait, which
  /// shares it and takes no other lock of the context: every cudaFree waits
  /// so, and threads freeing at once must not queue for `mutex`. Taken alone,
  /// under `mutex`, to change them.
  ReadMostlyLock streamSetLock;
  DeviceBlock arena;
  Stream* legacyStream = nullptr;
  DeviceBlock contextBlock;
  DeviceBlock deviceInfoTable;
  DeviceBlock trapFlags;
  std::map<pthread_t, Stream*> perThreadStreams;
  std::map<std::uint32_t, void*> glBuffers;
  llvm::SmallPtrSet<Stream*, 8> streams;
  llvm::SmallPtrSet<Stream*, 8> blockingStreams;
  std::vector<LentStream> lentStreams;
  /// Streams waiting to be destroyed; `destructionDone` wakes the waiters
  /// when one is gone.
  std::map<Stream*, std::uint8_t> pendingDestructions;
  std::uint32_t printfBufferSize = defaultPrintfBufferSize;
  std::uint32_t deviceFlags = 0;
  std::atomic<std::uint32_t> retainCount{0};
  /// Advanced whenever `retainCount` starts again at 0 (construction, reset,
  /// rebuild); for a primary context changed and read under the device's
  /// primary-context mutex.
  std::uint64_t retainGeneration = 0;
  std::optional<DerivedContextInfo> derived;
  /// Who tears the context down: 0 nobody, else a reset (or rebuild) or a
  /// destroy; set once by the one that claims it.
  static constexpr std::uint8_t resettingClaim = 1;
  static constexpr std::uint8_t destroyingClaim = 2;
  std::atomic<std::uint8_t> resetting{0};

private:
  void initializeMembers(std::uint32_t flags, std::optional<DerivedContextInfo> derivedInfo);
  /// The device side of construction; releases what it took on failure.
  void build(std::uint32_t flags);
  /// Destruction steps: peer accesses, streams, printf drain, allocations,
  /// blocks.
  void teardown() noexcept;
  void destroyStreams();
  /// Whether `stream` is still a stream made through this derived context;
  /// the caller holds `mutex` and then the parent's.
  bool isLinkedLocked(Stream* stream) const;
  /// Forgets linked streams the parent no longer registers; same locks.
  void pruneLinkedStreamsLocked();
  /// Marks the linked streams as having lost this context (teardown).
  void unlinkStreams() noexcept;
  void prepareStreams();
  void releaseBlocks() noexcept;
  void writeContextBlock();
  void writeDeviceInfoTable();

  std::condition_variable_any destructionDone;
  std::atomic<std::uint8_t> built{0};
  std::atomic<std::uint64_t> serial{0};
};

} // namespace quorvane
