#include "aql_queue.h"

#include <cstdlib>
#include <cstring>
#include <sched.h>

#include "backoff.h"
#include "clock.h"
#include "futex.h"
#include "hsa_error.h"
#include "kernel_twin_registry.h"
#include "qvsim/control.h"
#include "runtime.h"
#include "signal_arena.h"
#include "core/race_annotations.h"

namespace qvsim::hsa {

namespace {

constexpr size_t packetSize = 64;
constexpr uint16_t invalidHeader = HSA_PACKET_TYPE_INVALID << HSA_PACKET_HEADER_TYPE;

std::atomic<uint64_t> nextQueueId{1};

/// Set on a packet processor thread whose queue was destroyed from its own
/// error callback: from then on the thread must not touch the queue.
thread_local bool queueDestroyedByItsProcessor = false;

std::atomic_ref<uint16_t> headerOf(uint8_t* slot) {
  return std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(slot));
}

std::atomic_ref<uint64_t> word(volatile uint64_t& field) {
  return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(field));
}

}  // namespace

AqlQueue::AqlQueue(Agent& agent, uint32_t size, hsa_queue_type32_t type, hsa_queue_error_callback_t callback,
                   void* callbackData)
    : agent_(agent), callback_(callback), callbackData_(callbackData), block_(std::make_unique<Block>()) {
  ring_ = static_cast<uint8_t*>(std::aligned_alloc(4096, size_t{size} * packetSize));
  if (ring_ == nullptr) throw HsaError(HSA_STATUS_ERROR_OUT_OF_RESOURCES, "queue ring");
  // Every slot starts INVALID: the processor takes a packet only once its
  // producer has stored the header, which it does last.
  for (uint32_t i = 0; i < size; ++i) {
    std::memset(ring_ + i * packetSize, 0, packetSize);
    *reinterpret_cast<uint16_t*>(ring_ + i * packetSize) = invalidHeader;
  }

  doorbell_ = SignalArena::instance().allocate();
  if (doorbell_ == nullptr) {
    std::free(ring_);
    throw HsaError(HSA_STATUS_ERROR_OUT_OF_RESOURCES, "doorbell signal");
  }
  doorbell_->abi.kind = AMD_SIGNAL_KIND_DOORBELL;
  doorbell_->doorbellWord = UINT64_MAX;  // no packet rung yet
  doorbell_->abi.hardware_doorbell_ptr = &doorbell_->doorbellWord;
  doorbell_->abi.queue_ptr = &block_->amd;

  amd_queue_t& amd = block_->amd;
  std::memset(&amd, 0, sizeof amd);
  amd.hsa_queue.type = type;
  amd.hsa_queue.features = HSA_QUEUE_FEATURE_KERNEL_DISPATCH;
  amd.hsa_queue.base_address = ring_;
  amd.hsa_queue.doorbell_signal = handleOf(*doorbell_);
  amd.hsa_queue.size = size;
  amd.hsa_queue.id = nextQueueId.fetch_add(1);
  amd.queue_properties = AMD_QUEUE_PROPERTIES_IS_PTR64;
  amd.max_cu_id = agent.computeUnits != 0 ? agent.computeUnits - 1 : 0;
  block_->magic = liveMagic;
  block_->owner = this;
  // The indices hand packets over in both directions (see run and complete).
  QUORVANE_ATOMIC_OBJECT(amd.write_dispatch_id);
  QUORVANE_ATOMIC_OBJECT(amd.read_dispatch_id);
  QUORVANE_ATOMIC_OBJECT(amd.queue_properties);
  QUORVANE_ATOMIC_OBJECT(stop_);
  QUORVANE_ATOMIC_OBJECT(pendingError_);
  QUORVANE_ATOMIC_OBJECT(completed_);

  try {
    processor_ = std::thread([this] { run(); });
  } catch (...) {
    SignalArena::instance().release(doorbell_);
    std::free(ring_);
    throw HsaError(HSA_STATUS_ERROR_OUT_OF_RESOURCES, "packet processor thread");
  }
}

AqlQueue::~AqlQueue() {
  stop_.store(true);
  futexWakeAll(&doorbell_->doorbellWord);
  if (processor_.get_id() == std::this_thread::get_id()) {
    // Destroyed from its own error callback: the thread cannot join itself;
    // it ends as soon as the callback returns.
    queueDestroyedByItsProcessor = true;
    processor_.detach();
  } else {
    processor_.join();
  }
  block_->magic = 0;
  SignalArena::instance().release(doorbell_);
  std::free(ring_);
}

AqlQueue* AqlQueue::fromHsaQueue(const hsa_queue_t* queue) {
  // Only queues the runtime knows are looked at, so a destroyed or foreign
  // queue is refused without reading its memory.
  if (queue == nullptr || !Runtime::instance().hasQueue(queue)) return nullptr;
  auto* block = reinterpret_cast<const Block*>(queue);
  return block->magic == liveMagic ? block->owner : nullptr;
}

void AqlQueue::setProfiling(bool enabled) {
  std::atomic_ref<uint32_t> properties(block_->amd.queue_properties);
  if (enabled)
    properties.fetch_or(AMD_QUEUE_PROPERTIES_ENABLE_PROFILING);
  else
    properties.fetch_and(~uint32_t{AMD_QUEUE_PROPERTIES_ENABLE_PROFILING});
}

bool AqlQueue::profiling() const {
  std::atomic_ref<uint32_t> properties(block_->amd.queue_properties);
  return (properties.load(std::memory_order_relaxed) & AMD_QUEUE_PROPERTIES_ENABLE_PROFILING) != 0;
}

void AqlQueue::raiseErrorAsync(hsa_status_t status) {
  pendingError_.store(status);
  futexWakeAll(&doorbell_->doorbellWord);
}

void AqlQueue::run() {
  amd_queue_t& amd = block_->amd;
  const uint32_t size = amd.hsa_queue.size;
  Backoff backoff(Backoff::packetProcessor);
  while (!stop_.load(std::memory_order_relaxed)) {
    if (int32_t error = pendingError_.exchange(0, std::memory_order_relaxed); error != 0) {
      raiseError(static_cast<hsa_status_t>(error));
      if (queueDestroyedByItsProcessor) return;
      continue;
    }
    if (qvsimLogEnabled()) logDoorbell();
    // Read before looking for work: producers publish the write index before
    // the doorbell, so a ring after this read changes the word we sleep on.
    const auto doorbellSeen =
        static_cast<uint32_t>(word(doorbell_->doorbellWord).load(std::memory_order_acquire));
    if (!inactive_) {
      const uint64_t id = word(amd.read_dispatch_id).load(std::memory_order_relaxed);
      if (id < word(amd.write_dispatch_id).load(std::memory_order_acquire)) {
        QUORVANE_HAPPENS_AFTER(&amd.write_dispatch_id);
        uint8_t* slot = ring_ + (id % size) * packetSize;
        const uint16_t header = headerOf(slot).load(std::memory_order_acquire);
        if ((header & 0xFF) != HSA_PACKET_TYPE_INVALID && !qvsimQueuePaused(ring_)) {
          processPacket(id, slot, header);
          if (queueDestroyedByItsProcessor) return;
          backoff.reset();
          continue;
        }
      }
    }
    idle(backoff, doorbellSeen);
  }
}

void AqlQueue::idle(Backoff& backoff, uint32_t doorbellSeen) {
  switch (backoff.next()) {
    case Backoff::Step::spin: cpuRelax(); break;
    case Backoff::Step::yield: sched_yield(); break;
    case Backoff::Step::sleep: {
      // Sleeping on the doorbell word: a ring since the last look makes the
      // sleep return at once; a later plain store wakes no one and is seen
      // when the bounded sleep ends (hsa_signal_store on the doorbell wakes).
      futexWait(&doorbell_->doorbellWord, doorbellSeen, backoff.sleepFor());
      break;
    }
  }
}

void AqlQueue::processPacket(uint64_t id, uint8_t* slot, uint16_t header) {
  uint64_t startValue = 0;
  const uint64_t* startTicks = nullptr;
  if (profiling()) {
    startValue = agentTimestamp();
    startTicks = &startValue;
  }
  if (qvsimLogEnabled()) logPacket(id, slot);
  switch (header & 0xFF) {
    case HSA_PACKET_TYPE_BARRIER_AND: {
      hsa_barrier_and_packet_t packet;
      std::memcpy(&packet, slot, sizeof packet);
      if (!waitBarrierAnd(packet)) return;
      complete(id, slot, packet.completion_signal, startTicks);
      return;
    }
    case HSA_PACKET_TYPE_BARRIER_OR: {
      hsa_barrier_and_packet_t packet;  // same layout
      std::memcpy(&packet, slot, sizeof packet);
      if (!waitBarrierOr(packet)) return;
      complete(id, slot, packet.completion_signal, startTicks);
      return;
    }
    case HSA_PACKET_TYPE_KERNEL_DISPATCH: {
      hsa_kernel_dispatch_packet_t packet;
      std::memcpy(&packet, slot, sizeof packet);
      try {
        runDispatch(packet);
      } catch (const HsaError& error) {
        raiseError(error.status());
        return;
      } catch (...) {
        raiseError(HSA_STATUS_ERROR_EXCEPTION);
        return;
      }
      complete(id, slot, packet.completion_signal, startTicks);
      return;
    }
    default:
      raiseError(HSA_STATUS_ERROR_INVALID_PACKET_FORMAT);
      return;
  }
}

bool AqlQueue::waitBarrierAnd(const hsa_barrier_and_packet_t& packet) {
  for (hsa_signal_t dependency : packet.dep_signal) {
    if (dependency.handle == 0) continue;
    Signal* signal = signalFromHandle(dependency);
    if (signal == nullptr) {
      raiseError(HSA_STATUS_ERROR_INVALID_SIGNAL);
      return false;
    }
    // A dependency is met at exactly 0, as on the GPU: a value driven below 0
    // by a double completion keeps the queue waiting and shows the fault.
    signalWait(*signal, HSA_SIGNAL_CONDITION_EQ, 0, UINT64_MAX, HSA_WAIT_STATE_BLOCKED, &stop_);
    if (stop_.load()) return false;
  }
  return true;
}

bool AqlQueue::waitBarrierOr(const hsa_barrier_and_packet_t& packet) {
  std::vector<Signal*> signals;
  for (hsa_signal_t dependency : packet.dep_signal) {
    if (dependency.handle == 0) continue;
    Signal* signal = signalFromHandle(dependency);
    if (signal == nullptr) {
      raiseError(HSA_STATUS_ERROR_INVALID_SIGNAL);
      return false;
    }
    signals.push_back(signal);
  }
  if (signals.empty()) return true;
  Backoff backoff(Backoff::signalWait);
  for (;;) {
    for (Signal* signal : signals)
      if (signalLoad(*signal, std::memory_order_acquire) == 0) return true;
    if (stop_.load()) return false;
    backoff.pause();
  }
}

void AqlQueue::runDispatch(const hsa_kernel_dispatch_packet_t& packet) {
  KernelTwin twin = KernelTwinRegistry::instance().find(packet.kernel_object);
  // No host implementation: the simulated GPU cannot run the code, which the
  // runtime sees as a queue fault on this packet.
  if (twin.run == nullptr) throw HsaError(HSA_STATUS_ERROR_INVALID_CODE_OBJECT, "kernel without twin");
  twin.run(packet.kernarg_address, &packet, twin.userData);
}

void AqlQueue::complete(uint64_t id, uint8_t* slot, hsa_signal_t completion, const uint64_t* startTicks) {
  // The slot goes back to the producer first: once the read index moves it
  // may be rewritten, and it must read INVALID until its new header lands.
  headerOf(slot).store(invalidHeader, std::memory_order_relaxed);
  QUORVANE_HAPPENS_BEFORE(&block_->amd.read_dispatch_id);
  word(block_->amd.read_dispatch_id).store(id + 1, std::memory_order_release);
  completed_.fetch_add(1, std::memory_order_relaxed);
  if (completion.handle == 0) return;
  Signal* signal = signalFromHandle(completion);
  if (signal == nullptr) {
    raiseError(HSA_STATUS_ERROR_INVALID_SIGNAL);
    return;
  }
  if (startTicks != nullptr) {
    signal->abi.start_ts = *startTicks;
    signal->abi.end_ts = agentTimestamp();
  }
  signalAdd(*signal, -1, std::memory_order_acq_rel);
}

void AqlQueue::logPacket(uint64_t id, const uint8_t* slot) {
  QvsimLogEntry entry{};
  entry.kind = QVSIM_LOG_PACKET;
  entry.engine = QVSIM_ENGINE_AQL;
  entry.queue = reinterpret_cast<uint64_t>(ring_);
  entry.position = id * packetSize;
  entry.opcode = slot[0];
  entry.dwordCount = packetSize / 4;
  std::memcpy(entry.dwords, slot, packetSize);
  qvsimLogAppend(&entry);
}

void AqlQueue::logDoorbell() {
  const uint64_t value = word(doorbell_->doorbellWord).load(std::memory_order_relaxed);
  if (value == lastDoorbell_) return;
  lastDoorbell_ = value;
  QvsimLogEntry entry{};
  entry.kind = QVSIM_LOG_DOORBELL;
  entry.engine = QVSIM_ENGINE_AQL;
  entry.queue = reinterpret_cast<uint64_t>(ring_);
  entry.position = value;
  qvsimLogAppend(&entry);
}

void AqlQueue::raiseError(hsa_status_t status) {
  inactive_ = true;
  if (callback_ == nullptr) return;
  try {
    callback_(status, hsaQueue(), callbackData_);
  } catch (...) {
    // A callback's exception must not unwind through the processor thread.
  }
}

}  // namespace qvsim::hsa
