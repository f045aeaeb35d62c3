// The device's set-up on first use: queues, staging, the library device
// context and the trap handler.
#include <algorithm>
#include <cstring>

#include <quorvane/device_library.h>
#include <quorvane/library_context.h>

#include "code/code_object_registry.h"
#include "code/device_linker.h"
#include "context/device.h"
#include "foundation/environment.h"
#include "foundation/initialized_context.h"
#include "diag/trap_buffer.h"
#include "diag/trap_handler_table.h"
#include "engine/background_failure.h"
#include "engine/compute_queue.h"
#include "engine/dma_queue.h"
#include "engine/dma_ring_memory.h"
#include "engine/event_thread_pool.h"
#include "engine/queue_settings.h"
#include "memory/device_allocators.h"
#include "memory/memory_allocator.h"

namespace quorvane {
namespace {

// The name under which the slot holding the library device context's address is imported into the
// device's linker.
constexpr const char* libraryContextSymbol = "__quorvane_library_device_context";
// Byte size of the zero-filled host-coherent block whose address that slot receives.
constexpr std::uint64_t libraryContextSize = 256;
// Worker count of the pool that is built only for a device with no SDMA queues.
constexpr unsigned eventThreadPoolWorkers = 3;

/// SDMA rings from the device's 1 GiB queue-memory region.
class QueueRegionRingMemory final : public Graph::DmaRingMemory {
public:
  explicit QueueRegionRingMemory(MemoryAllocator& allocator) : allocator(allocator) {}
  void* allocate(std::uint64_t bytes) override {
    // Each ring is aligned to 256 bytes, and the allocator's address is used as the ring pointer.
    return reinterpret_cast<void*>(allocator.allocate(bytes, 256));
  }
  void free(void* ring, std::uint64_t bytes) noexcept override {
    // Allocator errors are swallowed here because free is noexcept.
    try {
      allocator.free(reinterpret_cast<std::uint64_t>(ring), bytes);
    } catch (...) {
    }
  }

private:
  MemoryAllocator& allocator;
};

/// Marks the calling thread as the one setting `device` up, for the scope.
class SetUpGuard {
public:
  // lazyInitialize compares this id with the calling thread's id, so a call that re-enters from
  // inside set-up on the same thread returns at once instead of recursing into the steps.
  explicit SetUpGuard(Device& device) : device(device) {
    device.setUpThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  // The id is cleared on every exit, including a throw, so that a later retry on this thread is
  // not mistaken for re-entry.
  ~SetUpGuard() { device.setUpThread.store(std::thread::id{}, std::memory_order_relaxed); }
  SetUpGuard(const SetUpGuard&) = delete;
  SetUpGuard& operator=(const SetUpGuard&) = delete;

private:
  Device& device;
};

// ringMemory may still be null here; buildQueues reads only the ISA from the first target and
// rebuilds the target once the ring memory exists.
Graph::QueueTarget queueTargetOf(Device& device) {
  Graph::QueueTarget target;
  target.device = &device;
  target.agent = device.agent;
  target.kmtNode = device.kmtNode;
  target.isa = {device.isa->major, device.isa->minor, device.isa->stepping};
  target.ringMemory = device.ringMemory.get();
  return target;
}

/// Queues are built only once: the scheduler may already place work on the
/// ones a failed attempt published, so a retry keeps them.
void buildQueues(Device& device) {
  if (device.queuesPublished.load(std::memory_order_acquire)) return;
  Graph::QueueTarget probe = queueTargetOf(device);
  Graph::QueueSettings settings = Graph::readQueueSettings(probe.isa);
  if (!device.ringMemory)
    device.ringMemory =
        std::make_unique<QueueRegionRingMemory>(device.allocators->allocator(AddressKind::HostQueue));
  Graph::QueueTarget target = queueTargetOf(device);
  // Queues are built into locals first, so a throw from any constructor leaves the device's
  // vectors and lists untouched.
  std::vector<std::unique_ptr<Graph::ComputeQueue>> compute;
  for (std::uint32_t i = 0; i < settings.computeQueueCount; ++i)
    compute.push_back(std::make_unique<Graph::ComputeQueue>(target));
  std::vector<std::unique_ptr<Graph::DmaQueue>> dma;
  for (std::uint32_t i = 0; i < settings.sdmaQueueCount; ++i) dma.push_back(std::make_unique<Graph::DmaQueue>(target));
  device.computeQueues = std::move(compute);
  device.dmaQueues = std::move(dma);
  for (auto& queue : device.computeQueues) device.computeQueueList.push_back(queue.get());
  for (auto& queue : device.dmaQueues) device.dmaQueueList.push_back(queue.get());
  // Published only after both raw lists are filled; this release pairs with the acquire at the
  // top.
  device.queuesPublished.store(1, std::memory_order_release);
}

void buildStaging(Device& device) {
  // A device with SDMA queues gets a staging buffer, and one without gets the event thread pool.
  // Each branch returns early when its object already exists, so a retry does not allocate twice.
  if (!device.dmaQueues.empty()) {
    if (device.stagingBuffer.pointer) return;
    auto size = static_cast<std::uint64_t>(
        getEnvInt("VELDO_STREAMLESS_COPY_BUFFER_SIZE", 0x1000000, 4, 2147483647));
    MemoryAllocator& allocator = device.allocators->allocator(AddressKind::HostStaging);
    device.stagingBuffer = {reinterpret_cast<void*>(allocator.allocate(size, 1)), size, &allocator};
  } else if (!device.eventThreadPool) {
    device.eventThreadPool = std::make_unique<EventThreadPool>(eventThreadPoolWorkers);
  }
}

void buildLibraryDeviceContext(Device& device) {
  // Both allocations are guarded by null checks, so a retry reuses the blocks that an earlier
  // attempt made.
  if (!device.libraryDeviceContext) {
    auto block = device.allocators->allocator(AddressKind::HostCoherent).allocate(libraryContextSize, 1);
    std::memset(reinterpret_cast<void*>(block), 0, libraryContextSize);
    device.libraryDeviceContext = reinterpret_cast<void*>(block);
  }
  if (!device.libraryDeviceContextPointer)
    device.libraryDeviceContextPointer =
        reinterpret_cast<void*>(device.allocators->allocator(AddressKind::DeviceInternal).allocate(8, 8));
  std::uint64_t blockAddress = reinterpret_cast<std::uint64_t>(device.libraryDeviceContext);
  // The device-internal slot receives the block's address through a copy, which is repeated on
  // every attempt.
  device.copy(device.libraryDeviceContextPointer, &blockAddress, sizeof blockAddress, false);
}

void registerLibraryDeviceContext(Device& device, LibraryContext& context) {
  // This flag stops a retry from importing the symbol a second time.
  if (device.librarySymbolAdded) return;
  CodeObjectRegistry& registry = *context.runtimeCodeObjects;
  std::lock_guard<std::recursive_mutex> lock(registry.mutex());
  DeviceLinker& linker = registry.getDeviceLinker(static_cast<std::int32_t>(device.ordinal), false);
  // The symbol's address is the 8-byte slot, not the block, so device code reads the block's
  // address through it.
  LinkedSymbol symbol{libraryContextSymbol, reinterpret_cast<std::uint64_t>(device.libraryDeviceContextPointer), 8,
                      false, nullptr};
  const LinkedSymbol* symbols[] = {&symbol};
  linker.importGlobalSymbols(symbols, 1);
  device.librarySymbolAdded = 1;
}

void installTrapHandler(Device& device, LibraryContext& context) {
  auto* report = reinterpret_cast<TrapReport*>(device.allocators->trapArea().address);
  // The old buffer is destroyed before the new one is constructed over the same report area.
  device.trapBuffer.reset();
  device.trapBuffer = std::make_unique<TrapBuffer>(device, report);
  // With no device library, an empty handler (null code, size 0) is installed.
  TrapHandlerCode code = device.deviceLibrary ? device.deviceLibrary->trapHandlerCode() : TrapHandlerCode{nullptr, 0};
  context.trapHandlers->install(device, code.code, code.size, reinterpret_cast<std::uint64_t>(report), true);
}

} // namespace

Graph::DmaQueue* Device::replaceStoppedDmaQueue(Graph::DmaQueue& stopped) noexcept {
  auto slot = std::find(dmaQueueList.begin(), dmaQueueList.end(), &stopped);
  // A queue that is not in the list, for example one already replaced, gives null.
  if (slot == dmaQueueList.end()) return nullptr;
  const auto index = static_cast<std::size_t>(slot - dmaQueueList.begin());
  try {
    auto fresh = std::make_unique<Graph::DmaQueue>(queueTargetOf(*this));
    // Reserving first means push_back needs no allocation. Once the stopped queue is moved out of
    // its slot, nothing left can throw, and it stays alive in stoppedDmaQueues.
    stoppedDmaQueues.reserve(stoppedDmaQueues.size() + 1);
    stoppedDmaQueues.push_back(std::move(dmaQueues[index]));
    dmaQueues[index] = std::move(fresh);
  } catch (...) {
    // The stopped queue stays: what is sent to it fails.
    Graph::reportBackgroundFailure("dmaQueue");
    return nullptr;
  }
  // The raw list is updated only after the owning slot holds the fresh queue.
  dmaQueueList[index] = dmaQueues[index].get();
  return dmaQueueList[index];
}

void Device::lazyInitialize() {
  // Bit 1 of initialized marks a finished set-up; this check skips the lock on every later call.
  if (initialized.load(std::memory_order_acquire) & 1) return;
  if (setUpThread.load(std::memory_order_relaxed) == std::this_thread::get_id()) return;
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // Checked again under the lock for a thread that waited while another one finished.
  if (initialized.load(std::memory_order_acquire) & 1) return;
  SetUpGuard guard(*this);
  // Checked: nothing is set up on a context whose initialization failed.
  LibraryContext& context = initializedLibraryContext();
  // Allocators come first because the queue rings, the staging buffer, the context blocks and the
  // trap area all draw from them. The context block must exist before its slot is registered.
  setUpAllocators();
  buildQueues(*this);
  buildStaging(*this);
  buildLibraryDeviceContext(*this);
  registerLibraryDeviceContext(*this, context);
  installTrapHandler(*this, context);
  // Set only after every step succeeds. After a throw the bit stays clear, so the next call
  // repeats the steps, and each step skips what it already built.
  initialized.fetch_or(1, std::memory_order_acq_rel);
}

} // namespace quorvane
