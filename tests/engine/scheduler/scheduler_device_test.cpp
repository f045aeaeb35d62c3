// The scheduler with compute and SDMA queues of the simulated GPU: deferral,
// queue choice, and placement across devices.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <veldo/exception.h>

#include "engine/compute_queue.h"
#include "engine/dma_queue.h"
#include "engine/event_times.h"
#include "engine_test_support.h"
#include "hsa/hsa.h"
#include "qvsim/control.h"
#include "test_kernel.h"

namespace quorvane::Graph {
namespace {

using test::eventually;

/// Two stand-in devices on the simulated GPU, each with its own compute and
/// SDMA queues; the scheduler finds them through the device lookup.
class SchedulerDeviceTest : public test::SchedulerFixture {
protected:
  static Device* deviceA() { return reinterpret_cast<Device*>(0x1000); }
  static Device* deviceB() { return reinterpret_cast<Device*>(0x2000); }

  void SetUp() override { createQueues(); }

  void createQueues() {
    computeQueues.clear();
    dmaQueues.clear();
    hsa_agent_t gpu{0};
    hsa_iterate_agents(
        [](hsa_agent_t agent, void* data) {
          hsa_device_type_t type{};
          hsa_agent_get_info(agent, HSA_AGENT_INFO_DEVICE, &type);
          if (type == HSA_DEVICE_TYPE_GPU) *static_cast<hsa_agent_t*>(data) = agent;
          return HSA_STATUS_SUCCESS;
        },
        &gpu);
    ASSERT_NE(gpu.handle, 0u);
    for (Device* device : {deviceA(), deviceB()}) {
      QueueTarget target;
      target.device = device;
      target.agent = gpu;
      target.kmtNode = 1;
      target.isa = {9, 0, 10};
      computeQueues.push_back(std::make_unique<ComputeQueue>(target));
      dmaQueues.push_back(std::make_unique<DmaQueue>(target));
    }
    // Device B has a second SDMA queue for the round-robin cases.
    QueueTarget second;
    second.device = deviceB();
    second.agent = gpu;
    second.kmtNode = 1;
    second.isa = {9, 0, 10};
    dmaQueues.push_back(std::make_unique<DmaQueue>(second));
    computeA = {computeQueues[0].get()};
    computeB = {computeQueues[1].get()};
    dmaA = {dmaQueues[0].get()};
    dmaB = {dmaQueues[1].get(), dmaQueues[2].get()};
  }

  void start(SchedulerSettings settings = {}) {
    startEngine(2, settings, [this](Device* device) {
      if (device == deviceA()) return DeviceQueues{computeA, dmaA};
      return DeviceQueues{computeB, dmaB};
    });
  }

  /// The queues hold events of the scheduler's pool: they go after the
  /// thread has stopped and before the pool does.
  void TearDown() override {
    if (scheduler) scheduler->shutdown();
    computeQueues.clear();
    dmaQueues.clear();
    stopEngine();
  }

  /// A barrier node on `device` that cannot complete before `gate` is 0.
  NodePtr gatedBarrier(Device* device, hsa_signal_t gate, EventPtr output) {
    NodePtr node = scheduler->getNode();
    BarrierNodeInfo& info = node->makeBarrier();
    info.waitSignal = gate.handle;
    node->device = device;
    node->event = std::move(output);
    return node;
  }

  /// A barrier node on `device` with an agent-scope acquire fence, so it
  /// goes to a queue even without waits.
  NodePtr fencedBarrier(Device* device, std::vector<EventPtr> waits, EventPtr output) {
    NodePtr node = scheduler->getNode();
    node->makeBarrier().acquireScope = 1;
    node->device = device;
    node->event = std::move(output);
    node->addEventDependencies(waits);
    return node;
  }

  /// An SDMA copy node on device A from `source` to `destination`.
  NodePtr copyNode(const std::vector<std::uint8_t>& source, std::vector<std::uint8_t>& destination, EventPtr output) {
    NodePtr node = scheduler->getNode();
    CopyNodeInfo& info = node->makeDmaCopy();
    info.source = reinterpret_cast<std::uint64_t>(source.data());
    info.destination = reinterpret_cast<std::uint64_t>(destination.data());
    info.width = static_cast<std::uint32_t>(source.size());
    node->device = deviceA();
    node->event = std::move(output);
    return node;
  }

  hsa_signal_t makeGate() {
    hsa_signal_t gate;
    EXPECT_EQ(hsa_signal_create(1, 0, nullptr, &gate), HSA_STATUS_SUCCESS);
    return gate;
  }

  /// Starts with a defer threshold of 1, then places a barrier held by `gate`
  /// (its event `first`) and a second barrier (`second`) on device A's only
  /// compute queue; returns once the second is being deferred.
  void startDeferring(hsa_signal_t gate, EventPtr& first, EventPtr& second) {
    SchedulerSettings settings;
    settings.deferThreshold = 1;
    start(settings);
    first = scheduler->getArmedEvent();
    second = scheduler->getArmedEvent();
    std::vector<NodePtr> nodes;
    nodes.push_back(gatedBarrier(deviceA(), gate, first));
    nodes.push_back(fencedBarrier(deviceA(), {}, second));
    scheduler->submitSpan(nodes);
    ASSERT_TRUE(eventually([&] { return scheduler->getStatistics().deferrals > 0; }));
  }

  std::vector<std::unique_ptr<ComputeQueue>> computeQueues;
  std::vector<std::unique_ptr<DmaQueue>> dmaQueues;
  std::vector<ComputeQueue*> computeA, computeB;
  std::vector<DmaQueue*> dmaA, dmaB;
};

TEST_F(SchedulerDeviceTest, FullComputeQueueDefersWithoutSleeping) {
  hsa_signal_t gate = makeGate();
  EventPtr first, second;
  startDeferring(gate, first, second);
  std::uint64_t sleeps = scheduler->getStatistics().sleeps;
  std::uint64_t deferrals = scheduler->getStatistics().deferrals;
  ASSERT_TRUE(eventually([&] { return scheduler->getStatistics().deferrals > deferrals + 10; }))
      << "the deferred node is retried cycle after cycle";
  EXPECT_EQ(scheduler->getStatistics().sleeps, sleeps) << "no sleep while a dispatch is deferred";
  EXPECT_FALSE(second->isDone());
  EXPECT_EQ(second->producer.load(), nullptr) << "not placed yet";

  hsa_signal_store_screlease(gate, 0);
  second->wait();
  EXPECT_TRUE(first->isDone());
  EXPECT_EQ(second->producer.load(), computeQueues[0].get());
  hsa_signal_destroy(gate);
}

/// One link of a chain of dispatches: the twin checks that the links of its
/// chain run in order.
struct ChainLink {
  std::atomic<int>* next;
  int index;
  std::atomic<int>* outOfOrder;
};

void checkLinkOrder(const void* kernarg, const hsa_kernel_dispatch_packet_t*, void*) {
  const ChainLink& link = **static_cast<const ChainLink* const*>(kernarg);
  if (link.next->exchange(link.index + 1) != link.index) ++*link.outOfOrder;
}

/// Chains of dispatches that follow each other without events, as a
/// stream's eventless launches do, submitted from two threads while the
/// queue is held full: the roots behind the full queue are passed over cycle
/// after cycle, yet every chain runs whole and in order once it drains.
TEST_F(SchedulerDeviceTest, EventlessChainsBehindAFullQueueRunInOrder) {
  constexpr int chains = 8;
  constexpr int links = 40;
  test::TestKernel kernel(0, 0, 0, checkLinkOrder, nullptr);
  for (std::int32_t threshold : {1, 14}) {
    SCOPED_TRACE(threshold);
    SchedulerSettings settings;
    settings.deferThreshold = threshold;
    start(settings);
    hsa_signal_t gate = makeGate();
    EventPtr held = scheduler->getArmedEvent();
    scheduler->submit(gatedBarrier(deviceA(), gate, held));
    std::atomic<int> outOfOrder{0};
    std::vector<std::atomic<int>> next(chains);
    std::vector<ChainLink> records;
    records.reserve(chains * links);
    // The dispatches' arguments: a pointer to their link's record.
    std::vector<const ChainLink*> arguments(chains * links);
    for (int chain = 0; chain < chains; ++chain)
      for (int link = 0; link < links; ++link) {
        records.push_back({&next[chain], link, &outOfOrder});
        arguments[chain * links + link] = &records.back();
      }
    std::vector<EventPtr> ends(chains);
    for (EventPtr& end : ends) end = scheduler->getArmedEvent();
    auto submitChain = [&](int chain) {
      NodePtr previous;
      for (int link = 0; link < links; ++link) {
        NodePtr node = scheduler->getNode();
        KernelNodeInfo& info = node->makeKernel();
        info.kernel = kernel.get();
        info.kernelArgs = reinterpret_cast<std::uint64_t>(&arguments[chain * links + link]);
        info.blockX = info.blockY = info.blockZ = info.gridX = info.gridY = info.gridZ = 1;
        node->device = deviceA();
        if (link + 1 == links) node->event = ends[chain];
        if (previous) node->dependencies.push_back({std::move(previous), {}});
        previous = node;
        scheduler->submit(std::move(node));
      }
    };
    std::thread other([&] {
      for (int chain = 1; chain < chains; chain += 2) submitChain(chain);
    });
    for (int chain = 0; chain < chains; chain += 2) submitChain(chain);
    other.join();
    const std::uint64_t deferrals = scheduler->getStatistics().deferrals;
    ASSERT_TRUE(eventually([&] { return scheduler->getStatistics().deferrals > deferrals + 10; }));
    for (const EventPtr& end : ends) EXPECT_FALSE(end->isDone());
    hsa_signal_store_screlease(gate, 0);
    for (const EventPtr& end : ends) {
      end->wait();
      EXPECT_EQ(end->failure(), nullptr);
    }
    for (int chain = 0; chain < chains; ++chain) EXPECT_EQ(next[chain].load(), links) << "chain " << chain;
    EXPECT_EQ(outOfOrder.load(), 0);
    held->wait();
    hsa_signal_destroy(gate);
    ends.clear();
    held.reset();
    scheduler->shutdown();
    computeQueues.clear();
    dmaQueues.clear();
    stopEngine();
    createQueues();
  }
}

TEST_F(SchedulerDeviceTest, ShutdownEndsWhileADispatchKeepsBeingDeferred) {
  hsa_signal_t gate = makeGate();
  EventPtr first, second;
  startDeferring(gate, first, second);

  auto stopped = std::async(std::launch::async, [&] { scheduler->shutdown(); });
  bool ended = stopped.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  hsa_signal_store_screlease(gate, 0);  // frees a thread that did not stop
  stopped.wait();
  EXPECT_TRUE(ended) << "shutdown waited for the deferred dispatch";
  ASSERT_TRUE(second->isDone());
  ASSERT_NE(second->failure(), nullptr) << "the node never placed completes failed";
  EXPECT_EQ(second->failure()->code, cudaErrorCudartUnloading);
  first->wait();
  hsa_signal_destroy(gate);
}

TEST_F(SchedulerDeviceTest, StoppedSdmaEngineFailsItsWorkAndWhatWaitsForIt) {
  start();
  std::vector<std::uint8_t> source(4096, 7), destination(4096, 0);
  auto expectStopped = [](const Event& event, const char* what) {
    try {
      event.waitForSuccess();
      ADD_FAILURE() << what << " completed as if it succeeded";
    } catch (const veldo::ErrorCodeException<cudaError>& error) {
      EXPECT_EQ(error.code, cudaErrorUnknown) << what;
      EXPECT_STREQ(error.message(), "SDMA queue stopped by its engine (error reason 7).") << what;
    }
  };

  // The engine stops on the copy's first packet, as on a malformed one.
  qvsimInjectFailure("sdmaPacket", 1, 7);
  EventPtr copied = scheduler->getArmedEvent();
  scheduler->submit(copyNode(source, destination, copied));
  EventPtr after = scheduler->getArmedEvent();
  std::atomic<bool> ran{false};
  std::vector<EventPtr> waits{copied};
  scheduler->addHostNode({waits, after}, [&](const HostFnArgs&) { ran = true; });
  expectStopped(*after, "the host node behind the copy");
  expectStopped(*copied, "the copy");
  qvsimClearFailures();
  EXPECT_FALSE(ran.load());
  EXPECT_NE(destination[0], 7) << "the copy never ran";

  // Later work for the stopped queue fails at once.
  EventPtr later = scheduler->getArmedEvent();
  scheduler->submit(copyNode(source, destination, later));
  expectStopped(*later, "a later copy");
  EXPECT_NE(test::readErrorLog().find("SDMA queue stopped by its engine (error reason 7)."), std::string::npos);
}

// A copy that waits for a host job fails with its stopped engine only once
// that job has ended, whether the engine stops on the copy's own packets or
// had stopped before the copy was placed: whoever waits for the copy never
// sees its failure while earlier work still runs.
TEST_F(SchedulerDeviceTest, StoppedSdmaEngineFailsWorkOnlyAfterWhatItFollows) {
  start();
  std::vector<std::uint8_t> source(4096, 7), destination(4096, 0);
  struct Route {
    const char* name;
    bool stopsOnTheCopy;
  };
  for (const Route& route : {Route{"the engine stops on the copy", true}, Route{"the engine had stopped", false}}) {
    SCOPED_TRACE(route.name);
    std::atomic<bool> open{false};
    EventPtr held = scheduler->getArmedEvent();
    scheduler->addHostNode({{}, held}, [&](const HostFnArgs&) {
      while (!open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    if (route.stopsOnTheCopy) qvsimInjectFailure("sdmaPacket", 1, 7);
    EventPtr copied = scheduler->getArmedEvent();
    NodePtr node = copyNode(source, destination, copied);
    node->addEventDependencies(std::vector<EventPtr>{held});
    scheduler->submit(std::move(node));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(copied->isDone()) << "the copy completed while the host job it follows ran";
    open = true;
    copied->wait();
    ASSERT_NE(copied->failure(), nullptr);
    EXPECT_EQ(copied->failure()->code, cudaErrorUnknown);
    EXPECT_TRUE(held->isDone());
    qvsimClearFailures();
  }
}

TEST_F(SchedulerDeviceTest, DeferRootTriesBoundWhatAPassTriesAfterADeferral) {
  struct Case {
    const char* name;
    std::int32_t maxDeferRootTries;
    bool hostNodeRunsWhileDeferred;
  } cases[] = {
      {"no further tries", 0, false},
      {"default tries", 4, true},
      {"negative: unbounded as unsigned", -1, true},
  };
  for (const Case& c : cases) {
    SchedulerSettings settings;
    settings.deferThreshold = 1;
    settings.maxDeferRootTries = c.maxDeferRootTries;
    start(settings);
    hsa_signal_t gate = makeGate();
    EventPtr gated = scheduler->getArmedEvent();
    EventPtr deferred = scheduler->getArmedEvent();
    EventPtr host = scheduler->getArmedEvent();
    std::vector<NodePtr> nodes;
    nodes.push_back(gatedBarrier(deviceA(), gate, gated));
    nodes.push_back(fencedBarrier(deviceA(), {}, deferred));
    NodePtr hostNode = scheduler->getNode();
    hostNode->makeHost();
    hostNode->event = host;
    nodes.push_back(std::move(hostNode));
    scheduler->submitSpan(nodes);
    std::uint64_t deferrals = scheduler->getStatistics().deferrals;
    ASSERT_TRUE(eventually([&] { return scheduler->getStatistics().deferrals > deferrals + 20; })) << c.name;
    if (c.hostNodeRunsWhileDeferred) host->wait();
    EXPECT_EQ(host->isDone(), c.hostNodeRunsWhileDeferred) << c.name;
    hsa_signal_store_screlease(gate, 0);
    deferred->wait();
    host->wait();
    hsa_signal_destroy(gate);
    gated.reset();
    deferred.reset();
    host.reset();
    scheduler->shutdown();
    computeQueues.clear();
    dmaQueues.clear();
    stopEngine();
    createQueues();
  }
}

TEST_F(SchedulerDeviceTest, ChainedNodeOfAnotherDeviceStaysOnItsOwnDevice) {
  struct Case {
    const char* name;
    Device* follower;
    ComputeQueue* expectedQueue;
  };
  start();
  Case cases[] = {
      {"same device follows on the queue", deviceA(), computeQueues[0].get()},
      {"other device waits through an event", deviceB(), computeQueues[1].get()},
  };
  for (const Case& c : cases) {
    hsa_signal_t gate = makeGate();
    EventPtr leaderEvent = scheduler->getArmedEvent();
    EventPtr followerEvent = scheduler->getArmedEvent();
    std::vector<NodePtr> nodes;
    nodes.push_back(gatedBarrier(deviceA(), gate, leaderEvent));
    nodes.push_back(fencedBarrier(c.follower, {leaderEvent}, followerEvent));
    // Only the leader holds its event now, so the scheduler may drop it when
    // the follower can run behind the leader on the same queue.
    leaderEvent.reset();
    std::uint64_t chained = scheduler->getStatistics().chained;
    scheduler->submitSpan(nodes);
    ASSERT_TRUE(eventually([&] { return followerEvent->producer.load() != nullptr; })) << c.name;
    EXPECT_EQ(scheduler->getStatistics().chained, chained + 1) << c.name;
    EXPECT_EQ(followerEvent->producer.load(), c.expectedQueue) << c.name;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(followerEvent->isDone()) << c.name << ": must wait for the leader";
    hsa_signal_store_screlease(gate, 0);
    followerEvent->wait();
    hsa_signal_destroy(gate);
  }
}

TEST_F(SchedulerDeviceTest, SdmaCopiesRoundRobinUnlessTheyWaitOnAQueue) {
  start();
  std::vector<char> source(4096, 'x'), destination(3 * 4096, 0);
  auto copyNode = [&](std::size_t offset, std::vector<EventPtr> waits, EventPtr output) {
    NodePtr node = scheduler->getNode();
    CopyNodeInfo& info = node->makeDmaCopy();
    info.source = reinterpret_cast<std::uint64_t>(source.data());
    info.destination = reinterpret_cast<std::uint64_t>(destination.data() + offset);
    info.width = 4096;
    node->device = deviceB();
    node->event = std::move(output);
    node->addEventDependencies(waits);
    return node;
  };
  EventPtr one = scheduler->getArmedEvent();
  EventPtr two = scheduler->getArmedEvent();
  EventPtr three = scheduler->getArmedEvent();
  scheduler->submit(copyNode(0, {}, one));
  scheduler->submit(copyNode(4096, {}, two));
  one->wait();
  two->wait();
  EXPECT_NE(one->producer.load(), two->producer.load()) << "independent copies alternate";
  // A copy waiting for a pending event of one queue goes to that queue.
  EventPtr pending = scheduler->getArmedEvent();
  pending->producer = two->producer.load();
  scheduler->submit(copyNode(8192, {pending}, three));
  ASSERT_TRUE(eventually([&] { return three->producer.load() != nullptr; }));
  EXPECT_EQ(three->producer.load(), two->producer.load());
  pending->completeOnHost();
  three->wait();
  EXPECT_EQ(destination, std::vector<char>(3 * 4096, 'x'));
}

/// Submits `node` as a stream does onto an idle stream: this thread places
/// it when no cycle runs.
void placeHere(Scheduler& scheduler, NodePtr node) {
  std::vector<NodePtr> nodes;
  nodes.push_back(std::move(node));
  const Scheduler::Handover handover = scheduler.submitSpanDeferred(nodes);
  EXPECT_TRUE(handover.placeable) << "one node onto an empty list";
  scheduler.placeOrWake(handover);
}

TEST_F(SchedulerDeviceTest, SubmitterPlacesItsNodeWithoutWakingTheThread) {
  start();
  ASSERT_TRUE(eventually([&] { return scheduler->isSleeping(); }));
  const std::uint64_t sleeps = scheduler->getStatistics().sleeps;
  EventPtr done = scheduler->getArmedEvent();
  placeHere(*scheduler, fencedBarrier(deviceA(), {}, done));
  EXPECT_EQ(done->producer.load(), computeQueues[0].get()) << "placed before the submission returned";
  done->wait();
  EXPECT_EQ(done->failure(), nullptr);
  EXPECT_TRUE(scheduler->isSleeping());
  EXPECT_EQ(scheduler->getStatistics().sleeps, sleeps) << "the thread was woken";
}

/// The thread sleeps while a submitter's cycle leaves work only the thread
/// comes back to: a dispatch deferred behind a full queue, and an SDMA copy
/// whose engine stops, which the thread must see to fail the copy. Neither
/// may wait for a submission that never comes.
TEST_F(SchedulerDeviceTest, ThreadTakesOverWhatASubmittersCycleLeaves) {
  enum class Left { deferredDispatch, watchedCopy };
  for (Left left : {Left::deferredDispatch, Left::watchedCopy}) {
    SCOPED_TRACE(left == Left::deferredDispatch ? "deferred dispatch" : "copy on a stopping engine");
    SchedulerSettings settings;
    settings.deferThreshold = 1;
    start(settings);
    hsa_signal_t gate = makeGate();
    EventPtr held = scheduler->getArmedEvent();
    EventPtr last = scheduler->getArmedEvent();
    std::vector<std::uint8_t> source(4096, 7), destination(4096, 0);
    if (left == Left::deferredDispatch) {
      // The gated barrier fills device A's only compute queue.
      scheduler->submit(gatedBarrier(deviceA(), gate, held));
      ASSERT_TRUE(eventually([&] { return held->producer.load() != nullptr && scheduler->isSleeping(); }));
      placeHere(*scheduler, fencedBarrier(deviceA(), {}, last));
      EXPECT_EQ(last->producer.load(), nullptr) << "deferred, not placed";
      ASSERT_TRUE(eventually([&] { return scheduler->getStatistics().deferrals > 1; }))
          << "the thread never retried the deferred dispatch";
      hsa_signal_store_screlease(gate, 0);
    } else {
      ASSERT_TRUE(eventually([&] { return scheduler->isSleeping(); }));
      qvsimInjectFailure("sdmaPacket", 1, 7);
      placeHere(*scheduler, copyNode(source, destination, last));
      hsa_signal_store_screlease(gate, 0);
    }
    ASSERT_TRUE(eventually([&] { return last->isDone(); })) << "left waiting";
    if (left == Left::deferredDispatch)
      EXPECT_EQ(last->failure(), nullptr);
    else
      EXPECT_NE(last->failure(), nullptr) << "the stopped engine's copy completed as if it succeeded";
    qvsimClearFailures();
    if (left == Left::deferredDispatch) held->wait();
    hsa_signal_destroy(gate);
    held.reset();
    last.reset();
    scheduler->shutdown();
    computeQueues.clear();
    dmaQueues.clear();
    stopEngine();
    createQueues();
  }
}

TEST_F(SchedulerDeviceTest, BarrierWithNothingToDoCompletesOnTheHost) {
  start();
  EventPtr done = scheduler->getArmedEvent();
  done->flags = Event::timingFlag;
  NodePtr node = scheduler->getNode();
  node->makeBarrier();
  node->device = deviceA();
  node->event = done;
  scheduler->submit(std::move(node));
  done->wait();
  EXPECT_EQ(done->producer.load(), nullptr);
  EXPECT_LE(done->start.load(), done->end.load());
  EXPECT_GT(done->end.load(), 0u);
}

TEST_F(SchedulerDeviceTest, RandomGraphsOverAllQueueKindsCompleteInDependencyOrder) {
  struct Case {
    const char* name;
    unsigned seed;
    int nodes;
    std::int32_t deferThreshold;
  } cases[] = {
      {"defaults", 11, 300, 14},
      {"defer at one packet", 12, 200, 1},
      {"never defer", 13, 200, 0},
  };
  for (const Case& c : cases) {
    SchedulerSettings settings;
    settings.deferThreshold = c.deferThreshold;
    start(settings);
    std::mt19937 random(c.seed);
    std::vector<char> source(256, 's'), sink(256 * c.nodes, 0);
    std::vector<EventPtr> events;
    std::vector<NodePtr> nodes;
    std::atomic<int> violations{0};
    for (int i = 0; i < c.nodes; ++i) {
      std::vector<EventPtr> waits;
      int count = i == 0 ? 0 : static_cast<int>(random() % 4);
      for (int k = 0; k < count; ++k)
        waits.push_back(events[i - 1 - random() % std::min(i, 6)]);
      EventPtr output = scheduler->getArmedEvent();
      Device* device = random() % 2 ? deviceA() : deviceB();
      NodePtr node;
      switch (random() % 3) {
      case 0:
        node = scheduler->getNode();
        // A host node checks that everything it waits for, on any queue,
        // is done when it runs.
        node->makeHost().function = [&violations, waits](const HostFnArgs&) {
          for (const EventPtr& wait : waits)
            if (!wait->isDone()) ++violations;
        };
        node->event = output;
        node->addEventDependencies(waits);
        break;
      case 1: node = fencedBarrier(device, waits, output); break;
      default: {
        node = scheduler->getNode();
        CopyNodeInfo& info = node->makeDmaCopy();
        info.source = reinterpret_cast<std::uint64_t>(source.data());
        info.destination = reinterpret_cast<std::uint64_t>(sink.data() + 256 * i);
        info.width = 256;
        node->device = device;
        node->event = output;
        node->addEventDependencies(waits);
      }
      }
      events.push_back(output);
      nodes.push_back(std::move(node));
    }
    std::shuffle(nodes.begin(), nodes.end(), random);
    std::thread other([&] {
      for (std::size_t i = 1; i < nodes.size(); i += 2) scheduler->submit(std::move(nodes[i]));
    });
    for (std::size_t i = 0; i < nodes.size(); i += 2) scheduler->submit(std::move(nodes[i]));
    other.join();
    for (const EventPtr& event : events) event->wait();
    EXPECT_EQ(violations.load(), 0) << c.name;
    events.clear();
    // Queues first: they hold events of this scheduler's pool.
    scheduler->shutdown();
    computeQueues.clear();
    dmaQueues.clear();
    stopEngine();
    createQueues();
  }
}

TEST_F(SchedulerDeviceTest, NodeBehindAnEventlessNodeOfAnotherKindWaitsForIt) {
  // The host node is placed first as a root without an event; the barrier
  // that depends on it cannot follow it on a host queue and must still wait.
  start();
  std::atomic<bool> open{false}, hostRan{false};
  NodePtr host = scheduler->getNode();
  host->makeHost().function = [&](const HostFnArgs&) {
    while (!open.load()) std::this_thread::yield();
    hostRan = true;
  };
  EventPtr barrierDone = scheduler->getArmedEvent();
  NodePtr barrier = fencedBarrier(deviceA(), {}, barrierDone);
  barrier->dependencies.push_back({host, nullptr});
  std::vector<NodePtr> nodes{std::move(host), std::move(barrier)};
  scheduler->submitSpan(nodes);
  ASSERT_TRUE(eventually([&] { return barrierDone->producer.load() != nullptr; }));
  EXPECT_EQ(barrierDone->producer.load(), computeQueues[0].get());
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(barrierDone->isDone());
  open = true;
  barrierDone->wait();
  EXPECT_TRUE(hostRan.load());
  EXPECT_EQ(scheduler->getStatistics().failures, 0u);
}

TEST_F(SchedulerDeviceTest, TimedEventsReadTheirProducersClock) {
  start();
  std::vector<char> source(1 << 16, 'y'), destination(1 << 16, 0);
  EventPtr fenced = scheduler->getArmedEvent();
  fenced->flags = Event::timingFlag;
  scheduler->submit(fencedBarrier(deviceA(), {}, fenced));
  EventPtr copied = scheduler->getArmedEvent();
  copied->flags = Event::timingFlag;
  NodePtr copy = scheduler->getNode();
  CopyNodeInfo& info = copy->makeDmaCopy();
  info.source = reinterpret_cast<std::uint64_t>(source.data());
  info.destination = reinterpret_cast<std::uint64_t>(destination.data());
  info.width = static_cast<std::uint32_t>(source.size());
  copy->device = deviceA();
  copy->event = copied;
  scheduler->submit(std::move(copy));
  fenced->wait();
  copied->wait();

  struct Case {
    const char* name;
    const EventPtr& event;
    Queue* producer;
  } cases[] = {
      {"compute queue: dispatch profiling", fenced, computeQueues[0].get()},
      {"SDMA queue: the signal's timestamp words", copied, dmaQueues[0].get()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.event->producer.load(), c.producer) << c.name;
    EXPECT_EQ(c.event->start.load(), 0u) << c.name << ": no host stamp";
    EventTimes times = getEventTimes(*c.event);
    EXPECT_GT(times.startNs, 0u) << c.name;
    EXPECT_LE(times.startNs, times.endNs) << c.name;
    EXPECT_LE(times.value, 0) << c.name;
  }
  EXPECT_EQ(destination, source);
}

} // namespace
} // namespace quorvane::Graph
