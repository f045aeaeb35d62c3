// Kernel launch on a stream: the limits, the argument record with its hidden
// block, the dispatch nodes (split along x when the work-item count would
// not fit 32 bits) and the launch node of the device libraries.
#include <cstring>
#include <utility>

#include <cuda_runtime_api.h>

#include "code/kernel_call.h"
#include "code/registered_symbols.h"
#include "context/cuda_context.h"
#include "context/device.h"
#include "foundation/api_error.h"
#include "foundation/library_context_access.h"
#include "diag/profile_records.h"
#include "diag/profiler.h"
#include "diag/profiler_output.h"
#include "engine/argument_pools.h"
#include "engine/event_times.h"
#include "engine/launch_attributes.h"
#include "engine/scheduler.h"
#include "engine/stream.h"
#include "memory/device_allocators.h"

namespace quorvane {
namespace {

constexpr std::uint32_t maxSharedMemoryPerBlock = 65536;
/// The dispatch packet's work-group fields are 16 bits wide.
constexpr std::uint32_t maxBlockDimension = 0xFFFF;
constexpr std::uint32_t hiddenBlockSize = 48;

/// HSA fence scopes.
constexpr std::uint32_t agentScope = 1;
constexpr std::uint32_t systemScope = 2;

struct HiddenBlock {
  std::uint32_t block[3];
  std::uint32_t grid[3];
  std::uint32_t xBlockOffset;
  std::uint32_t zero;
  std::uint64_t cooperativeWord;
  std::uint64_t printfHeader;
};
static_assert(sizeof(HiddenBlock) == hiddenBlockSize);

/// Whether the stream writes the call's arguments from their pointers.
bool listsArguments(const KernelCall& call) { return call.argumentList && !call.argumentPointer; }

/// Where the call's argument bytes are (null when listed) and their size.
std::pair<const void*, std::uint64_t> argumentsOf(const KernelCall& call) {
  if (call.argumentPointer) return {call.argumentPointer, call.argumentSize};
  if (call.argumentList) return {nullptr, kernelArgumentSize(*call.kernel->info)};
  return {call.argumentBytes.data(), call.argumentBytes.size()};
}

/// The launch shape must be one the dispatch packet carries as asked.
void checkDimensions(const KernelCall& call) {
  const KernelCall::Extent& block = call.block;
  const KernelCall::Extent& grid = call.grid;
  if (!block.x || !block.y || !block.z || !grid.x || !grid.y || !grid.z)
    throw ApiError(cudaErrorInvalidValue, "%s", "A dimension for block/grid size of kernel launch is zero");
  if (block.x > maxBlockDimension || block.y > maxBlockDimension || block.z > maxBlockDimension)
    throw ApiError(cudaErrorInvalidValue, "Block dimensions %u x %u x %u of kernel launch exceed %u", block.x,
                   block.y, block.z, maxBlockDimension);
  if (std::uint64_t{grid.y} * block.y > UINT32_MAX || std::uint64_t{grid.z} * block.z > UINT32_MAX)
    throw ApiError(cudaErrorInvalidValue, "%s", "Grid size of kernel launch exceeds 32 bits in y or z");
}

bool anyPeerEnabled(const Device& device) {
  for (const PeerEntry& entry : device.peers)
    if (entry.link->enableCount.load(std::memory_order_acquire)) return true;
  return false;
}

/// Some peer with its own set-up has enabled access to `device`.
bool enabledByPeer(const Device& device) {
  for (const PeerEntry& entry : device.peers) {
    const Device& peer = *entry.peer;
    if (!(peer.initialized.load(std::memory_order_acquire) & 1)) continue;
    for (const PeerEntry& back : peer.peers)
      if (back.peer == &device && back.link->enableCount.load(std::memory_order_acquire)) return true;
  }
  return false;
}

std::uint32_t baseScope(const Device& device) {
  if (device.forceSystemScope) return systemScope;
  if (device.isa->major < 10 && !device.dmaQueueList.empty()) return systemScope;
  return agentScope;
}

void zeroCooperativeWord(void* word) { std::memset(word, 0, 12); }

/// A second reference to a node no other thread can reach yet (fresh from
/// its pool and not submitted): counted with a plain store, where a copy
/// takes a locked add on every launch.
Graph::NodePtr shareUnpublished(const Graph::NodePtr& node) noexcept {
  node->refCount.store(node->refCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  return Graph::NodePtr(node.get(), adoptReference);
}

/// The ticket of pooled argument memory; empty for a dedicated buffer.
ArgumentTicket takeTicket(Stream& stream, const ArgumentBuffer& buffer) {
  if (!buffer.ticketCounter) return {};
  return ArgumentTicket(&stream, buffer.ticketCounter, buffer.ticket, buffer.guard);
}

} // namespace

ArgumentBuffer Stream::getArgumentBuffer(KernelCall& call, KernelArgsLoc loc) {
  checkDimensions(call);
  auto [bytes, size] = argumentsOf(call);
  std::uint64_t rounded = (size + 7) & ~std::uint64_t{7};
  std::uint64_t total = rounded + hiddenBlockSize;
  ArgumentBuffer buffer;
  if (loc == KernelArgsLoc::dedicated) {
    device->lazyInitialize();
    buffer = allocateDedicatedArguments(device->allocators->allocator(AddressKind::DeviceHostVisible), total);
  } else {
    ArgumentPools* pools = argumentPools.load(std::memory_order_acquire);
    if (!pools) {
      // Built outside every lock; a racing launch's pools win.
      device->lazyInitialize();
      auto fresh = std::make_unique<ArgumentPools>(device->allocators->allocator(AddressKind::DeviceHostVisible),
                                                   *scheduler);
      if (argumentPools.compare_exchange_strong(pools, fresh.get(), std::memory_order_acq_rel))
        pools = fresh.release();
    }
    // Compared before rounding: an 'extra' size near 2^64 wraps `total`.
    if (size > UINT32_MAX - hiddenBlockSize - 7)
      throw ApiError(cudaErrorInvalidValue, "Kernel arguments of %lu bytes are too large", size);
    buffer = pools->take(static_cast<std::uint32_t>(total));
  }
  buffer.hiddenBlock = buffer.record + rounded;
  if (listsArguments(call))
    writeKernelArguments(*call.kernel->info, call.argumentList, reinterpret_cast<std::byte*>(buffer.record));
  else if (size)
    std::memcpy(reinterpret_cast<void*>(buffer.record), bytes, size);
  HiddenBlock hidden{{call.block.x, call.block.y, call.block.z},
                     {call.grid.x, call.grid.y, call.grid.z},
                     0,
                     0,
                     getCooperativeWord(),
                     static_cast<CUDAContext&>(getOwner()).printfHeaderAddress()};
  std::memcpy(reinterpret_cast<void*>(buffer.hiddenBlock), &hidden, sizeof hidden);
  return buffer;
}

Graph::NodePtr Stream::getDispatchNode(KernelCall& call, std::uint32_t gridX, std::uint64_t record,
                                       bool forceSystemAcquire, bool forceSystemRelease) {
  Graph::NodePtr node = scheduler->getNode();
  Graph::KernelNodeInfo& info = node->makeKernel();
  node->device = device;
  std::uint32_t base = baseScope(*device);
  info.kernel = call.kernel;
  info.kernelArgs = record;
  info.blockX = call.block.x;
  info.blockY = call.block.y;
  info.blockZ = call.block.z;
  info.gridX = gridX;
  info.gridY = call.grid.y;
  info.gridZ = call.grid.z;
  info.dynamicSharedBytes = call.dynamicSharedMemory;
  info.acquireScope = forceSystemAcquire || anyPeerEnabled(*device) ? systemScope : base;
  info.releaseScope = forceSystemRelease || enabledByPeer(*device) ? systemScope : base;
  return node;
}

Graph::NodePtr Stream::profileKernelLaunch(const Graph::NodePtr& dispatch, const KernelCall& call,
                                           std::uint32_t gridX) {
  Profiler* profiler = library->profiler;
  if (!profiler || !profiler->profileKernels) return {};
  if (!dispatch->event) dispatch->event = scheduler->getArmedEvent();
  dispatch->event->flags.fetch_or(Graph::Event::timingFlag);
  ProfiledKernelLaunch launch;
  launch.device = static_cast<std::int32_t>(device->ordinal);
  launch.streamId = id;
  launch.block[0] = static_cast<std::int32_t>(call.block.x);
  launch.block[1] = static_cast<std::int32_t>(call.block.y);
  launch.block[2] = static_cast<std::int32_t>(call.block.z);
  launch.grid[0] = static_cast<std::int32_t>(gridX);
  launch.grid[1] = static_cast<std::int32_t>(call.grid.y);
  launch.grid[2] = static_cast<std::int32_t>(call.grid.z);
  launch.dynamicSharedMemory = static_cast<std::int32_t>(call.dynamicSharedMemory);
  launch.thread = getProfileThreadIndex();
  Graph::NodePtr node = scheduler->getNode();
  Graph::HostNodeInfo& host = node->makeHost();
  host.events[0] = dispatch->event;
  host.eventCount = 1;
  host.function = [profiler, kernel = call.kernel->descriptor, launch](const Graph::HostFnArgs& events) mutable {
    Graph::EventTimes times = Graph::getEventTimes(*events[0]);
    launch.gpuStart = times.startNs;
    launch.gpuEnd = times.endNs;
    profiler->output.writeKernelLaunch(*kernel, launch);
  };
  // A node-only dependency: the scheduler places the dispatch first.
  node->dependencies.push_back({dispatch, {}});
  node->event = scheduler->getArmedEvent();
  return node;
}

StreamWork Stream::getLaunchKernel(KernelCall& call, KernelArgsLoc loc) {
  std::uint64_t threads = std::uint64_t{call.block.x} * call.block.y * call.block.z;
  std::uint32_t maximum = call.kernel->info->maxThreadsPerBlock();
  // Wider than 32 bits is refused too, never launched with a wrapped shape.
  if (threads > maximum)
    throw ApiError(cudaErrorInvalidValue,
                   "Kernel was compiled with a maximum block size of %u but was launched with a block size of "
                   "%lu -threads.",
                   maximum, threads);
  std::uint64_t staticShared = call.kernel->descriptor->usage.groupSegmentSize;
  std::uint64_t shared = call.dynamicSharedMemory + staticShared;
  if (shared > maxSharedMemoryPerBlock)
    throw ApiError(cudaErrorInvalidValue,
                   "Kernel launch requests too much shared memory. (%lu bytes)\nMaximum per-block on this device: "
                   "%lu bytes\nStatic shared memory for this kernel: %lu bytes\nDynamic smem requested by this "
                   "launch: %u bytes",
                   shared, std::uint64_t{maxSharedMemoryPerBlock}, staticShared, call.dynamicSharedMemory);

  ArgumentBuffer buffer = getArgumentBuffer(call, loc);
  // From here the ticket returns the buffer if anything fails, or if the
  // work is dropped before it is enqueued.
  StreamWork work;
  work.ticket = takeTicket(*this, buffer);
  work.keepAlive = buffer.dedicated;
  std::uint32_t chunk = UINT32_MAX / call.block.x;
  if (call.grid.x <= chunk) {
    Graph::NodePtr node = getDispatchNode(call, call.grid.x, buffer.record, false, false);
    // A launch from the stream's pools becomes the stream's last dispatch,
    // which needs no event of its own (see Stream::lastDispatch); a graph's
    // lowering reads the exit's event.
    if (buffer.guard)
      node->event = buffer.guard;
    else if (loc == KernelArgsLoc::dedicated)
      node->event = scheduler->getArmedEvent();
    Graph::NodePtr profile = profileKernelLaunch(node, call, call.grid.x);
    work.entry = node.get();
    // Synchronizing covers the launch's record too, so that none is lost
    // when the program ends right after.
    Graph::NodePtr& last = profile ? profile : node;
    work.exit = shareUnpublished(last);
    work.addNode(std::move(last));
    return work;
  }
  std::uint32_t count = static_cast<std::uint32_t>((std::uint64_t{call.grid.x} + chunk - 1) / chunk);
  Graph::NodePtr previous;
  // A dedicated record is replayed (graphs): its word holds the last
  // chunk's offset from the run before, so the first chunk writes 0 too.
  const bool replayed = loc == KernelArgsLoc::dedicated;
  for (std::uint32_t index = 0; index < count; ++index) {
    std::uint32_t blocks = std::min(chunk, call.grid.x - index * chunk);
    Graph::NodePtr offsetNode;
    if (index || replayed) {
      // The hidden block's x offset word tells the kernel where this
      // dispatch starts; written once the previous dispatch is done.
      offsetNode = scheduler->getNode();
      offsetNode->makeHost().function = [word = buffer.hiddenBlock + offsetof(HiddenBlock, xBlockOffset),
                                         offset = index * chunk,
                                         keep = buffer.dedicated](const Graph::HostFnArgs&) {
        std::memcpy(reinterpret_cast<void*>(word), &offset, sizeof offset);
      };
      offsetNode->event = scheduler->getArmedEvent();
      if (previous) offsetNode->dependencies.push_back({previous, {}});
    }
    Graph::NodePtr dispatch = getDispatchNode(call, blocks, buffer.record, false, false);
    if (offsetNode) dispatch->dependencies.push_back({offsetNode, {}});
    dispatch->event = index + 1 == count && buffer.guard ? buffer.guard : scheduler->getArmedEvent();
    if (!index) work.entry = offsetNode ? offsetNode.get() : dispatch.get();
    Graph::NodePtr profile = profileKernelLaunch(dispatch, call, blocks);
    previous = profile ? std::move(profile) : std::move(dispatch);
  }
  work.exit = previous;
  work.addNode(std::move(previous));
  return work;
}

void Stream::launchKernel(KernelCall& call, const void* hostFunction, std::uint32_t attributeCount,
                          const cudaLaunchAttribute_st* attributes) {
  // The capture steps take the capture lock, which comes before the work lock.
  if (isCapturing()) {
    // The captured node keeps a copy of the bytes.
    if (listsArguments(call)) packKernelArguments(call, std::exchange(call.argumentList, nullptr));
    captureKernelLaunch(*this, call, hostFunction, attributeCount, attributes);
    return;
  }
  auto& context = static_cast<CUDAContext&>(getOwner());
  context.checkDeviceTraps();
  checkLaunchAttributes(attributeCount, attributes);
  StreamWork work = getLaunchKernel(call, KernelArgsLoc::streamPools);
  enqueue(work);
  if (library->launchBlocking) context.checkDeviceTraps();
}

KernelLaunchNode Stream::getKernelLaunchNode(Debug::Argument<const char*>, KernelCall& call, KernelArgsLoc loc,
                                             bool forceSystemAcquire, bool forceSystemRelease) {
  // Device-library launches are never split: their x extent must fit.
  if (std::uint64_t{call.grid.x} * call.block.x > UINT32_MAX)
    throw ApiError(cudaErrorInvalidValue, "%s", "Grid size of kernel launch exceeds 32 bits in x");
  ArgumentBuffer buffer = getArgumentBuffer(call, loc);
  KernelLaunchNode result;
  result.ticket = takeTicket(*this, buffer);
  result.node = getDispatchNode(call, call.grid.x, buffer.record, forceSystemAcquire, forceSystemRelease);
  result.node->event = buffer.guard ? std::move(buffer.guard) : scheduler->getArmedEvent();
  result.keepAlive = std::move(buffer.dedicated);
  return result;
}

void Stream::resetCooperativeBarrier() {
  // The capture steps take the capture lock, which comes before the work
  // lock: nothing here holds the work lock around them.
  if (isCapturing()) {
    captureHostFunction(*this, zeroCooperativeWord, reinterpret_cast<void*>(allocateCooperativeWord()));
    return;
  }
  StreamWork work = getCooperativeReset();
  enqueue(work);
}

StreamWork Stream::getCooperativeReset() {
  auto* word = reinterpret_cast<void*>(allocateCooperativeWord());
  return getCallback("cooperative barrier reset", [word] { zeroCooperativeWord(word); }, false);
}

std::uint64_t Stream::allocateCooperativeWord() {
  if (!getCooperativeWord()) {
    device->lazyInitialize();
    // Host-visible, so that a host node in stream order can zero it.
    MemoryAllocator& allocator = device->allocators->allocator(AddressKind::DeviceHostVisible);
    std::uint64_t address = allocator.allocate(12, 4);
    bool installed = false;
    {
      std::lock_guard<ByteSpinLock> lock(workLock);
      if (!cooperative.address) {
        cooperative.allocator = &allocator;
        cooperative.size = 1;
        cooperative.owned = 1;
        __atomic_store_n(&cooperative.address, address, __ATOMIC_RELEASE);
        installed = true;
      }
    }
    if (!installed) allocator.free(address, 12);
  }
  return getCooperativeWord();
}

} // namespace quorvane
