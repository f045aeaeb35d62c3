// Lowering, the baked node program, executable graphs and host-node graphs
// run through the scheduler on the simulated platform.
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../bench/counting_allocator.h"
#include "../engine/scheduler/engine_test_support.h"
#include "engine/cuda_event.h"
#include "engine/event_failure.h"
#include "graph/executable_graph.h"
#include "graph/lower_graph.h"
#include "graph_test_support.h"

namespace quorvane::Template {
namespace {

using SchedulerNode = quorvane::Graph::Node;

/// Host functions append their tag to a shared log.
struct Log {
  std::mutex mutex;
  std::vector<int> entries;
  void add(int tag) {
    std::lock_guard lock(mutex);
    entries.push_back(tag);
  }
  std::size_t positionOf(int tag) {
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i] == tag) return i;
    return entries.size();
  }
};

struct Tagged {
  Log* log;
  int tag;
};

void appendTag(void* data) {
  auto* tagged = static_cast<Tagged*>(data);
  tagged->log->add(tagged->tag);
}

void countCall(void* data) { static_cast<std::atomic<int>*>(data)->fetch_add(1); }

HostFunctionNode* addHost(Graph& graph, cudaHostFn_t fn, void* data, std::initializer_list<Node*> dependencies = {}) {
  auto* node = graph.adopt(std::make_unique<HostFunctionNode>(&graph));
  cudaHostNodeParams params{fn, data};
  node->setParams(&params);
  for (Node* dependency : dependencies)
    Node::addDependency(*node, *dependency);
  return node;
}

/// `length` host nodes, each depending on the one before.
void addChain(Graph& graph, int length, std::atomic<int>* calls) {
  Node* previous = addHost(graph, countCall, calls);
  for (int i = 1; i < length; ++i)
    previous = addHost(graph, countCall, calls, {previous});
}

/// A -> {B, C} -> D, each counting its calls.
void addDiamond(Graph& graph, std::atomic<int>* calls) {
  Node* a = addHost(graph, countCall, calls);
  Node* b = addHost(graph, countCall, calls, {a});
  Node* c = addHost(graph, countCall, calls, {a});
  addHost(graph, countCall, calls, {b, c});
}

/// Stand-ins for streams: lowering of host nodes never reads them.
quorvane::Stream* fakeStream(int which) {
  static char streams[2];
  return reinterpret_cast<quorvane::Stream*>(&streams[which]);
}

class GraphLaunchTest : public quorvane::test::SchedulerFixture {
protected:
  void SetUp() override { startEngine(2); }


  LoweredGraph lower(const Graph& graph) {
    NodeOrder order = graph.lowerOrder();
    return lowerGraph(order, LoweringTarget{fakeStream(0), *scheduler});
  }

  /// A bare pooled host node, for webs built by hand.
  quorvane::Graph::NodePtr hostNode() {
    quorvane::Graph::NodePtr node = scheduler->getNode();
    node->makeHost();
    return node;
  }

  /// A lowered graph of a web built by hand: `entry`, `exit` submitted
  /// alone, `nodeCount` nodes.
  static LoweredGraph handLowered(SchedulerNode* entry, const quorvane::Graph::NodePtr& exit,
                                  std::size_t nodeCount) {
    LoweredGraph lowered;
    lowered.work.entry = entry;
    lowered.work.exit = exit;
    lowered.work.addNode(exit);
    lowered.schedulerNodeCount = nodeCount;
    return lowered;
  }

  /// Submits the work and waits for its exit, as a stream would.
  void run(StreamWork& work) {
    if (work.nodeCount == 0) return;
    quorvane::Graph::EventPtr done = work.exit->event;
    std::vector<quorvane::Graph::NodePtr> listed(work.nodes.begin(), work.nodes.begin() + work.nodeCount);
    scheduler->submitSpan(listed);
    done->wait();
  }

  /// One launch of `exec` on fake stream `which`, waited for.
  void launch(CUgraphExec_st& exec, int which = 0) {
    StreamWork work = exec.prepareLaunch(fakeStream(which), *scheduler);
    quorvane::Graph::EventPtr done = work.exit ? work.exit->event : nullptr;
    if (done) exec.launched(done);
    run(work);
  }
};

TEST_F(GraphLaunchTest, LoweringStructure) {
  std::atomic<int> calls{0};
  {
    // One node: no extra nodes; it is entry, exit and the only submitted node.
    Graph graph;
    addHost(graph, countCall, &calls);
    LoweredGraph lowered = lower(graph);
    ASSERT_EQ(lowered.work.nodeCount, 1u);
    EXPECT_EQ(lowered.work.entry, lowered.work.exit.get());
    EXPECT_EQ(lowered.work.nodes[0], lowered.work.exit);
    EXPECT_TRUE(lowered.work.entry->dependencies.empty());
  }
  {
    // Two independent sinks: one collector with its own event is the exit.
    Graph graph;
    addHost(graph, countCall, &calls);
    addHost(graph, countCall, &calls);
    LoweredGraph lowered = lower(graph);
    ASSERT_EQ(lowered.work.nodeCount, 1u);
    SchedulerNode& collector = *lowered.work.nodes[0];
    EXPECT_EQ(&collector, lowered.work.exit.get());
    EXPECT_EQ(collector.dependencies.size(), 2u);
    EXPECT_TRUE(collector.event);
    for (const auto& dependency : collector.dependencies)
      EXPECT_EQ(dependency.node->event, nullptr) << "events nothing waits for are pruned";
    EXPECT_NE(lowered.work.entry, &collector);
  }
  {
    // Three roots: one extra host node precedes all three.
    Graph graph;
    Node* a = addHost(graph, countCall, &calls);
    Node* b = addHost(graph, countCall, &calls);
    Node* c = addHost(graph, countCall, &calls);
    addHost(graph, countCall, &calls, {a, b, c});
    LoweredGraph lowered = lower(graph);
    SchedulerNode* entry = lowered.work.entry;
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->dependencies.empty());
    ASSERT_EQ(lowered.work.nodeCount, 1u);
    SchedulerNode& sink = *lowered.work.nodes[0];
    ASSERT_EQ(sink.dependencies.size(), 3u);
    for (const auto& root : sink.dependencies) {
      ASSERT_EQ(root.node->dependencies.size(), 1u);
      EXPECT_EQ(root.node->dependencies[0].node.get(), entry);
    }
  }
  {
    Graph graph;
    LoweredGraph lowered = lower(graph);
    EXPECT_TRUE(lowered.work.isEmpty());
  }
}

TEST_F(GraphLaunchTest, HostGraphsRunInDependencyOrderAtEveryLaunch) {
  // A -> {B, C} -> D, with B holding a child graph X -> Y.
  Log log;
  Tagged tags[] = {{&log, 0}, {&log, 1}, {&log, 2}, {&log, 3}, {&log, 4}, {&log, 5}};
  Graph graph;
  Node* a = addHost(graph, appendTag, &tags[0]);
  auto child = std::make_unique<Graph>();
  Node* x = addHost(*child, appendTag, &tags[4]);
  addHost(*child, appendTag, &tags[5], {x});
  Node* b = test::addSubgraph(graph, std::move(child), {a});
  Node* c = addHost(graph, appendTag, &tags[2], {a});
  addHost(graph, appendTag, &tags[3], {b, c});

  CUgraphExec_st exec(graph, 0);
  for (int round = 0; round < 3; ++round) {
    launch(exec);
    ASSERT_EQ(log.entries.size(), 5u) << "round " << round;
    EXPECT_EQ(log.positionOf(0), 0u);
    EXPECT_LT(log.positionOf(4), log.positionOf(5));
    EXPECT_EQ(log.positionOf(3), 4u);
    log.entries.clear();
  }
}

// More neighbours than a node keeps in place on either side, in a graph
// without child graphs (its bake walks the executable copy itself).
TEST_F(GraphLaunchTest, WideFanInAndFanOutRunInOrderAtEveryLaunch) {
  constexpr int width = 40;
  Log log;
  std::vector<Tagged> tags;
  for (int tag = 0; tag < 2 * width + 1; ++tag)
    tags.push_back({&log, tag});
  Graph graph;
  std::vector<Node*> producers;
  for (int i = 0; i < width; ++i)
    producers.push_back(addHost(graph, appendTag, &tags[i]));
  Node* hub = addHost(graph, appendTag, &tags[width]);
  for (Node* producer : producers)
    Node::addDependency(*hub, *producer);
  for (int i = 0; i < width; ++i)
    addHost(graph, appendTag, &tags[width + 1 + i], {hub});

  CUgraphExec_st exec(graph, 0);
  for (int round = 0; round < 3; ++round) {
    if (round == 2) exec.invalidate();
    launch(exec);
    ASSERT_EQ(log.entries.size(), std::size_t{2 * width + 1}) << "round " << round;
    std::set<int> distinct(log.entries.begin(), log.entries.end());
    EXPECT_EQ(distinct.size(), log.entries.size()) << "each node once, round " << round;
    EXPECT_EQ(log.positionOf(width), std::size_t{width}) << "the hub between both sides, round " << round;
    log.entries.clear();
  }
}

// Launches hand their copies around without counting every reference
// through the pool's atomics: whatever a launch took goes back once it ran,
// and a launch dropped before it was enqueued returns its copies too.
TEST_F(GraphLaunchTest, LaunchesReturnEveryNodeAndEventToTheirPools) {
  std::atomic<int> calls{0};
  Graph graph;
  addDiamond(graph, &calls);
  addHost(graph, countCall, &calls);
  const std::uint64_t nodesBefore = scheduler->nodePool.outstanding();
  const std::uint64_t eventsBefore = scheduler->eventPool.outstanding();
  {
    CUgraphExec_st exec(graph, 0);
    for (int round = 0; round < 3; ++round)
      launch(exec);
    (void)exec.prepareLaunch(fakeStream(0), *scheduler);
    EXPECT_EQ(calls.load(), 15);
    exec.launched(nullptr);
  }
  auto settled = [&] {
    for (int i = 0; i < 2000; ++i) {
      if (scheduler->nodePool.outstanding() <= nodesBefore && scheduler->eventPool.outstanding() <= eventsBefore)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  EXPECT_TRUE(settled()) << scheduler->nodePool.outstanding() - nodesBefore << " nodes and "
                         << scheduler->eventPool.outstanding() - eventsBefore << " events still out";
}

TEST_F(GraphLaunchTest, BakesAreReusedPerStreamAndDroppedByInvalidation) {
  std::atomic<int> calls{0};
  Graph graph;
  Node* first = addHost(graph, countCall, &calls);
  addHost(graph, countCall, &calls, {first});
  CUgraphExec_st exec(graph, 0);
  auto onA = exec.bake(fakeStream(0), *scheduler);
  EXPECT_EQ(exec.bake(fakeStream(0), *scheduler), onA) << "a relaunch on the same stream bakes nothing";
  auto onB = exec.bake(fakeStream(1), *scheduler);
  EXPECT_NE(onB, onA);
  EXPECT_NE(exec.bake(fakeStream(0), *scheduler), onA) << "only one bake is cached";
  auto before = exec.bake(fakeStream(0), *scheduler);
  exec.invalidate();
  EXPECT_NE(exec.bake(fakeStream(0), *scheduler), before);

  // A stream made at a destroyed stream's address has another serial: the
  // bake that holds the destroyed stream's resources is not reused for it,
  // neither by a bake nor by a launch.
  auto serialSeven = exec.bake(fakeStream(0), *scheduler, 7);
  EXPECT_EQ(exec.bake(fakeStream(0), *scheduler, 7), serialSeven);
  auto serialEight = exec.bake(fakeStream(0), *scheduler, 8);
  EXPECT_NE(serialEight, serialSeven);
  EXPECT_GT(exec.prepareLaunch(fakeStream(0), *scheduler, 9).nodeCount, 0u);
  EXPECT_NE(exec.bake(fakeStream(0), *scheduler, 8), serialEight) << "the launch baked for serial 9";

  // A disabled copy is skipped; its dependents still run.
  exec.setEnabled(first, false);
  launch(exec);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_FALSE(first->isDisabled()) << "the template is untouched";

  Graph other;
  Node* foreign = test::addEmpty(other);
  try {
    exec.findNode(foreign);
    FAIL();
  } catch (const veldo::ErrorCodeException<cudaError>& error) {
    EXPECT_EQ(error.code, cudaErrorInvalidValue);
    EXPECT_STREQ(error.message(), "Could not find graph node in exec.");
  }
}

TEST_F(GraphLaunchTest, SteadyLaunchesOfHostGraphsAllocateNothing) {
  std::atomic<int> calls{0};
  Graph graph;
  addChain(graph, 8, &calls);
  CUgraphExec_st exec(graph, 0);
  // Warm: the bake, this thread's registers and its pool shards. Work that
  // is dropped unsubmitted gives its nodes back to this thread at once.
  for (int round = 0; round < 2; ++round)
    exec.prepareLaunch(fakeStream(0), *scheduler);
  const std::uint64_t before = quorvane::bench::threadHeapAllocations;
  {
    StreamWork work = exec.prepareLaunch(fakeStream(0), *scheduler);
    EXPECT_EQ(work.nodeCount, 1u);
  }
  EXPECT_EQ(quorvane::bench::threadHeapAllocations - before, 0u) << "host functions are copied in place";
  launch(exec);
  EXPECT_EQ(calls.load(), 8);
}

TEST_F(GraphLaunchTest, ChangingTheTemplateDoesNotReachTheExecutableGraph) {
  std::atomic<int> calls{0};
  Graph graph;
  addHost(graph, countCall, &calls);
  CUgraphExec_st exec(graph, 0);
  addHost(graph, countCall, &calls);
  launch(exec);
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(GraphLaunchTest, TheProgramCopiesASharedNodeOnce) {
  std::atomic<int> calls{0};
  Graph graph;
  Node* shared = addHost(graph, countCall, &calls);
  addHost(graph, countCall, &calls, {shared});
  addHost(graph, countCall, &calls, {shared});
  CUgraphExec_st exec(graph, 0);
  auto baked = exec.bake(fakeStream(0), *scheduler);
  std::size_t copies = 0;
  for (const BakedOp& op : baked->getProgram())
    copies += op.opcode == BakedOp::CopyNode;
  EXPECT_EQ(copies, 4u) << "three graph nodes and the collector";
  launch(exec);
  EXPECT_EQ(calls.load(), 3);
}

// Lowering finds a dependency's exit through the position the node kept
// from the last run that reached it: a position from an earlier run must
// not name another node's exit in this one.
TEST_F(GraphLaunchTest, LoweringRefusesAnOrderMissingADependencyLoweredBefore) {
  std::atomic<int> calls{0};
  Graph graph;
  Node* first = addHost(graph, countCall, &calls);
  Node* second = addHost(graph, countCall, &calls, {first});
  Node* third = addHost(graph, countCall, &calls);
  lower(graph);
  const Node* withoutFirst[] = {third, second};
  EXPECT_THROW(lowerGraph(withoutFirst, LoweringTarget{fakeStream(0), *scheduler}), std::out_of_range);
}

// The program numbers the scheduler nodes its walk reaches in the nodes
// themselves: a number another walk left there must not make a node pass
// for one already copied.
TEST_F(GraphLaunchTest, StaleWalkIndicesDoNotAliasCopies) {
  std::atomic<int> calls{0};
  Graph graph;
  addDiamond(graph, &calls);
  LoweredGraph lowered = lower(graph);
  std::set<SchedulerNode*> reached;
  std::vector<SchedulerNode*> pending{lowered.work.nodes[0].get()};
  while (!pending.empty()) {
    SchedulerNode* node = pending.back();
    pending.pop_back();
    if (!reached.insert(node).second) continue;
    node->walkIndex = 1;
    for (const auto& dependency : node->dependencies)
      if (dependency.node) pending.push_back(dependency.node.get());
  }
  BakedGraph baked(std::move(lowered));
  std::size_t copies = 0;
  for (const BakedOp& op : baked.getProgram())
    copies += op.opcode == BakedOp::CopyNode;
  ASSERT_EQ(copies, reached.size()) << "each node copied once";
  StreamWork work = baked.instantiate(*scheduler);
  run(work);
  EXPECT_EQ(calls.load(), 4);
}

// A launch moves an event out of its register at the register's last
// read: every earlier reader of the same event still gets it, at every
// launch. X completes E; Y and Z each wait for X and for E.
TEST_F(GraphLaunchTest, EveryReaderOfAnEventGetsItsLaunchCopy) {
  using quorvane::Graph::NodePtr;
  NodePtr x = hostNode(), y = hostNode(), z = hostNode();
  x->event = scheduler->getArmedEvent();
  y->dependencies.push_back({x, {}});
  y->dependencies.push_back({{}, x->event});
  z->dependencies.push_back({y, {}});
  z->dependencies.push_back({{}, x->event});
  z->event = scheduler->getArmedEvent();
  BakedGraph baked(handLowered(x.get(), z, 3));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    StreamWork work = baked.instantiate(*scheduler);
    const SchedulerNode& zCopy = *work.exit;
    ASSERT_EQ(zCopy.dependencies.size(), 2u);
    const SchedulerNode& yCopy = *zCopy.dependencies[0].node;
    ASSERT_EQ(yCopy.dependencies.size(), 2u);
    const SchedulerNode& xCopy = *yCopy.dependencies[0].node;
    ASSERT_TRUE(xCopy.event);
    EXPECT_NE(xCopy.event, x->event) << "a fresh event per launch";
    EXPECT_EQ(yCopy.dependencies[1].event, xCopy.event);
    EXPECT_EQ(zCopy.dependencies[1].event, xCopy.event);
    run(work);
  }
}

// The program emits each copy once its dependencies' copies exist, and
// still gives it its dependencies, node and event, in the template's order.
// C waits for A's event, then B, then A; A is reached only through C.
TEST_F(GraphLaunchTest, ACopyKeepsItsTemplatesDependencyOrder) {
  using quorvane::Graph::NodePtr;
  NodePtr a = hostNode(), b = hostNode(), c = hostNode();
  a->event = scheduler->getArmedEvent();
  c->dependencies.push_back({{}, a->event});
  c->dependencies.push_back({b, {}});
  c->dependencies.push_back({a, {}});
  c->event = scheduler->getArmedEvent();
  BakedGraph baked(handLowered(b.get(), c, 3));
  StreamWork work = baked.instantiate(*scheduler);
  const SchedulerNode& cCopy = *work.exit;
  ASSERT_EQ(cCopy.dependencies.size(), 3u);
  const SchedulerNode* bCopy = cCopy.dependencies[1].node.get();
  const SchedulerNode* aCopy = cCopy.dependencies[2].node.get();
  ASSERT_TRUE(aCopy && bCopy);
  EXPECT_EQ(work.entry, bCopy);
  EXPECT_FALSE(cCopy.dependencies[0].node);
  EXPECT_EQ(cCopy.dependencies[0].event, aCopy->event) << "A's launch event";
  EXPECT_NE(aCopy->event, a->event);
  run(work);
}

// Lowering never makes a cycle among scheduler nodes; a web with one is
// refused by the bake rather than walked forever.
TEST_F(GraphLaunchTest, TheBakeRefusesACycleOfSchedulerNodes) {
  using quorvane::Graph::NodePtr;
  NodePtr x = hostNode(), y = hostNode();
  x->dependencies.push_back({y, {}});
  y->dependencies.push_back({x, {}});
  EXPECT_THROW(BakedGraph{handLowered(x.get(), x, 2)}, std::logic_error);
  // Breaks the reference cycle so both nodes go back to the pool.
  y->dependencies.clear();
}

TEST_F(GraphLaunchTest, AKernelNodeWithoutAKernelIsRefusedAtTheBake) {
  Graph graph;
  graph.adopt(std::make_unique<KernelNode>(&graph));
  CUgraphExec_st exec(graph, 0);
  try {
    exec.prepareLaunch(fakeStream(0), *scheduler);
    FAIL();
  } catch (const veldo::ErrorCodeException<cudaError>& error) {
    EXPECT_EQ(error.code, cudaErrorInvalidDeviceFunction);
  }
  // Disabled, the node lowers to an empty host node and the graph runs.
  exec.setEnabled(*graph.getNodes().begin(), false);
  launch(exec);
}

// Event and memory nodes stay disabled through the bake: none of them is
// lowered, so none reaches its event object or the memory plan's work.
TEST_F(GraphLaunchTest, DisabledEventNodesStayDisabledThroughTheBake) {
  std::atomic<int> calls{0};
  Graph graph;
  auto* event = reinterpret_cast<CUevent_st*>(0x40);
  Node* record = graph.adopt(std::make_unique<EventRecordNode>(&graph, event));
  Node* wait = graph.adopt(std::make_unique<EventWaitNode>(&graph, event));
  addHost(graph, countCall, &calls, {record, wait});
  CUgraphExec_st exec(graph, 0);
  exec.setEnabled(record, false);
  exec.setEnabled(wait, false);
  launch(exec);
  launch(exec);
  EXPECT_EQ(calls.load(), 2);
}

// Changing the event of an executable graph's event node used to leave the
// bake in place, so launches kept the old event.
TEST_F(GraphLaunchTest, NodeChangesInvalidateTheBake) {
  Graph graph;
  auto* first = reinterpret_cast<CUevent_st*>(0x40);
  auto* second = reinterpret_cast<CUevent_st*>(0x80);
  Node* record = graph.adopt(std::make_unique<EventRecordNode>(&graph, first));
  Node* empty = test::addEmpty(graph);
  CUgraphExec_st exec(graph, 0);
  exec.setEnabled(record, false);
  auto before = exec.bake(fakeStream(0), *scheduler);
  exec.changeNode<EventRecordNode>(record, [&](EventRecordNode& copy) { copy.event = second; });
  EXPECT_EQ(static_cast<EventRecordNode*>(exec.findNode(record))->event, second);
  EXPECT_EQ(static_cast<EventRecordNode*>(record)->event, first);
  EXPECT_NE(exec.bake(fakeStream(0), *scheduler), before);
  EXPECT_THROW(exec.changeNode<EventWaitNode>(empty, [](EventWaitNode&) {}), veldo::ErrorCodeException<cudaError>);
}

/// A host function that waits until released (with a time limit).
std::atomic<bool> released{false};
void waitForRelease(void*) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!released.load() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::atomic<int> destroyedObjects{0};
void countDestroyed(void*) { destroyedObjects.fetch_add(1); }

bool waitFor(const std::atomic<int>& value, int expected) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (value.load() != expected && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return value.load() == expected;
}

TEST_F(GraphLaunchTest, DestroyAndUpdateWaitForTheLastLaunch) {
  released = false;
  destroyedObjects = 0;
  auto graph = std::make_unique<Graph>();
  addHost(*graph, waitForRelease, nullptr);
  graph->userObjects.retain(*UserObject::create(nullptr, countDestroyed, 1), 1, true);
  auto* exec = new CUgraphExec_st(*graph, CUgraphExec_st::freeOnLaunchFlag | 8);
  graph.reset();

  StreamWork work = exec->prepareLaunch(fakeStream(0), *scheduler);
  quorvane::Graph::EventPtr done = work.exit->event;
  exec->launched(done);
  std::vector<quorvane::Graph::NodePtr> listed(work.nodes.begin(), work.nodes.begin() + work.nodeCount);
  scheduler->submitSpan(listed);

  // Update keeps free-on-launch and the link to the running launch; the old
  // contents (and the user object they hold) outlive it.
  Graph replacement;
  exec->update(replacement, *scheduler);
  EXPECT_EQ(exec->getFlags(), CUgraphExec_st::freeOnLaunchFlag);
  EXPECT_EQ(exec->getLastLaunch(), done);
  EXPECT_EQ(destroyedObjects.load(), 0);

  CUgraphExec_st::destroy(exec, *scheduler);
  released = true;
  done->wait();
  EXPECT_TRUE(waitFor(destroyedObjects, 1));
}

/// Waits like `waitForRelease`, then fails the host work it runs in.
void failAfterRelease(void*) {
  waitForRelease(nullptr);
  throw std::runtime_error("host work failed");
}

// A failed last launch is still over: the release behind it must run, or a
// destroyed executable graph and the user objects it holds are never freed.
TEST_F(GraphLaunchTest, DestroyAndUpdateReleaseAfterAFailedLastLaunch) {
  using Action = void (*)(CUgraphExec_st*& exec, quorvane::Graph::Scheduler& scheduler);
  struct Row {
    const char* name;
    Action act;
  };
  const Row rows[] = {
      {"destroy",
       [](CUgraphExec_st*& exec, quorvane::Graph::Scheduler& scheduler) {
         CUgraphExec_st::destroy(exec, scheduler);
         exec = nullptr;
       }},
      {"update",
       [](CUgraphExec_st*& exec, quorvane::Graph::Scheduler& scheduler) {
         Graph replacement;
         exec->update(replacement, scheduler);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    released = false;
    destroyedObjects = 0;
    CUgraphExec_st* exec = nullptr;
    {
      Graph graph;
      addHost(graph, failAfterRelease, nullptr);
      graph.userObjects.retain(*UserObject::create(nullptr, countDestroyed, 1), 1, true);
      exec = new CUgraphExec_st(graph, 0);
    }
    StreamWork work = exec->prepareLaunch(fakeStream(0), *scheduler);
    quorvane::Graph::EventPtr done = work.exit->event;
    exec->launched(done);
    std::vector<quorvane::Graph::NodePtr> listed(work.nodes.begin(), work.nodes.begin() + work.nodeCount);
    scheduler->submitSpan(listed);

    row.act(exec, *scheduler);
    released = true;
    done->wait();
    EXPECT_TRUE(quorvane::Graph::hasFailed(*done));
    EXPECT_TRUE(waitFor(destroyedObjects, 1));
    if (exec) CUgraphExec_st::destroy(exec, *scheduler);
  }
}

/// Whether anything in the launch's work waits for `event`.
bool waitsFor(const StreamWork& work, const quorvane::Graph::Event* event) {
  std::vector<const SchedulerNode*> stack;
  std::set<const SchedulerNode*> seen;
  for (std::uint32_t i = 0; i < work.nodeCount; ++i)
    stack.push_back(work.nodes[i].get());
  while (!stack.empty()) {
    const SchedulerNode* node = stack.back();
    stack.pop_back();
    if (!seen.insert(node).second) continue;
    for (const quorvane::Graph::Dependency& dependency : node->dependencies) {
      if (dependency.event.get() == event) return true;
      if (dependency.node) stack.push_back(dependency.node.get());
    }
  }
  return false;
}

/// Records into event objects at every launch, and waits on them, as the
/// graph API's event nodes do.
class GraphEventNodesTest : public GraphLaunchTest {
protected:
  /// An event the scheduler completes once `released` is set.
  quorvane::Graph::EventPtr pendingUntilReleased() {
    quorvane::Graph::EventPtr event = scheduler->getArmedEvent();
    scheduler->addHostNode({{}, event}, [](const quorvane::Graph::HostFnArgs&) { waitForRelease(nullptr); });
    return event;
  }
  /// An event the scheduler has completed.
  quorvane::Graph::EventPtr completed() {
    quorvane::Graph::EventPtr event = scheduler->getArmedEvent();
    scheduler->addEmptyNode({{}, event});
    event->wait();
    return event;
  }
  void setCurrent(CUevent_st& object, quorvane::Graph::EventPtr event) {
    EventLock lock(object);
    object.current = std::move(event);
  }
};

// A wait on an event that is complete when the graph is baked still binds
// at every later launch to the record current then.
TEST_F(GraphEventNodesTest, AWaitBakedOnACompleteEventWaitsForLaterRecords) {
  struct Row {
    const char* name;
    bool recordedBeforeTheBake;
  };
  for (const Row& row : {Row{"complete record", true}, Row{"never recorded", false}}) {
    SCOPED_TRACE(row.name);
    released = false;
    std::atomic<int> calls{0};
    // A real event object: a launch binds only live events.
    auto owned = std::make_unique<CUevent_st>();
    CUevent_st& object = *owned;
    if (row.recordedBeforeTheBake) setCurrent(object, completed());
    Graph graph;
    Node* wait = graph.adopt(std::make_unique<EventWaitNode>(&graph, &object));
    addHost(graph, countCall, &calls, {wait});
    CUgraphExec_st exec(graph, 0);
    launch(exec);
    EXPECT_EQ(calls.load(), 1);

    quorvane::Graph::EventPtr later = pendingUntilReleased();
    setCurrent(object, later);
    StreamWork work = exec.prepareLaunch(fakeStream(0), *scheduler);
    EXPECT_TRUE(waitsFor(work, later.get())) << "the second launch must wait for the later record";
    released = true;
    run(work);
    EXPECT_TRUE(later->isDone());
    EXPECT_EQ(calls.load(), 2);
  }
}

// Baking installs nothing in an event object: only a launch replaces its
// record, with an event that launch completes. A bake's own template event
// is never completed, so a wait on the object would last for ever.
TEST_F(GraphEventNodesTest, OnlyALaunchReplacesAnEventObjectsRecord) {
  std::atomic<int> calls{0};
  auto owned = std::make_unique<CUevent_st>();
  CUevent_st& object = *owned;
  quorvane::Graph::EventPtr before = completed();
  setCurrent(object, before);
  Graph graph;
  Node* record = graph.adopt(std::make_unique<EventRecordNode>(&graph, &object));
  addHost(graph, countCall, &calls, {record});
  CUgraphExec_st exec(graph, 0);
  exec.bake(fakeStream(0), *scheduler);
  EXPECT_EQ(object.getCurrent(), before);
  EXPECT_TRUE(object.isDone());

  launch(exec);
  quorvane::Graph::EventPtr recorded = object.getCurrent();
  EXPECT_NE(recorded, before);
  EXPECT_TRUE(recorded && recorded->isDone());
  // Baking for another stream, or after a change, leaves that record.
  exec.bake(fakeStream(1), *scheduler);
  exec.invalidate();
  exec.bake(fakeStream(0), *scheduler);
  EXPECT_EQ(object.getCurrent(), recorded);
  EXPECT_TRUE(object.isDone());
}

TEST_F(GraphLaunchTest, AHundredThousandNodeChainIsBuiltInstantiatedAndDestroyed) {
  constexpr int length = 100000;
  std::atomic<int> calls{0};
  Graph graph;
  addChain(graph, length, &calls);
  auto exec = std::make_unique<CUgraphExec_st>(graph, 0);
  // Made twice, never submitted: both the bake and the launch copies are
  // released without a call frame per link.
  for (int round = 0; round < 2; ++round) {
    StreamWork work = exec->prepareLaunch(fakeStream(0), *scheduler);
    EXPECT_EQ(work.nodeCount, 1u);
  }
  exec.reset();
  EXPECT_EQ(calls.load(), 0);
}

// The scheduler thread walks a submitted chain's dependencies without a call
// frame per link: a chain this long would overflow its stack otherwise.
TEST_F(GraphLaunchTest, LongChainsRunAtEveryLaunch) {
  constexpr int length = 100000;
  std::atomic<int> calls{0};
  Graph graph;
  addChain(graph, length, &calls);
  CUgraphExec_st exec(graph, 0);
  launch(exec);
  EXPECT_EQ(calls.load(), length);
  launch(exec);
  EXPECT_EQ(calls.load(), 2 * length);
}

} // namespace
} // namespace quorvane::Template
