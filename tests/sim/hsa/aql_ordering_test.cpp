// Packet order on the simulated AQL queues: which packets may run at once
// (barrier bit, fences, barrier-AND and -OR), the doorbell as the bound of
// what the processor takes, the read index under out-of-order completion,
// serial order and random delays.
//
// Overlaps that must happen are forced: each dispatch's twin waits, with a
// generous bound, until its partner has started, so a processor that runs
// the two one after the other fails the row instead of passing by luck.
// Orders that must hold are watched: the earlier twin dwells briefly and
// records whether its partner started meanwhile.
#include <chrono>
#include <thread>

#include "hsa_runtime_fixture.h"
#include "qvsim/kernel_twin.h"

namespace qvsim::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto overlapBound = std::chrono::seconds(20);
constexpr auto orderDwell = std::chrono::milliseconds(30);

enum class Kind { dispatch, barrierAnd, barrierOr };

struct PlannedPacket {
  Kind kind;
  bool barrierBit;
  /// Both fence scopes (HSA_FENCE_SCOPE_*).
  uint16_t fences = HSA_FENCE_SCOPE_NONE;
  /// Barrier packets: indices of the packets whose completion signals they wait for.
  std::vector<int> dependencies = {};
};

/// `first` is the earlier packet; `overlap` says whether the two must run at
/// once (true) or `second` must start only after `first` has completed.
struct Relation {
  int first, second;
  bool overlap;
};

struct OrderRow {
  const char* name;
  std::vector<PlannedPacket> packets;
  std::vector<Relation> relations;
};

PlannedPacket dispatch(bool barrierBit, uint16_t fences = HSA_FENCE_SCOPE_NONE) {
  return {Kind::dispatch, barrierBit, fences};
}
PlannedPacket barrierAnd(bool barrierBit, std::vector<int> dependencies = {}) {
  return {Kind::barrierAnd, barrierBit, HSA_FENCE_SCOPE_NONE, std::move(dependencies)};
}
PlannedPacket barrierOr(bool barrierBit, std::vector<int> dependencies) {
  return {Kind::barrierOr, barrierBit, HSA_FENCE_SCOPE_NONE, std::move(dependencies)};
}

const std::vector<OrderRow>& orderRows() {
  static const std::vector<OrderRow> rows = {
      {"dispatches without the barrier bit run together", {dispatch(false), dispatch(false)}, {{0, 1, true}}},
      {"the barrier bit waits for the dispatch before it", {dispatch(false), dispatch(true)}, {{0, 1, false}}},
      {"fences alone do not order dispatches",
       {dispatch(false, HSA_FENCE_SCOPE_SYSTEM), dispatch(false, HSA_FENCE_SCOPE_SYSTEM)},
       {{0, 1, true}}},
      {"the barrier bit waits for every earlier packet",
       {dispatch(false), dispatch(false), dispatch(true, HSA_FENCE_SCOPE_AGENT)},
       {{0, 1, true}, {0, 2, false}, {1, 2, false}}},
      {"a dispatch after a barrier-bit dispatch may start while it runs", {dispatch(true), dispatch(false)},
       {{0, 1, true}}},
      {"a dispatch after a run of barrier-bit dispatches may start while the last one runs",
       {dispatch(true), dispatch(true), dispatch(true), dispatch(false)},
       {{0, 1, false}, {1, 2, false}, {2, 3, true}}},
      {"a barrier-AND without the barrier bit completes beside a running dispatch",
       {dispatch(false), barrierAnd(false)},
       {{0, 1, true}}},
      {"a barrier-AND with the barrier bit waits for the running dispatch", {dispatch(false), barrierAnd(true)},
       {{0, 1, false}}},
      {"a pending barrier-AND holds later dispatches", {dispatch(false), barrierAnd(false, {0}), dispatch(false)},
       {{0, 2, false}}},
      {"a barrier-OR lets later dispatches start once one dependency is met",
       {dispatch(false), dispatch(false), barrierOr(false, {0, 1}), dispatch(false)},
       {{0, 3, false}, {1, 3, true}}},
  };
  return rows;
}

/// The run of one row: what each packet's twin saw.
class Scenario {
 public:
  /// `serial`: the queue runs in serial order, so no pair may overlap.
  Scenario(const OrderRow& row, std::vector<hsa_signal_t> done, bool serial)
      : row_(row), done_(std::move(done)), serial_(serial) {
    for (size_t i = 0; i < row.packets.size(); ++i) {
      started_.emplace_back(std::make_unique<std::atomic<bool>>(false));
      ended_.emplace_back(std::make_unique<std::atomic<bool>>(false));
      arguments_.push_back({this, static_cast<int>(i)});
    }
  }

  struct Arguments {
    Scenario* scenario;
    int index;
  };
  Arguments* argumentsOf(int index) { return &arguments_[index]; }

  /// What one relation looked like from the earlier packet's twin.
  struct Seen {
    bool partnerStarted = false;
    bool firstEndedBeforeSecondStarted = false;
  };
  Seen seen(size_t relation) const { return seen_[relation]; }

  /// Whether every earlier packet's completion signal was 0 when the
  /// dispatch `index` started.
  bool earlierSignalledAtStart(int index) const { return earlierSignalled_[index] != 0; }

  void runTwin(int index) {
    earlierSignalled_[index] = 1;
    for (int earlier = 0; earlier < index; ++earlier)
      if (hsa_signal_load_scacquire(done_[earlier]) != 0) earlierSignalled_[index] = 0;
    if (row_.packets[index].kind == Kind::dispatch) {
      for (size_t r = 0; r < row_.relations.size(); ++r)
        if (row_.relations[r].second == index) seen_[r].firstEndedBeforeSecondStarted = ended(row_.relations[r].first);
    }
    started_[index]->store(true);
    for (size_t r = 0; r < row_.relations.size(); ++r) {
      const Relation& relation = row_.relations[r];
      const bool overlap = relation.overlap && !serial_;
      const bool involved = relation.first == index || (overlap && relation.second == index);
      if (!involved) continue;
      const int partner = relation.first == index ? relation.second : relation.first;
      const auto deadline = Clock::now() + (overlap ? Clock::duration(overlapBound) : orderDwell);
      while (!started(partner) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(50));
      if (relation.first == index) seen_[r].partnerStarted = started(partner);
    }
    ended_[index]->store(true);
  }

 private:
  /// A barrier packet counts as started once it has completed.
  bool started(int index) const {
    if (row_.packets[index].kind != Kind::dispatch) return hsa_signal_load_scacquire(done_[index]) == 0;
    return started_[index]->load();
  }
  bool ended(int index) const {
    if (row_.packets[index].kind != Kind::dispatch) return hsa_signal_load_scacquire(done_[index]) == 0;
    return ended_[index]->load();
  }

  const OrderRow& row_;
  std::vector<hsa_signal_t> done_;
  const bool serial_;
  std::vector<std::unique_ptr<std::atomic<bool>>> started_, ended_;
  std::vector<Arguments> arguments_;
  Seen seen_[8];
  std::vector<char> earlierSignalled_ = std::vector<char>(8, 0);
};

void scenarioTwin(const void* kernarg, const hsa_kernel_dispatch_packet_t*, void*) {
  auto* arguments = *static_cast<Scenario::Arguments* const*>(kernarg);
  arguments->scenario->runTwin(arguments->index);
}

uint16_t headerOf(hsa_packet_type_t type, bool barrierBit, uint16_t fences) {
  return static_cast<uint16_t>((type << HSA_PACKET_HEADER_TYPE) | ((barrierBit ? 1 : 0) << HSA_PACKET_HEADER_BARRIER) |
                               (fences << HSA_PACKET_HEADER_SCACQUIRE_FENCE_SCOPE) |
                               (fences << HSA_PACKET_HEADER_SCRELEASE_FENCE_SCOPE));
}

class AqlOrderingTest : public HsaRuntimeTest {
 protected:
  void SetUp() override {
    HsaRuntimeTest::SetUp();
    if (HasFatalFailure()) return;
    // The rows state what the default order allows, whatever the
    // environment chose for the program.
    savedSerial_ = qvsimAqlSerial();
    savedMaxDelay_ = qvsimRandomDelays(&savedSeed_);
    savedStrict_ = qvsimStrictScopes();
    qvsimSetAqlSerial(0);
    qvsimSetRandomDelays(0, 0);
    // The rows' fences are about order; what the host sees of work released
    // below system scope is strict_scope_test.cpp's.
    qvsimSetStrictScopes(0);
    qvsimRegisterKernelTwinForObject(kernel_.object(), scenarioTwin, nullptr);
  }
  void TearDown() override {
    qvsimSetAqlSerial(savedSerial_);
    qvsimSetRandomDelays(savedMaxDelay_, savedSeed_);
    qvsimSetStrictScopes(savedStrict_);
    qvsimUnregisterKernelTwinForObject(kernel_.object());
    HsaRuntimeTest::TearDown();
  }

  hsa_queue_t* makeQueue() {
    hsa_queue_t* queue = nullptr;
    EXPECT_EQ(hsa_queue_create(gpus_[0], 64, HSA_QUEUE_TYPE_SINGLE, nullptr, nullptr, UINT32_MAX, UINT32_MAX, &queue),
              HSA_STATUS_SUCCESS);
    return queue;
  }

  /// Writes the row's packets to a new queue, rings once, waits for all and
  /// checks the relations; `serial` expects every pair in order whatever the
  /// row allows.
  void runRow(const OrderRow& row, bool serial) {
    SCOPED_TRACE(row.name);
    ASSERT_LE(row.relations.size(), 8u);
    ASSERT_LE(row.packets.size(), 8u);
    hsa_queue_t* queue = makeQueue();
    ASSERT_NE(queue, nullptr);
    std::vector<hsa_signal_t> done;
    for (size_t i = 0; i < row.packets.size(); ++i) done.push_back(makeSignal(1));
    Scenario scenario(row, done, serial);
    std::vector<Scenario::Arguments*> kernargs(row.packets.size());
    QueueProducer producer(queue);
    for (size_t i = 0; i < row.packets.size(); ++i) {
      const PlannedPacket& planned = row.packets[i];
      if (planned.kind == Kind::dispatch) {
        kernargs[i] = scenario.argumentsOf(static_cast<int>(i));
        auto packet = dispatchPacket(kernel_.object(), &kernargs[i], 1, 1, 1, 1, 1, 1, done[i]);
        packet.header = headerOf(HSA_PACKET_TYPE_KERNEL_DISPATCH, planned.barrierBit, planned.fences);
        producer.write(&packet);
        continue;
      }
      hsa_barrier_and_packet_t packet{};
      packet.header = headerOf(planned.kind == Kind::barrierAnd ? HSA_PACKET_TYPE_BARRIER_AND : HSA_PACKET_TYPE_BARRIER_OR,
                               planned.barrierBit, planned.fences);
      for (size_t d = 0; d < planned.dependencies.size(); ++d) packet.dep_signal[d] = done[planned.dependencies[d]];
      packet.completion_signal = done[i];
      producer.write(&packet);
    }
    producer.publish();
    for (hsa_signal_t signal : done) waitDone(signal);
    EXPECT_EQ(hsa_queue_load_read_index_scacquire(queue), row.packets.size());

    // A packet held by the barrier bit starts only once the earlier packets
    // have completed, their signals included.
    for (size_t i = 0; i < row.packets.size(); ++i) {
      if (row.packets[i].kind != Kind::dispatch || !(row.packets[i].barrierBit || serial)) continue;
      EXPECT_TRUE(scenario.earlierSignalledAtStart(static_cast<int>(i))) << "packet " << i;
    }
    for (size_t r = 0; r < row.relations.size(); ++r) {
      const Relation& relation = row.relations[r];
      SCOPED_TRACE(testing::Message() << "packets " << relation.first << " and " << relation.second);
      const bool overlap = relation.overlap && !serial;
      EXPECT_EQ(scenario.seen(r).partnerStarted, overlap);
      if (!overlap && row.packets[relation.second].kind == Kind::dispatch) {
        EXPECT_TRUE(scenario.seen(r).firstEndedBeforeSecondStarted);
      }
    }
    EXPECT_EQ(hsa_queue_destroy(queue), HSA_STATUS_SUCCESS);
    for (hsa_signal_t signal : done) hsa_signal_destroy(signal);
  }

  FakeKernel kernel_{31};
  int savedSerial_ = 0;
  int savedStrict_ = 0;
  uint32_t savedMaxDelay_ = 0;
  uint64_t savedSeed_ = 0;
};

TEST_F(AqlOrderingTest, PacketsOverlapExactlyWhereTheRulesAllow) {
  for (const OrderRow& row : orderRows()) runRow(row, false);
}

TEST_F(AqlOrderingTest, SerialOrderRunsEveryPacketAfterTheOneBefore) {
  qvsimSetAqlSerial(1);
  EXPECT_EQ(qvsimAqlSerial(), 1);
  for (const OrderRow& row : orderRows()) runRow(row, true);
}

TEST_F(AqlOrderingTest, RandomDelaysKeepTheRules) {
  qvsimSetRandomDelays(300, 7);
  uint64_t seed = 0;
  EXPECT_EQ(qvsimRandomDelays(&seed), 300u);
  EXPECT_EQ(seed, 7u);
  for (const OrderRow& row : orderRows()) runRow(row, false);
}

/// Twin held until its gate opens (null: runs at once).
void gatedTwin(const void* kernarg, const hsa_kernel_dispatch_packet_t*, void*) {
  auto* gate = *static_cast<std::atomic<bool>* const*>(kernarg);
  const auto deadline = Clock::now() + overlapBound;
  while (gate != nullptr && !gate->load() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(50));
}

uint16_t slotHeader(hsa_queue_t* queue, uint64_t id) {
  auto* slot = static_cast<uint8_t*>(queue->base_address) + (id % queue->size) * 64;
  return std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(slot)).load(std::memory_order_acquire);
}

/// True when the signal is still 1 after a short wait.
bool staysPending(hsa_signal_t signal) {
  uint64_t frequency = 0;
  hsa_system_get_info(HSA_SYSTEM_INFO_TIMESTAMP_FREQUENCY, &frequency);
  return hsa_signal_wait_scacquire(signal, HSA_SIGNAL_CONDITION_LT, 1, frequency / 20, HSA_WAIT_STATE_BLOCKED) == 1;
}

TEST_F(AqlOrderingTest, LaterDispatchCompletesFirstButTheReadIndexWaitsForTheEarlierOne) {
  FakeKernel gated(32);
  qvsimRegisterKernelTwinForObject(gated.object(), gatedTwin, nullptr);
  hsa_queue_t* queue = makeQueue();
  ASSERT_NE(queue, nullptr);
  std::atomic<bool> gate{false};
  std::atomic<bool>* held = &gate;
  std::atomic<bool>* free = nullptr;
  hsa_signal_t first = makeSignal(1), second = makeSignal(1);
  QueueProducer producer(queue);
  auto packet = dispatchPacket(gated.object(), &held, 1, 1, 1, 1, 1, 1, first);
  packet.header = headerOf(HSA_PACKET_TYPE_KERNEL_DISPATCH, false, HSA_FENCE_SCOPE_SYSTEM);
  producer.write(&packet);
  packet.kernarg_address = &free;
  packet.completion_signal = second;
  producer.write(&packet);
  producer.publish();

  waitDone(second);
  EXPECT_EQ(hsa_signal_load_scacquire(first), 1);
  EXPECT_EQ(hsa_queue_load_read_index_scacquire(queue), 0u);
  EXPECT_NE(slotHeader(queue, 0) & 0xFF, HSA_PACKET_TYPE_INVALID);
  EXPECT_NE(slotHeader(queue, 1) & 0xFF, HSA_PACKET_TYPE_INVALID);

  gate.store(true);
  waitDone(first);
  while (hsa_queue_load_read_index_scacquire(queue) != 2) std::this_thread::yield();
  EXPECT_EQ(slotHeader(queue, 0) & 0xFF, HSA_PACKET_TYPE_INVALID);
  EXPECT_EQ(slotHeader(queue, 1) & 0xFF, HSA_PACKET_TYPE_INVALID);
  EXPECT_EQ(hsa_queue_destroy(queue), HSA_STATUS_SUCCESS);
  qvsimUnregisterKernelTwinForObject(gated.object());
  hsa_signal_destroy(first);
  hsa_signal_destroy(second);
}

TEST_F(AqlOrderingTest, ProcessorTakesPacketsOnlyUpToTheDoorbell) {
  struct Row {
    const char* name;
    bool ringFirst;  // ring for the first packet before ringing for both
  };
  const Row rows[] = {{"doorbell never rung", false}, {"doorbell rung for the first packet only", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    hsa_queue_t* queue = makeQueue();
    ASSERT_NE(queue, nullptr);
    hsa_signal_t done[2] = {makeSignal(1), makeSignal(1)};
    QueueProducer producer(queue);
    for (hsa_signal_t signal : done) {
      hsa_barrier_and_packet_t barrier{};
      barrier.header = packetHeader(HSA_PACKET_TYPE_BARRIER_AND);
      barrier.completion_signal = signal;
      producer.write(&barrier);
    }
    // Both packets are valid and inside the write index: only the doorbell
    // is missing.
    hsa_queue_store_write_index_screlease(queue, 2);
    auto* doorbell = reinterpret_cast<amd_signal_t*>(queue->doorbell_signal.handle);
    if (row.ringFirst) {
      std::atomic_ref<uint64_t>(const_cast<uint64_t&>(*doorbell->hardware_doorbell_ptr)).store(0);
      waitDone(done[0]);
    } else {
      EXPECT_TRUE(staysPending(done[0]));
    }
    EXPECT_TRUE(staysPending(done[1]));
    EXPECT_EQ(hsa_queue_load_read_index_scacquire(queue), row.ringFirst ? 1u : 0u);

    hsa_signal_store_screlease(queue->doorbell_signal, 1);
    waitDone(done[1]);
    EXPECT_EQ(hsa_signal_load_scacquire(done[0]), 0);
    EXPECT_EQ(hsa_queue_destroy(queue), HSA_STATUS_SUCCESS);
    for (hsa_signal_t signal : done) hsa_signal_destroy(signal);
  }
}

}  // namespace
}  // namespace qvsim::test
