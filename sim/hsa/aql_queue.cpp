#include "aql_queue.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <cstring>

#include "backoff.h"
#include "clock.h"
#include "doorbell_wait.h"
#include "hsa_error.h"
#include "kernel_twin_registry.h"
#include "qvsim/control.h"
#include "runtime.h"
#include "signal_arena.h"
#include "twin_faults.h"
#include "foundation/race_annotations.h"

namespace qvsim::hsa {

namespace {

constexpr size_t packetSize = 64;
constexpr uint16_t invalidHeader = HSA_PACKET_TYPE_INVALID << HSA_PACKET_HEADER_TYPE;

std::atomic<uint64_t> nextQueueId{1};

/// How long a processor watches for earlier packets to end before it sleeps.
constexpr std::chrono::microseconds earlierPacketWatch{20};

/// Set on a packet processor thread whose queue was destroyed from its own
/// error callback: from then on the thread must not touch the queue.
thread_local bool queueDestroyedByItsProcessor = false;

std::atomic_ref<uint16_t> headerOf(uint8_t* slot) {
  return std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(slot));
}

std::atomic_ref<uint64_t> word(volatile uint64_t& field) {
  return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(field));
}

bool hasBarrierBit(uint16_t header) { return (header >> HSA_PACKET_HEADER_BARRIER) & 1; }

}  // namespace

AqlQueue::AqlQueue(Agent& agent, uint32_t size, hsa_queue_type32_t type, hsa_queue_error_callback_t callback,
                   void* callbackData)
    : agent_(agent),
      callback_(callback),
      callbackData_(callbackData),
      id_(nextQueueId.fetch_add(1)),
      block_(std::make_unique<Block>()),
      delays_(id_),
      workers_(std::make_unique<DispatchWorkers>(maxConcurrentDispatches)) {
  ring_ = static_cast<uint8_t*>(std::aligned_alloc(4096, size_t{size} * packetSize));
  if (ring_ == nullptr) throw HsaError(HSA_STATUS_ERROR_OUT_OF_RESOURCES, "queue ring");
  // Every slot starts INVALID: the processor takes a packet only once its
  // producer has stored the header, which it does last.
  for (uint32_t i = 0; i < size; ++i) {
    std::memset(ring_ + i * packetSize, 0, packetSize);
    *reinterpret_cast<uint16_t*>(ring_ + i * packetSize) = invalidHeader;
    // The first dword (header and setup) is the hand-off itself, stored and
    // loaded atomically on both sides; the rest of the packet is ordered by
    // the write index's annotation (see run).
    QUORVANE_ATOMIC_ONLY(ring_ + i * packetSize, 4);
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
  amd.hsa_queue.id = id_;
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
  QUORVANE_ATOMIC_OBJECT(signalledThrough_);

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
  interrupt();
  if (processor_.get_id() == std::this_thread::get_id()) {
    // Destroyed from its own error callback: the thread cannot join itself;
    // it ends as soon as the callback returns.
    queueDestroyedByItsProcessor = true;
    processor_.detach();
  } else {
    processor_.join();
  }
  workers_.reset();  // running dispatches complete first: they use the queue
  agent_.visibility.forgetQueue(*this);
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
  interrupt();
}

void AqlQueue::reportFault(hsa_status_t status) {
  if (faulted_.exchange(true)) return;
  int32_t none = 0;
  pendingError_.compare_exchange_strong(none, status);
  interrupt();
}

void AqlQueue::interrupt() {
  interrupted_.store(true);
  {
    // Taken so that a waiter between its check and its sleep cannot miss
    // the notification.
    std::lock_guard lock(mutex_);
  }
  retired_.notify_all();
  DoorbellWait::wake(&doorbell_->doorbellWord);
}

void AqlQueue::run() {
  const uint32_t size = block_->amd.hsa_queue.size;
  // Asleep it counts among the doorbell signal's waiters, so that a ring
  // through hsa_signal_store wakes it.
  DoorbellWait wait(&doorbell_->doorbellWord, &doorbell_->waiters);
  while (!stop_.load(std::memory_order_relaxed)) {
    if (pendingError_.load(std::memory_order_relaxed) != 0) {
      // Cleared before the error is taken, so that a later error or a stop
      // sets it again.
      interrupted_.store(false);
      if (stop_.load()) break;
      raiseError(static_cast<hsa_status_t>(pendingError_.exchange(0)));
      if (queueDestroyedByItsProcessor) return;
      continue;
    }
    if (qvsimLogEnabled()) logDoorbell();
    // Read before looking for work: a ring after this read changes the word
    // the processor sleeps on. The doorbell holds the id of the last packet
    // rung (UINT64_MAX before the first), so one past it bounds the packets
    // the processor may take.
    const uint64_t doorbell = word(doorbell_->doorbellWord).load(std::memory_order_acquire);
    if (!inactive_ && nextId_ < doorbell + 1 && !qvsimQueuePaused(ring_)) {
      uint8_t* slot = ring_ + (nextId_ % size) * packetSize;
      const uint16_t header = headerOf(slot).load(std::memory_order_acquire);
      if ((header & 0xFF) != HSA_PACKET_TYPE_INVALID) {
        QUORVANE_HAPPENS_AFTER(&block_->amd.write_dispatch_id);
        takePacket(slot, header);
        if (queueDestroyedByItsProcessor) return;
        wait.worked();
        continue;
      }
    }
    wait.idle(doorbell);
  }
}

bool AqlQueue::takePacket(uint8_t* slot, uint16_t header) {
  const uint64_t id = nextId_;
  const uint8_t type = header & 0xFF;
  if (type != HSA_PACKET_TYPE_KERNEL_DISPATCH && type != HSA_PACKET_TYPE_BARRIER_AND &&
      type != HSA_PACKET_TYPE_BARRIER_OR) {
    raiseError(HSA_STATUS_ERROR_INVALID_PACKET_FORMAT);
    return false;
  }
  const bool serial = qvsimAqlSerial() != 0;
  if ((serial || hasBarrierBit(header)) && !waitForEarlierPackets(id)) return false;
  uint8_t bytes[packetSize];
  std::memcpy(bytes, slot, packetSize);
  if (qvsimLogEnabled()) logPacket(id, bytes);
  begin(id);
  if (type != HSA_PACKET_TYPE_KERNEL_DISPATCH) {
    hsa_barrier_and_packet_t packet;  // barrier-OR has the same layout
    std::memcpy(&packet, bytes, sizeof packet);
    return runBarrier(id, packet, type == HSA_PACKET_TYPE_BARRIER_OR);
  }
  hsa_kernel_dispatch_packet_t packet;
  std::memcpy(&packet, bytes, sizeof packet);
  // A dispatch that the next rung packet must wait for anyway runs here: a
  // worker would only add a hand-over each way to every dispatch of a queue
  // whose packets all carry the barrier bit.
  if (serial || (hasBarrierBit(header) && nextPacketWaits(id))) {
    executeDispatch(id, packet);
    return true;
  }
  try {
    workers_->post([this, id, packet] { executeDispatch(id, packet); });
  } catch (const HsaError& error) {
    raiseError(error.status());
    return false;
  } catch (...) {
    raiseError(HSA_STATUS_ERROR_OUT_OF_RESOURCES);
    return false;
  }
  return true;
}

bool AqlQueue::nextPacketWaits(uint64_t id) {
  const uint64_t doorbell = word(doorbell_->doorbellWord).load(std::memory_order_acquire);
  if (id + 1 >= doorbell + 1) return false;
  const uint16_t header =
      headerOf(ring_ + ((id + 1) % block_->amd.hsa_queue.size) * packetSize).load(std::memory_order_acquire);
  return (header & 0xFF) != HSA_PACKET_TYPE_INVALID && hasBarrierBit(header);
}

bool AqlQueue::waitForEarlierPackets(uint64_t id) {
  // An empty or short dispatch ends within microseconds: watched for that
  // long, its end costs the processor no sleep and the worker no wake-up,
  // as the barrier bit costs the command processor nothing.
  const auto watchUntil = std::chrono::steady_clock::now() + earlierPacketWatch;
  for (uint32_t polls = 1; signalledThrough_.load(std::memory_order_acquire) < id; ++polls) {
    if (interrupted_.load(std::memory_order_relaxed)) break;
    if ((polls & 63) == 0 && std::chrono::steady_clock::now() >= watchUntil) break;
    cpuRelax();
  }
  std::unique_lock lock(mutex_);
  retired_.wait(lock, [&] { return completedThrough_ >= id || interrupted_.load(); });
  return completedThrough_ >= id;
}

std::optional<uint64_t> AqlQueue::startPacket() {
  delays_.pause();
  if (!profiling()) return std::nullopt;
  return agentTimestamp();
}

bool AqlQueue::runBarrier(uint64_t id, const hsa_barrier_and_packet_t& packet, bool orPacket) {
  const std::optional<uint64_t> startTicks = startPacket();
  if (!(orPacket ? waitBarrierOr(packet) : waitBarrierAnd(packet))) return false;
  delays_.pause();
  if (hsa_status_t status = finish(id, packet.header, packet.completion_signal, startTicks);
      status != HSA_STATUS_SUCCESS) {
    raiseError(status);
    return false;
  }
  return true;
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
    signalWait(*signal, HSA_SIGNAL_CONDITION_EQ, 0, UINT64_MAX, HSA_WAIT_STATE_BLOCKED, viewer(), &interrupted_);
    if (interrupted_.load()) return false;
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
      if (signalObserve(*signal, std::memory_order_acquire, viewer()) == 0) return true;
    if (interrupted_.load()) return false;
    backoff.pause();
  }
}

void AqlQueue::executeDispatch(uint64_t id, const hsa_kernel_dispatch_packet_t& packet) {
  const std::optional<uint64_t> startTicks = startPacket();
  hsa_status_t status = HSA_STATUS_SUCCESS;
  try {
    runDispatch(packet);
  } catch (const HsaError& error) {
    status = error.status();
  } catch (const std::exception& error) {
    // The queue error carries no text: the twin's reason goes to the
    // developer directly.
    std::fprintf(stderr, "qvsim: a kernel twin failed: %s\n", error.what());
    status = HSA_STATUS_ERROR_EXCEPTION;
  } catch (...) {
    status = HSA_STATUS_ERROR_EXCEPTION;
  }
  if (status == HSA_STATUS_SUCCESS) {
    delays_.pause();
    status = finish(id, packet.header, packet.completion_signal, startTicks);
  }
  if (status != HSA_STATUS_SUCCESS) reportFault(status);
}

void AqlQueue::runDispatch(const hsa_kernel_dispatch_packet_t& packet) {
  KernelTwin twin = KernelTwinRegistry::instance().find(packet.kernel_object);
  // No host implementation: the simulated GPU cannot run the code, which the
  // runtime sees as a queue fault on this packet.
  if (twin.run == nullptr) throw HsaError(HSA_STATUS_ERROR_INVALID_CODE_OBJECT, "kernel without twin");
  DispatchFaults faults(agent_, packet);
  struct Call {
    KernelTwin twin;
    const hsa_kernel_dispatch_packet_t& packet;
  } call{twin, packet};
  const bool ended = !runGuarded(faults, [](void* raw) {
    auto& call = *static_cast<Call*>(raw);
    call.twin.run(call.packet.kernarg_address, &call.packet, call.twin.userData);
  }, &call);
  // A fault or trap on a compute thread ends the dispatch as one on this one.
  if (ended || faults.ended()) faults.deliver();
}

void AqlQueue::begin(uint64_t id) {
  std::lock_guard lock(mutex_);
  states_.push_back(PacketState::running);
  nextId_ = id + 1;
}

hsa_status_t AqlQueue::finish(uint64_t id, uint16_t header, hsa_signal_t completion,
                              std::optional<uint64_t> startTicks) {
  const uint32_t size = block_->amd.hsa_queue.size;
  {
    std::lock_guard lock(mutex_);
    states_[id - completedThrough_] = PacketState::retired;
    while (readIndex_ - completedThrough_ < states_.size() &&
           states_[readIndex_ - completedThrough_] != PacketState::running) {
      // The slot goes back to the producer first: once the read index moves
      // it may be rewritten, and it must read INVALID until its new header
      // lands.
      headerOf(ring_ + (readIndex_ % size) * packetSize).store(invalidHeader, std::memory_order_relaxed);
      ++readIndex_;
    }
    QUORVANE_HAPPENS_BEFORE(&block_->amd.read_dispatch_id);
    word(block_->amd.read_dispatch_id).store(readIndex_, std::memory_order_release);
    completed_.fetch_add(1, std::memory_order_relaxed);
  }
  hsa_status_t status = HSA_STATUS_SUCCESS;
  Signal* signal = nullptr;
  if (completion.handle != 0) {
    signal = signalFromHandle(completion);
    if (signal == nullptr) {
      status = HSA_STATUS_ERROR_INVALID_SIGNAL;
    } else if (startTicks) {
      signal->abi.start_ts = *startTicks;
      signal->abi.end_ts = agentTimestamp();
    }
  }
  // Also without a signal: a system-scope release hands out the agent's
  // withheld completions.
  agent_.visibility.complete(*this, id, header, signal);
  {
    // Only now has the packet completed for a later packet's barrier bit:
    // whoever waits for that packet's signal may read this one's.
    std::lock_guard lock(mutex_);
    states_[id - completedThrough_] = PacketState::signalled;
    while (!states_.empty() && states_.front() == PacketState::signalled) {
      states_.pop_front();
      ++completedThrough_;
    }
    signalledThrough_.store(completedThrough_, std::memory_order_release);
  }
  retired_.notify_all();
  return status;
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
