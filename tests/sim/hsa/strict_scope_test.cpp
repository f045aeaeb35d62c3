// Strict fence scopes on the simulated GPU: a kernel's results reach the
// host and other agents only through a system-scope release, of its own
// packet or of a later one of its GPU. A completion the host or another
// agent waits for without one is a stale read, which the packet's queue
// reports as a memory fault (the wait then ends); the GPU's own queues see
// the completion at once.
#include <chrono>
#include <optional>
#include <thread>

#include "../hsakmt/sdma_ring.h"
#include "hsa_runtime_fixture.h"
#include "qvsim/kernel_twin.h"

namespace qvsim::test {
namespace {

using Clock = std::chrono::steady_clock;

/// What a failed queue reported, per queue.
struct Failure {
  std::atomic<int> status{0};
};

void recordFailure(hsa_status_t status, hsa_queue_t*, void* data) {
  static_cast<Failure*>(data)->status.store(status);
}

/// Writes 42 where its argument points: the result the host reads.
void writeResult(const void* kernarg, const hsa_kernel_dispatch_packet_t*, void*) {
  **static_cast<int* const*>(kernarg) = 42;
}

template <typename Packet> void write(QueueProducer& producer, const Packet& packet) { producer.write(&packet); }
template <typename Packet> void submit(QueueProducer& producer, const Packet& packet) { producer.submit(&packet); }

uint16_t header(hsa_packet_type_t type, uint16_t release) {
  return static_cast<uint16_t>((type << HSA_PACKET_HEADER_TYPE) | (1 << HSA_PACKET_HEADER_BARRIER) |
                               (HSA_FENCE_SCOPE_SYSTEM << HSA_PACKET_HEADER_SCACQUIRE_FENCE_SCOPE) |
                               (release << HSA_PACKET_HEADER_SCRELEASE_FENCE_SCOPE));
}

class StrictScopeTest : public HsaRuntimeTest {
 protected:
  void SetUp() override {
    HsaRuntimeTest::SetUp();
    if (HasFatalFailure()) return;
    saved_ = qvsimStrictScopes();
    qvsimSetStrictScopes(1);
    qvsimRegisterKernelTwinForObject(kernel_.object(), writeResult, nullptr);
  }
  void TearDown() override {
    for (hsa_queue_t* queue : queues_) EXPECT_EQ(hsa_queue_destroy(queue), HSA_STATUS_SUCCESS);
    for (hsa_signal_t signal : signals_) hsa_signal_destroy(signal);
    qvsimUnregisterKernelTwinForObject(kernel_.object());
    qvsimSetStrictScopes(saved_);
    HsaRuntimeTest::TearDown();
  }

  hsa_queue_t* queueOn(hsa_agent_t gpu, Failure& failure) {
    hsa_queue_t* queue = nullptr;
    EXPECT_EQ(hsa_queue_create(gpu, 64, HSA_QUEUE_TYPE_SINGLE, recordFailure, &failure, UINT32_MAX, UINT32_MAX, &queue),
              HSA_STATUS_SUCCESS);
    queues_.push_back(queue);
    return queue;
  }

  hsa_signal_t signal() {
    signals_.push_back(makeSignal(1));
    return signals_.back();
  }

  /// The kernel writing 42 to `result`, released at `release` scope.
  hsa_kernel_dispatch_packet_t kernel(int** result, uint16_t release, hsa_signal_t completion) {
    auto packet = dispatchPacket(kernel_.object(), result, 1, 1, 1, 1, 1, 1, completion);
    packet.header = header(HSA_PACKET_TYPE_KERNEL_DISPATCH, release);
    return packet;
  }

  static hsa_barrier_and_packet_t barrier(uint16_t release, hsa_signal_t dependency, hsa_signal_t completion) {
    hsa_barrier_and_packet_t packet{};
    packet.header = header(HSA_PACKET_TYPE_BARRIER_AND, release);
    packet.dep_signal[0] = dependency;
    packet.completion_signal = completion;
    return packet;
  }

  /// Whether the host's wait for `signal` ends within a generous while.
  static bool hostSeesDone(hsa_signal_t signal) {
    uint64_t frequency = 0;
    hsa_system_get_info(HSA_SYSTEM_INFO_TIMESTAMP_FREQUENCY, &frequency);
    return hsa_signal_wait_scacquire(signal, HSA_SIGNAL_CONDITION_LT, 1, 20 * frequency, HSA_WAIT_STATE_BLOCKED) < 1;
  }

  /// The status `failure` reports within a generous while (0: none).
  static int reported(const Failure& failure, std::chrono::milliseconds within = std::chrono::seconds(10)) {
    const auto deadline = Clock::now() + within;
    while (failure.status.load() == 0 && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return failure.status.load();
  }

  FakeKernel kernel_{47};
  /// Where the kernel writes by default.
  int result_ = 0;
  int* out_ = &result_;
  int saved_ = 0;
  std::vector<hsa_queue_t*> queues_;
  std::vector<hsa_signal_t> signals_;
};

TEST_F(StrictScopeTest, AHostWaitBehindWorkReleasedBelowSystemScopeIsAStaleRead) {
  struct Row {
    const char* name;
    /// The kernel's release scope, and the scope of a barrier packet after
    /// it whose completion the host waits for (none: the host waits for
    /// the kernel's own completion).
    uint16_t kernelRelease;
    std::optional<uint16_t> barrierRelease;
    bool stale;
    bool strict = true;
  };
  const Row rows[] = {
      {"kernel released at system scope", HSA_FENCE_SCOPE_SYSTEM, std::nullopt, false},
      {"kernel released at agent scope", HSA_FENCE_SCOPE_AGENT, std::nullopt, true},
      {"kernel released at no scope", HSA_FENCE_SCOPE_NONE, std::nullopt, true},
      {"kernel at agent scope, then a barrier without release", HSA_FENCE_SCOPE_AGENT, HSA_FENCE_SCOPE_NONE, true},
      {"kernel at agent scope, then a barrier released at agent scope", HSA_FENCE_SCOPE_AGENT, HSA_FENCE_SCOPE_AGENT,
       true},
      {"kernel at agent scope, then a barrier released at system scope", HSA_FENCE_SCOPE_AGENT,
       HSA_FENCE_SCOPE_SYSTEM, false},
      {"kernel at system scope, then a barrier without release", HSA_FENCE_SCOPE_SYSTEM, HSA_FENCE_SCOPE_NONE, false},
      {"without strict scopes, kernel released at agent scope", HSA_FENCE_SCOPE_AGENT, std::nullopt, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    qvsimSetStrictScopes(row.strict ? 1 : 0);
    Failure failure;
    QueueProducer producer(queueOn(gpus_[0], failure));
    hsa_signal_t kernelDone = signal(), waited = kernelDone;
    write(producer, kernel(&out_, row.kernelRelease, kernelDone));
    if (row.barrierRelease) {
      waited = signal();
      write(producer, barrier(*row.barrierRelease, hsa_signal_t{0}, waited));
    }
    producer.publish();
    EXPECT_TRUE(hostSeesDone(waited));
    EXPECT_EQ(result_, 42);
    if (row.stale) {
      EXPECT_EQ(reported(failure), HSA_STATUS_ERROR_MEMORY_FAULT);
    } else {
      EXPECT_TRUE(hostSeesDone(kernelDone)) << "the later release hands out the kernel's completion too";
      EXPECT_EQ(reported(failure, std::chrono::milliseconds(50)), 0);
    }
  }
}

TEST_F(StrictScopeTest, AQueueThatWaitedForUnreleasedWorkVouchesForIt) {
  Failure first, second;
  QueueProducer producer(queueOn(gpus_[0], first)), consumer(queueOn(gpus_[0], second));
  hsa_signal_t kernelDone = signal(), consumed = signal();
  submit(producer, kernel(&out_, HSA_FENCE_SCOPE_AGENT, kernelDone));
  // Its completion tells the host that the kernel ran, without releasing it.
  submit(consumer, barrier(HSA_FENCE_SCOPE_NONE, kernelDone, consumed));
  EXPECT_TRUE(hostSeesDone(consumed));
  EXPECT_EQ(reported(second), HSA_STATUS_ERROR_MEMORY_FAULT);
}

TEST_F(StrictScopeTest, AnotherQueuesUnreleasedWorkHoldsNothingBack) {
  Failure first, second;
  QueueProducer busy(queueOn(gpus_[0], first)), other(queueOn(gpus_[0], second));
  hsa_signal_t kernelDone = signal(), otherDone = signal();
  submit(busy, kernel(&out_, HSA_FENCE_SCOPE_AGENT, hsa_signal_t{0}));
  submit(busy, barrier(HSA_FENCE_SCOPE_AGENT, hsa_signal_t{0}, kernelDone));
  // The other queue's barrier passes on nothing of the busy queue's.
  submit(other, barrier(HSA_FENCE_SCOPE_NONE, hsa_signal_t{0}, otherDone));
  EXPECT_TRUE(hostSeesDone(otherDone));
  EXPECT_EQ(reported(second, std::chrono::milliseconds(50)), 0);
  EXPECT_TRUE(hostSeesDone(kernelDone));
  EXPECT_EQ(reported(first), HSA_STATUS_ERROR_MEMORY_FAULT);
}

TEST_F(StrictScopeTest, TheGpusOwnQueuesSeeAgentScopeWork) {
  Failure first, second;
  QueueProducer producer(queueOn(gpus_[0], first)), consumer(queueOn(gpus_[0], second));
  int copy = 0;
  int* copied = &copy;
  hsa_signal_t kernelDone = signal(), consumed = signal();
  submit(producer, kernel(&out_, HSA_FENCE_SCOPE_AGENT, kernelDone));
  // Another queue of the same GPU waits for the kernel, then releases its
  // own work, and the first kernel's with it, at system scope.
  write(consumer, barrier(HSA_FENCE_SCOPE_NONE, kernelDone, hsa_signal_t{0}));
  write(consumer, kernel(&copied, HSA_FENCE_SCOPE_SYSTEM, consumed));
  consumer.publish();
  waitDone(consumed);
  waitDone(kernelDone);
  EXPECT_EQ(result_, 42);
  EXPECT_EQ(reported(first, std::chrono::milliseconds(50)), 0);
  EXPECT_EQ(reported(second, std::chrono::milliseconds(50)), 0);
}

TEST_F(StrictScopeTest, AnotherGpuWaitingForAgentScopeWorkIsAStaleRead) {
  Failure producerFailure, consumerFailure;
  QueueProducer producer(queueOn(gpus_[0], producerFailure)), consumer(queueOn(gpus_[1], consumerFailure));
  hsa_signal_t kernelDone = signal();
  submit(producer, kernel(&out_, HSA_FENCE_SCOPE_AGENT, kernelDone));
  submit(consumer, barrier(HSA_FENCE_SCOPE_SYSTEM, kernelDone, hsa_signal_t{0}));
  EXPECT_EQ(reported(producerFailure), HSA_STATUS_ERROR_MEMORY_FAULT);
  EXPECT_EQ(consumerFailure.status.load(), 0) << "the fault is the producer's";
}

TEST_F(StrictScopeTest, AnSdmaPollOnAgentScopeWorkIsAStaleRead) {
  Failure failure;
  QueueProducer producer(queueOn(gpus_[0], failure));
  hsa_signal_t kernelDone = signal();
  volatile hsa_signal_value_t* value = nullptr;
  ASSERT_EQ(hsa_amd_signal_value_pointer(kernelDone, &value), HSA_STATUS_SUCCESS);
  submit(producer, kernel(&out_, HSA_FENCE_SCOPE_AGENT, kernelDone));
  SdmaRing ring(1);
  ring.pollUntilZero(const_cast<hsa_signal_value_t*>(value));
  ring.ringDoorbell();
  EXPECT_EQ(reported(failure), HSA_STATUS_ERROR_MEMORY_FAULT);
}

}  // namespace
}  // namespace qvsim::test
