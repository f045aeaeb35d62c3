#include "context/cuda_context.h"

#include <cstring>
#include <exception>
#include <iostream>

#include "context/context_peer_access.h"
#include "context/context_use.h"
#include "context/cuda_context_device_services.h"
#include "context/cuda_context_registry.h"
#include "context/device.h"
#include "foundation/api_error.h"
#include "foundation/library_context_access.h"
#include "foundation/thread_state.h"
#include "context/printf_buffer.h"

namespace quorvane {
namespace {

template <typename Value> void storeLittleEndian(std::uint8_t* bytes, Value value) {
  std::memcpy(bytes, &value, sizeof(value));
}

CUDAContext::DeviceBlock allocateBlock(Device& device, AddressKind kind, std::uint64_t size,
                                       std::uint64_t alignment) {
  CUDAContext::DeviceBlock block;
  block.address = contextDeviceServices().allocate(device, kind, size, alignment);
  block.size = size;
  block.kind = kind;
  return block;
}

} // namespace

CUDAContext::CUDAContext(Device* device, std::uint32_t flags, std::optional<DerivedContextInfo> derivedInfo)
    : device(device) {
  // Read without a lock by any thread that finds the context; the accesses
  // they publish carry annotations of their own (isActive, isBuilt).
  QUORVANE_ATOMIC_OBJECT(active);
  QUORVANE_ATOMIC_OBJECT(built);
  // A flag the release and the resolution both read; it publishes nothing.
  QUORVANE_ATOMIC_OBJECT(runtimeHold);
  serial.store(nextContextSerial(), std::memory_order_release);
  initializeMembers(flags, std::move(derivedInfo));
  build(flags);
  if (derived) {
    // Every reset of the parent (a primary context) holds this mutex, so the
    // count and its generation are taken together.
    CUDAContext& parent = *derived->parent;
    std::lock_guard<std::mutex> lock(parent.device->primaryContextMutex);
    derived->parentRetainGeneration = parent.retainGeneration;
    parent.retainCount.fetch_add(1, std::memory_order_acq_rel);
    parent.markActive();
  }
  registerContext(*this);
}

CUDAContext::~CUDAContext() {
  ContextTeardownScope own(this);
  resetting.store(destroyingClaim, std::memory_order_seq_cst);
  // Out of the live set first, with its streams' handles, so that no call
  // begins to use it; the calls already using it end before anything is
  // torn down.
  unregisterContext(*this);
  retireStreamHandles();
  waitForContextUsers(this);
  if (isBuilt()) teardown();
  if (derived) {
    CUDAContext& parent = *derived->parent;
    std::lock_guard<std::mutex> lock(parent.device->primaryContextMutex);
    if (parent.retainGeneration == derived->parentRetainGeneration)
      parent.retainCount.fetch_sub(1, std::memory_order_acq_rel);
  }
}

void CUDAContext::initializeMembers(std::uint32_t flags, std::optional<DerivedContextInfo> derivedInfo) {
  legacyStream = nullptr;
  perThreadStreams.clear();
  glBuffers.clear();
  std::lock_guard streamSet(streamSetLock);
  streams.clear();
  blockingStreams.clear();
  lentStreams.clear();
  pendingDestructions.clear();
  printfBufferSize = flags != 0 ? flaggedPrintfBufferSize : defaultPrintfBufferSize;
  deviceFlags = device->deviceFlags.load(std::memory_order_relaxed);
  retainCount.store(0, std::memory_order_release);
  ++retainGeneration;
  // A reset ends the runtime's hold, as it ends the driver API's retains.
  RuntimeHold held = RuntimeHold::held;
  runtimeHold.compare_exchange_strong(held, RuntimeHold::unheld, std::memory_order_acq_rel);
  derived = std::move(derivedInfo);
}

void CUDAContext::build(std::uint32_t flags) {
  ContextDeviceServices& services = contextDeviceServices();
  services.setUp(*device);
  try {
    std::size_t deviceCount = libraryContext()->devices.size();
    contextBlock = allocateBlock(*device, AddressKind::DeviceInternal, contextBlockSize, 8);
    deviceInfoTable =
        allocateBlock(*device, AddressKind::DeviceInternal, deviceInfoRecordSize * deviceCount, 4);
    trapFlags = allocateBlock(*device, AddressKind::HostCoherent, 4, 4);

    std::uint64_t payload = flags != 0 ? flaggedArenaSize : defaultArenaSize;
    arena = allocateBlock(*device, AddressKind::DeviceLarge, payload + arenaHeaderSize, 1);
    std::uint8_t header[arenaHeaderSize - 7] = {};
    storeLittleEndian(header, arena.address + arenaHeaderSize);
    storeLittleEndian(header + 8, payload);
    services.copy(*device, reinterpret_cast<void*>(arena.address), header, sizeof(header), false);

    writeContextBlock();
    // Host-coherent memory: the host reads and clears it atomically.
    reinterpret_cast<std::atomic<std::uint32_t>*>(trapFlags.address)->store(0, std::memory_order_release);
    writeDeviceInfoTable();

    std::lock_guard<std::recursive_mutex> lock(mutex);
    printfBufferSize = resizePrintfBuffer(*this, printfHeaderAddress(), 0, printfBufferSize);
  } catch (...) {
    releaseBlocks();
    throw;
  }
  QUORVANE_HAPPENS_BEFORE(&built);
  built.store(1, std::memory_order_release);
  resetting.store(0, std::memory_order_release);
  markActive();
}

void CUDAContext::writeContextBlock() {
  std::uint8_t block[contextBlockSize] = {};
  storeLittleEndian(block, trapFlags.address);
  storeLittleEndian(block + 32, arena.address);
  block[40] = static_cast<std::uint8_t>(device->ordinal);
  storeLittleEndian(block + 48, deviceInfoTable.address);
  storeLittleEndian(block + 56, static_cast<std::uint32_t>(libraryContext()->devices.size()));
  contextDeviceServices().copy(*device, reinterpret_cast<void*>(contextBlock.address), block,
                               sizeof(block), false);
}

void CUDAContext::writeDeviceInfoTable() {
  const auto& devices = libraryContext()->devices;
  std::size_t count = deviceInfoTable.size / deviceInfoRecordSize;
  if (devices.size() < count)
    throw ApiError(cudaErrorInvalidDevice, "Device ID %i is out of range (%lu devices)",
                   static_cast<int>(devices.size()), static_cast<unsigned long>(devices.size()));
  if (count == 0) return;
  std::vector<std::uint8_t> table(deviceInfoTable.size);
  for (std::size_t ordinal = 0; ordinal < count; ++ordinal)
    contextDeviceServices().deviceInfoRecord(*devices[ordinal], table.data() + ordinal * deviceInfoRecordSize);
  contextDeviceServices().copy(*device, reinterpret_cast<void*>(deviceInfoTable.address), table.data(),
                               table.size(), false);
}

void CUDAContext::teardown() noexcept {
  ContextDeviceServices& services = contextDeviceServices();
  // Peer access ends with the context, from it and to it.
  contextPeerAccess().endAccessesOf(*this);
  destroyStreams();
  {
    // Serialized with resizes and trap-check flushes: both touch the ring.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    try {
      PrintfRingHeader header = flushDevicePrintf(*this, printfHeaderAddress(), false);
      if (header.buffer != 0) services.freeApplicationMemory(header.buffer);
    } catch (...) {
      // The context goes all the same: output that cannot be drained, or a
      // header the device overwrote, costs the ring, never the process.
    }
  }
  // The streams made through this derived context live on the parent and
  // stay there, no longer pointing at this object.
  unlinkStreams();
  try {
    services.freeContextAllocations(*this);
  } catch (...) {
    // Memory the platform refuses to take back stays allocated; the context
    // is gone regardless.
  }
  releaseBlocks();
  legacyStream = nullptr;
  perThreadStreams.clear();
  glBuffers.clear();
  built.store(0, std::memory_order_release);
  // Threads that cached this context's streams check their pointers again.
  contextEpoch.fetch_add(1, std::memory_order_acq_rel);
}

void CUDAContext::releaseBlocks() noexcept {
  ContextDeviceServices& services = contextDeviceServices();
  for (DeviceBlock* block : {&trapFlags, &deviceInfoTable, &contextBlock, &arena}) {
    if (block->address) services.release(*device, block->kind, block->address, block->size);
    *block = DeviceBlock{};
  }
}

void CUDAContext::reset(bool clearActive) {
  if (resetting.exchange(resettingClaim, std::memory_order_seq_cst) != 0) return;
  ContextTeardownScope own(this);
  if (isBuilt()) {
    // A call that uses a built context never waits for the device's
    // primary-context mutex, which the caller holds.
    retireStreamHandles();
    waitForContextUsers(this);
    teardown();
  }
  try {
    initializeMembers(0, std::nullopt);
    build(0);
  } catch (...) {
    // The object stays valid and recognisably unbuilt; the next fetch of the
    // primary context builds it again.
    active.store(0, std::memory_order_release);
    resetting.store(0, std::memory_order_release);
    throw;
  }
  if (clearActive) active.store(0, std::memory_order_release);
}

void CUDAContext::rebuildIfNeeded() {
  if (isBuilt()) return;
  if (resetting.exchange(resettingClaim, std::memory_order_seq_cst) != 0)
    throw ApiError(cudaErrorContextIsDestroyed, "%s", "The context is being reset");
  ContextTeardownScope own(this);
  try {
    initializeMembers(0, std::nullopt);
    build(0);
  } catch (...) {
    resetting.store(0, std::memory_order_release);
    throw;
  }
}

CUDAContext* CUDAContext::get(bool resolveDerived) {
  CUDAContext* context = currentContextOf(currentThreadState());
  return resolveDerived ? owningContextOf(context) : context;
}

cudaError_t CUDAContext::peekDeviceTraps() const {
  if (!trapFlags.address) return cudaSuccess;
  const std::uint32_t flags =
      reinterpret_cast<const std::atomic<std::uint32_t>*>(trapFlags.address)->load(std::memory_order_acquire);
  if (flags & AssertionFailed) return cudaErrorAssert;
  return flags & TrapCalled ? cudaErrorLaunchFailure : cudaSuccess;
}

void CUDAContext::checkDeviceTraps() {
  if (!trapFlags.address) return;
  auto* word = reinterpret_cast<std::atomic<std::uint32_t>*>(trapFlags.address);
  // Read first: every launch checks, and an exchange would claim the line
  // the device writes even when no flag is set.
  if (word->load(std::memory_order_relaxed) == 0) return;
  std::uint32_t flags = word->exchange(0, std::memory_order_acq_rel);
  if (flags == 0) return;
  bool assertion = (flags & AssertionFailed) != 0;
  if (flags & PrintfPending) {
    // The assertion's output goes to standard error; the stream is passed to
    // this flush alone rather than swapped process-wide, so another context's
    // output keeps its destination.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    flushDevicePrintf(*this, printfHeaderAddress(), true, assertion ? &std::cerr : nullptr);
  }
  if (assertion)
    throw ApiError(cudaErrorAssert, "%s",
                   "GPU assertion failure. More details will have been printed earlier.");
  if (flags & TrapCalled) throw ApiError(cudaErrorLaunchFailure, "%s", "A GPU kernel called __trap().");
}

} // namespace quorvane
