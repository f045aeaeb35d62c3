// Graph memory: reservations, records and commits over a counting
// allocator, and the placement of allocation and free nodes.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "graph/graph_memory_arena.h"
#include "graph/node_creation.h"
#include "graph_test_support.h"
#include "memory/graph_allocation_seam.h"
#include "memory/memory_allocator.h"
#include "memory/oom_token.h"

namespace quorvane::Template {
namespace {

using Error = veldo::ErrorCodeException<cudaError>;

// Tests the graph memory layer against a fake device whose large allocator only records the block
// addresses it commits and releases, so every test can count backed blocks exactly. A
// GraphMemoryReservations object sits over that one-device table. Tests build graphs through
// addMemAllocNode and addMemFreeNode via the fixture helpers, drive memoryPlan.launch and
// freeOutsideGraphs, and then inspect the per-address records through lookup and hasRecord. The
// cases cover reservation sizing, per-block commits, placement reuse ordered by graph edges,
// parameter and free checks, refused launches that must leave records untouched, and the release
// of an arena when its last holder goes.
constexpr std::uint64_t regionBase = 0x200000000000;
// Reservations are sized in multiples of 4 * gib, as the first test checks.
constexpr std::uint64_t gib = std::uint64_t{1} << 30;
constexpr std::uint32_t testBlockLog2 = 21;
// With testBlockLog2 = 21 a block is 2097152 bytes, so a block-aligned allocation of n * blockSize
// backs exactly n blocks, which the commit counts below rely on.
constexpr std::uint64_t blockSize = std::uint64_t{1} << testBlockLog2;

/// The large allocator of one device, recording the blocks it backs.
class CountingAllocator final : public MemoryAllocator {
public:
  // The region spans 1 << 40 bytes (1 TiB) from regionBase and is cut into blocks of 1 <<
  // testBlockLog2 bytes.
  CountingAllocator() : MemoryAllocator(regionBase, std::uint64_t{1} << 40, testBlockLog2, 12, false, nullptr, false, 0) {}
  // destroy runs here, while this class's overrides are still the ones dispatched; in the base
  // destructor they would not be.
  ~CountingAllocator() override { destroy(); }
  std::multiset<std::uint64_t> commits;
  std::multiset<std::uint64_t> releases;
  /// Blocks committed and not released since.
  std::size_t live() const { return commits.size() - releases.size(); }
  /// The next commits that run out of memory.
  int failures = 0;

protected:
  // A failing call decrements failures and throws before the insert, so a block whose commit
  // failed never shows up in commits, and a later retry records it once.
  void commitBlock(std::uint64_t address, std::uint64_t) override {
    if (failures > 0) {
      --failures;
      throw OOMToken{};
    }
    commits.insert(address);
  }
  void releaseBlock(std::uint64_t address, std::uint64_t) override { releases.insert(address); }
  bool collectsOnOutOfMemory() const override { return false; }
  void collectUnusedMemory() override {}
  const char* exhaustedMessage() const override { return "exhausted"; }
};

// Exposes the counting allocator as device 0 only. Any other id throws cudaErrorInvalidDevice,
// which the reservation test expects for devices 1 and -1.
class OneDevice final : public GraphMemoryDevices {
public:
  MemoryAllocator& largeAllocator(int device) override {
    if (device != 0) throw Error(cudaErrorInvalidDevice, "Device ID %i is out of range (%lu devices)", device, 1ul);
    return allocator;
  }
  CountingAllocator allocator;
};

// Members are destroyed in reverse order: graph first, then reservations, then devices. As a
// result, reservations never outlives the device table it was built on.
class GraphMemoryTest : public ::testing::Test {
protected:
  OneDevice devices;
  GraphMemoryReservations reservations{devices};
  Graph graph;

  // Builds pinned, device-located parameters, turns the dependency nodes into handles and adds the
  // node to *in or, when in is null, to the fixture graph. The check confirms that the address the
  // planner chose is written back into the caller's params as well as the node.
  MemAllocNode* allocate(std::uint64_t size, std::vector<Node*> dependencies = {}, Graph* in = nullptr) {
    Graph& target = in ? *in : graph;
    cudaMemAllocNodeParams params{};
    params.poolProps.allocType = cudaMemAllocationTypePinned;
    params.poolProps.location.type = cudaMemLocationTypeDevice;
    params.bytesize = size;
    std::vector<CUgraphNode> handles;
    for (Node* node : dependencies) handles.push_back(node->handle());
    MemAllocNode* node = addMemAllocNode(target, handles.data(), handles.size(), &params, reservations);
    EXPECT_EQ(params.dptr, node->params.dptr) << "the placed address is written back";
    return node;
  }
  // Adds a free node for the given address behind the given nodes, in *in or in the fixture graph.
  MemFreeNode* release(std::uint64_t address, std::vector<Node*> dependencies = {}, Graph* in = nullptr) {
    std::vector<CUgraphNode> handles;
    for (Node* node : dependencies) handles.push_back(node->handle());
    return addMemFreeNode(in ? *in : graph, handles.data(), handles.size(), reinterpret_cast<void*>(address),
                          reservations);
  }
  static std::uint64_t addressOf(const MemAllocNode* node) { return reinterpret_cast<std::uint64_t>(node->params.dptr); }
  // Returns the message of an Error thrown by action. Other exception types propagate, and when
  // nothing throws, the result matches none of the expected messages.
  template <class F> std::string messageOf(F&& action) {
    try {
      action();
    } catch (const Error& error) {
      return error.message();
    }
    return "";
  }
};

// The cases trace the rounding: 1 byte and exactly 4 GiB both give 4 GiB, while 4 GiB + 1 rounds
// up to 8 GiB.
TEST_F(GraphMemoryTest, ReservationsComeInFourGibSteps) {
  struct Case {
    std::uint64_t size, reserved;
  } cases[] = {{1, 4 * gib}, {4 * gib, 4 * gib}, {4 * gib + 1, 8 * gib}};
  for (const Case& c : cases)
    EXPECT_EQ(reservations.reserve(0, c.size, 16).size, c.reserved) << c.size;
  // Devices 1 and -1 fail through OneDevice::largeAllocator.
  EXPECT_THROW(reservations.reserve(1, 1, 16), Error);
  EXPECT_THROW(reservations.reserve(-1, 1, 16), Error);
}

TEST_F(GraphMemoryTest, CommitsBackEachBlockOnce) {
  auto arena = std::make_shared<GraphMemoryArena>(reservations, 0);
  // Nothing is placed at the reserved base yet, so commit reports false, backs no block, and
  // lookup yields a zero-size, uncommitted record.
  std::uint64_t base = arena->reserve(1).base;
  EXPECT_FALSE(reservations.commit(base));
  EXPECT_TRUE(devices.allocator.commits.empty());
  GraphAllocationRecord empty = reservations.lookup(base);
  EXPECT_EQ(empty.size, 0u);
  EXPECT_FALSE(empty.committed);

  // Straddling a block boundary: two blocks; a neighbour in the second
  // block adds nothing; a second commit calls nothing.
  const std::uint64_t straddling = base + blockSize - 64;
  reservations.place(*arena, straddling, 128);
  // This neighbour lies wholly inside block 1, which the straddling allocation already needs.
  reservations.place(*arena, base + blockSize + 64, 64);
  EXPECT_TRUE(reservations.commit(straddling));
  EXPECT_TRUE(reservations.commit(base + blockSize + 64));
  EXPECT_TRUE(reservations.commit(straddling));
  // Three commits leave exactly two entries, so no block was backed twice.
  EXPECT_EQ(devices.allocator.commits, (std::multiset<std::uint64_t>{base, base + blockSize}));
  EXPECT_TRUE(reservations.lookup(straddling).committed);
  // Freed, it walks the blocks again but calls nothing for backed ones.
  reservations.setMarks(straddling, false, false);
  EXPECT_TRUE(reservations.commit(straddling));
  EXPECT_EQ(devices.allocator.commits.size(), 2u);
}

// The record used to be marked committed before its blocks were: a failed
// commit left later launches using memory that was never backed.
TEST_F(GraphMemoryTest, AFailedCommitLeavesTheRecordUncommitted) {
  auto arena = std::make_shared<GraphMemoryArena>(reservations, 0);
  std::uint64_t base = arena->reserve(1).base;
  // Two blocks are placed, and failures = 1 makes the first block commit throw. The OOMToken
  // surfaces from commit as an Error.
  reservations.place(*arena, base, 2 * blockSize);
  devices.allocator.failures = 1;
  EXPECT_THROW(reservations.commit(base), Error);
  EXPECT_FALSE(reservations.lookup(base).committed);
  EXPECT_FALSE(devices.allocator.isCommitted(0));
  // A retry with no failures left backs both blocks, each recorded once.
  EXPECT_TRUE(reservations.commit(base));
  EXPECT_EQ(devices.allocator.commits, (std::multiset<std::uint64_t>{base, base + blockSize}));
}

TEST_F(GraphMemoryTest, AllocationsReuseTheRangesOfCertainFrees) {
  MemAllocNode* a = allocate(4096);
  EXPECT_GE(addressOf(a), regionBase);
  EXPECT_EQ(addressOf(a) % 16, 0u);
  // The free depends on a, and addMemFreeNode ties it to a's node through allocation.
  MemFreeNode* freeA = release(addressOf(a), {a});
  EXPECT_EQ(freeA->allocation, a);
  // Because this allocation lies behind freeA, a's range is certainly free by then and is handed
  // out again.
  EXPECT_EQ(addressOf(allocate(4096, {freeA})), addressOf(a)) << "the free runs first";

  MemAllocNode* c = allocate(4096);
  // Here c's free hangs behind a side node, and the new allocation has no edge from that free, so
  // c's range may still be live and must not be reused.
  Node* side = test::addEmpty(graph, {c});
  release(addressOf(c), {side});
  EXPECT_NE(addressOf(allocate(4096)), addressOf(c)) << "the free may run later";
}

TEST_F(GraphMemoryTest, FreeNodesAreChecked) {
  MemAllocNode* a = allocate(256);
  MemFreeNode* first = release(addressOf(a), {a});
  // The node count and the next local id are captured so the checks below can confirm that each
  // refused free is fully rolled back.
  const std::size_t nodes = graph.size();
  const std::uint32_t nextId = graph.getNextLocalId();
  // Even ordered behind the first free, a second free of the same allocation is refused.
  EXPECT_EQ(messageOf([&] { release(addressOf(a), {first}); }),
            "An allocation node cannot have more than one free node corresponding to its ptr.");
  // 0x1234 falls in no graph allocation record.
  EXPECT_EQ(messageOf([&] { release(0x1234, {}); }),
            "Tried to add a mem free node with a ptr, that's not from a graph allocation.");
  EXPECT_EQ(messageOf([&] { release(0, {}); }), "`dptr` is null");
  EXPECT_EQ(graph.size(), nodes) << "refused nodes are taken out again";
  EXPECT_EQ(graph.getNextLocalId(), nextId);
}

TEST_F(GraphMemoryTest, AllocationParametersAreChecked) {
  cudaMemAllocNodeParams managed{};
  managed.poolProps.allocType = cudaMemAllocationTypeInvalid;
  managed.poolProps.location.type = cudaMemLocationTypeDevice;
  cudaMemAllocNodeParams host{};
  host.poolProps.allocType = cudaMemAllocationTypePinned;
  host.poolProps.location.type = cudaMemLocationTypeHost;
  // A host location is refused with the code cudaErrorNotSupported rather than a message check.
  try {
    addMemAllocNode(graph, nullptr, 0, &host, reservations);
    FAIL();
  } catch (const Error& error) {
    EXPECT_EQ(error.code, cudaErrorNotSupported);
  }
  EXPECT_EQ(messageOf([&] { addMemAllocNode(graph, nullptr, 0, &managed, reservations); }),
            "nodeParams->poolProps.allocType should be cudaMemAllocationTypePinned");
  EXPECT_EQ(messageOf([&] { addMemAllocNode(graph, nullptr, 0, nullptr, reservations); }), "`nodeParams` is null");
  // After all three refusals the graph holds no memory node.
  EXPECT_FALSE(graph.hasMemoryNodes());
}

// Enough free space in total but split: the planner used to fail with code
// 2; it now reserves more.
TEST_F(GraphMemoryTest, SplitFreeSpaceReservesMoreInsteadOfFailing) {
  MemAllocNode* a1 = allocate(gib + gib / 2);
  MemAllocNode* a2 = allocate(gib);
  MemAllocNode* a3 = allocate(gib + gib / 2);
  // 1.5 + 1 + 1.5 GiB fill exactly one 4 GiB reservation.
  ASSERT_EQ(addressOf(a3) + a3->params.bytesize - addressOf(a1), 4 * gib) << "one reservation, filled";
  MemFreeNode* f1 = release(addressOf(a1), {a1});
  MemFreeNode* f3 = release(addressOf(a3), {a3});
  // The freed a1 and a3 leave two 1.5 GiB holes, 3 GiB in total, but no 2 GiB contiguous range.
  // Since a2 is never freed, it stays alive under b.
  Node* join = test::addEmpty(graph, {f1, f3});
  MemAllocNode* b = allocate(2 * gib, {join, a2});
  // b must lie wholly above or wholly below a2.
  EXPECT_TRUE(addressOf(b) >= addressOf(a2) + gib || addressOf(b) + 2 * gib <= addressOf(a2)) << "a2 is alive";
  EXPECT_GT(addressOf(b) + 2 * gib, addressOf(a1) + 4 * gib) << "placed partly in fresh space";
}

// A reused address keeps one record; its launch used to commit only the
// earlier, smaller allocation's blocks.
TEST_F(GraphMemoryTest, AReusedAddressCommitsTheLargerAllocation) {
  MemAllocNode* small = allocate(blockSize);
  MemFreeNode* freed = release(addressOf(small), {small});
  // The larger allocation follows the free of the smaller one and lands at the same address, so
  // the launch must commit four blocks, not one.
  MemAllocNode* large = allocate(4 * blockSize, {freed});
  ASSERT_EQ(addressOf(large), addressOf(small));
  graph.memoryPlan.launch(reservations, false);
  EXPECT_EQ(devices.allocator.commits.size(), 4u);
  EXPECT_TRUE(reservations.lookup(addressOf(large)).outstanding);
}

TEST_F(GraphMemoryTest, LaunchesCheckOutstandingAllocationsAndDoubleFrees) {
  MemAllocNode* kept = allocate(1024);
  // The first launch leaves kept outstanding, so relaunching with the second argument false is
  // refused.
  graph.memoryPlan.launch(reservations, false);
  EXPECT_EQ(messageOf([&] { graph.memoryPlan.launch(reservations, false); }),
            "An outstanding allocation was not freed before relaunching the graph.");
  // With the second argument true, the same relaunch passes the outstanding check.
  graph.memoryPlan.launch(reservations, true);

  Graph freeing;
  // A separate graph frees kept with no dependencies; its launch clears the outstanding mark.
  release(addressOf(kept), {}, &freeing);
  EXPECT_EQ(freeing.size(), 1u);
  freeing.memoryPlan.launch(reservations, false);
  EXPECT_FALSE(reservations.lookup(addressOf(kept)).outstanding);
  // The expected text is formatted with %p, as in the thrown message.
  char expected[80];
  std::snprintf(expected, sizeof expected, "The memory free node for the ptr %p is double freed",
                reinterpret_cast<void*>(addressOf(kept)));
  EXPECT_EQ(messageOf([&] { freeing.memoryPlan.launch(reservations, false); }), expected);
}

// A refused launch runs nothing, so it must change no record: it used to
// apply the frees and allocations it passed before the refusal, and the
// application's next launch then met outstanding allocations or double
// frees that never happened.
TEST_F(GraphMemoryTest, ARefusedLaunchLeavesEveryRecordAsItWas) {
  std::vector<std::unique_ptr<Graph>> graphs;
  // Graphs live in this vector for the whole loop, so the records each case sets up survive until
  // its refused launch is checked.
  auto newGraph = [&graphs] { return graphs.emplace_back(std::make_unique<Graph>()).get(); };
  /// The graph whose launch is refused and the addresses it must not touch.
  struct Refused {
    Graph* graph;
    std::vector<std::uint64_t> watched;
  };
  struct Case {
    const char* name;
    std::function<Refused()> setUp;
  };
  const Case cases[] = {
      {"an outstanding allocation behind a freed one",
       [&]() -> Refused {
         Graph* g = newGraph();
         // Both a and b are outstanding after the launch. Freeing a outside graphs leaves the
         // relaunch to pass a and then be refused at b, so a must not become outstanding again.
         const std::uint64_t a = addressOf(allocate(1024, {}, g)), b = addressOf(allocate(1024, {}, g));
         g->memoryPlan.launch(reservations, false);
         reservations.freeOutsideGraphs(a, GraphFreeStep::free);
         return {g, {a, b}};
       }},
      {"an outstanding allocation behind a free of another graph's",
       [&]() -> Refused {
         Graph* owner = newGraph();
         // owner's launch makes x outstanding. g then frees x and allocates y, and its launch
         // leaves y outstanding. The relaunch of owner makes x outstanding again, so g's next
         // launch would free x validly and then meet y.
         const std::uint64_t x = addressOf(allocate(1024, {}, owner));
         owner->memoryPlan.launch(reservations, false);
         Graph* g = newGraph();
         release(x, {}, g);
         const std::uint64_t y = addressOf(allocate(1024, {}, g));
         g->memoryPlan.launch(reservations, false);
         owner->memoryPlan.launch(reservations, false);
         return {g, {x, y}};
       }},
      {"a double free behind a valid free",
       [&]() -> Refused {
         Graph* owner = newGraph();
         // g frees x1 and then x2, but x2 is already freed outside graphs. The launch would pass
         // the valid free of x1 and then find the double free.
         const std::uint64_t x1 = addressOf(allocate(1024, {}, owner)), x2 = addressOf(allocate(1024, {}, owner));
         owner->memoryPlan.launch(reservations, false);
         Graph* g = newGraph();
         release(x1, {}, g);
         release(x2, {}, g);
         reservations.freeOutsideGraphs(x2, GraphFreeStep::free);
         return {g, {x1, x2}};
       }},
      {"a commit that runs out of memory behind a backed allocation",
       [&]() -> Refused {
         Graph* g = newGraph();
         // a is backed ahead of the launch, and failures = 1 makes the launch's commit of b run
         // out of memory. a's record must therefore stay as it was, not outstanding.
         const std::uint64_t a = addressOf(allocate(blockSize, {}, g)), b = addressOf(allocate(blockSize, {}, g));
         reservations.commit(a);
         devices.allocator.failures = 1;
         return {g, {a, b}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Refused refused = c.setUp();
    // Each watched address becomes a tuple of size, device, outstanding and committed, so any
    // change to a record makes the two snapshots differ.
    auto records = [&] {
      std::vector<std::tuple<std::uint64_t, std::int32_t, int, int>> out;
      for (std::uint64_t address : refused.watched) {
        const GraphAllocationRecord record = reservations.lookup(address);
        out.emplace_back(record.size, record.device, record.outstanding, record.committed);
      }
      return out;
    };
    const auto before = records();
    EXPECT_THROW(refused.graph->memoryPlan.launch(reservations, false), Error);
    EXPECT_EQ(records(), before);
    // A failure that a case leaves unused must not hit the next case.
    devices.allocator.failures = 0;
  }
}

// A graph allocation freed through the memory API used to be refused as a
// non-existent allocation; the registry now hands it to the graph table. A
// stream-ordered free claims it first: every other free is refused until the
// claim is freed or dropped, and a launch that frees it counts as a double
// free.
TEST_F(GraphMemoryTest, FreesOutsideGraphsClearAnOutstandingAllocation) {
  ASSERT_NE(graphAllocationFree(), nullptr) << "the graph layer installs its hook";
  using enum GraphFreeResult;
  MemAllocNode* kept = allocate(1024);
  const std::uint64_t address = addressOf(kept);
  // Before any launch the allocation is not outstanding, so no step, not even a claim, treats it
  // as graph memory.
  EXPECT_EQ(reservations.freeOutsideGraphs(address, GraphFreeStep::free), notGraphMemory) << "not launched yet";
  EXPECT_EQ(reservations.freeOutsideGraphs(address, GraphFreeStep::claim), notGraphMemory);
  graph.memoryPlan.launch(reservations, false);
  // freeClaimed needs an earlier claim, so without one it is refused.
  EXPECT_EQ(reservations.freeOutsideGraphs(address, GraphFreeStep::freeClaimed), notGraphMemory) << "no claim";
  EXPECT_EQ(reservations.freeOutsideGraphs(address, GraphFreeStep::claim), done);
  // While claimed, both another claim and a plain free report claimed and change nothing.
  EXPECT_EQ(reservations.freeOutsideGraphs(address, GraphFreeStep::claim), claimed);
  EXPECT_EQ(reservations.freeOutsideGraphs(address, GraphFreeStep::free), claimed);
  Graph freeing;
  release(address, {}, &freeing);
  // The claim counts as a free, so a launch that frees the address is refused as a double free.
  EXPECT_THROW(freeing.memoryPlan.launch(reservations, false), Error) << "the claim freed it already";
  EXPECT_EQ(reservations.freeOutsideGraphs(address, GraphFreeStep::unclaim), done);
  EXPECT_TRUE(reservations.lookup(address).outstanding) << "a dropped claim frees nothing";
  // A fresh claim followed by freeClaimed completes the free and clears outstanding, committed and
  // claimed together.
  EXPECT_EQ(reservations.freeOutsideGraphs(address, GraphFreeStep::claim), done);
  EXPECT_EQ(reservations.freeOutsideGraphs(address, GraphFreeStep::freeClaimed), done);
  GraphAllocationRecord record = reservations.lookup(address);
  EXPECT_FALSE(record.outstanding);
  EXPECT_FALSE(record.committed);
  EXPECT_FALSE(record.claimed);
  EXPECT_EQ(reservations.freeOutsideGraphs(address, GraphFreeStep::free), notGraphMemory)
      << "a second free is not this table's";
  // Relaunching makes the allocation outstanding again, so a plain free succeeds once more.
  graph.memoryPlan.launch(reservations, false);
  EXPECT_EQ(reservations.freeOutsideGraphs(address, GraphFreeStep::free), done);
}

// Reserved address space and committed memory used to stay for the life of
// the process. They now go with the last holder of the graph's arena: the
// graph, its copies, a graph that frees its allocations, an allocation left
// outstanding.
TEST_F(GraphMemoryTest, TheArenaGoesWithItsLastHolder) {
  auto owner = std::make_unique<Graph>();
  const std::uint64_t address = addressOf(allocate(blockSize, {}, owner.get()));
  // The clone keeps the arena after the original graph is gone.
  auto copy = Graph::clone(*owner);
  owner.reset();
  EXPECT_TRUE(reservations.hasRecord(address)) << "the copy holds the arena";
  copy->memoryPlan.launch(reservations, false);
  EXPECT_EQ(devices.allocator.live(), 1u);
  auto freeing = std::make_unique<Graph>();
  release(address, {}, freeing.get());
  // The copy is gone, but its launch left the allocation outstanding, and that alone keeps the
  // record.
  copy.reset();
  EXPECT_TRUE(reservations.hasRecord(address)) << "the outstanding allocation holds it";
  freeing->memoryPlan.launch(reservations, false);
  EXPECT_TRUE(reservations.hasRecord(address)) << "the freeing graph holds it until its launches are done";
  EXPECT_EQ(devices.allocator.live(), 1u);
  // Dropping the last holder removes the record and releases the block, and the next reservation
  // starts at regionBase again.
  freeing.reset();
  EXPECT_FALSE(reservations.hasRecord(address));
  EXPECT_EQ(devices.allocator.live(), 0u);
  EXPECT_EQ(reservations.reserve(0, 1, 16).base, regionBase) << "the address space is free again";
}

TEST_F(GraphMemoryTest, AFreeOutsideGraphsLetsTheLastHolderGo) {
  // owner goes out of scope after its launch, so only the outstanding allocation holds the arena.
  const std::uint64_t address = [&] {
    Graph owner;
    const std::uint64_t placed = addressOf(allocate(blockSize, {}, &owner));
    owner.memoryPlan.launch(reservations, false);
    return placed;
  }();
  EXPECT_EQ(devices.allocator.live(), 1u) << "outstanding";
  // Clearing that allocation from outside graphs drops the last hold: the record goes and the
  // block is released.
  EXPECT_EQ(reservations.freeOutsideGraphs(address, GraphFreeStep::free), GraphFreeResult::done);
  EXPECT_FALSE(reservations.hasRecord(address));
  EXPECT_EQ(devices.allocator.live(), 0u);
}

// Graphs made, launched and destroyed in a loop ran out of address space at
// the 256th (each took 4 GiB of the device's 1 TiB region), and kept every
// block their launches committed.
TEST_F(GraphMemoryTest, GraphsMadeInALoopGiveTheirSpaceAndMemoryBack) {
  // 1 TiB holds 256 reservations of 4 GiB, so 300 rounds pass only if each destroyed graph returns
  // its space. live() stays at 64 per round only if its blocks are released as well.
  for (int round = 0; round < 300; ++round) {
    Graph looped;
    MemAllocNode* allocation = allocate(64 * blockSize, {}, &looped);
    release(addressOf(allocation), {allocation}, &looped);
    ASSERT_NO_THROW(looped.memoryPlan.launch(reservations, false)) << round;
    ASSERT_EQ(devices.allocator.live(), 64u) << round;
  }
  EXPECT_EQ(devices.allocator.live(), 0u);
}

// Random graphs of allocations, frees and other nodes, each added behind a
// few earlier nodes, checked against the rule itself: two allocations whose
// lives may overlap share no byte. One life ends before another begins
// exactly when a path of edges leads from its free to the other's
// allocation; the reference finds paths in a table built from the edges.
TEST_F(GraphMemoryTest, RandomGraphsNeverPlaceLiveAllocationsTogether) {
  // A fixed seed makes every run build the same graphs.
  std::mt19937 random(20240611);
  constexpr int steps = 80;
  int reused = 0;
  for (int trial = 0; trial < 30; ++trial) {
    Graph trialGraph;
    std::vector<Node*> nodes;
    /// reaches[i][j]: a path leads from node j to node i (or i == j).
    std::vector<std::vector<bool>> reaches;
    struct Life {
      MemAllocNode* allocation;
      std::size_t allocatedAt;
      std::size_t freedAt = SIZE_MAX;
    };
    std::vector<Life> lives;
    // The new node's row marks itself and ORs in the rows of its dependencies, which already hold
    // their own ancestors, giving the transitive closure. For example, with 1 behind 0 and 2
    // behind 1, row 1 is {0, 1} and row 2 is {0, 1, 2}.
    auto add = [&](Node* node, const std::vector<std::size_t>& dependencies) {
      std::vector<bool> row(steps, false);
      row[nodes.size()] = true;
      for (std::size_t dependency : dependencies)
        for (std::size_t i = 0; i < steps; ++i)
          if (reaches[dependency][i]) row[i] = true;
      reaches.push_back(std::move(row));
      nodes.push_back(node);
    };
    for (int step = 0; step < steps; ++step) {
      std::vector<std::size_t> dependencies;
      // Picks up to three earlier nodes and skips duplicates, so a node may end up with fewer
      // dependencies, or none.
      for (int pick = random() % 4; pick > 0 && !nodes.empty(); --pick) {
        const std::size_t dependency = random() % nodes.size();
        if (std::find(dependencies.begin(), dependencies.end(), dependency) == dependencies.end())
          dependencies.push_back(dependency);
      }
      auto deps = [&] {
        std::vector<Node*> out;
        for (std::size_t dependency : dependencies) out.push_back(nodes[dependency]);
        return out;
      };
      std::vector<std::size_t> open;
      for (std::size_t i = 0; i < lives.size(); ++i)
        if (lives[i].freedAt == SIZE_MAX) open.push_back(i);
      const int kind = static_cast<int>(random() % 3);
      // A free is always added behind its own allocation. freedAt takes the index the free node is
      // about to occupy, and deps() is read after the push, so the graph gets that edge too.
      if (kind == 1 && !open.empty()) {
        Life& life = lives[open[random() % open.size()]];
        if (std::find(dependencies.begin(), dependencies.end(), life.allocatedAt) == dependencies.end())
          dependencies.push_back(life.allocatedAt);
        life.freedAt = nodes.size();
        add(release(addressOf(life.allocation), deps(), &trialGraph), dependencies);
      } else if (kind == 2) {
        Node* empty = test::addEmpty(trialGraph);
        for (Node* dependency : deps()) Node::addDependency(*empty, *dependency);
        add(empty, dependencies);
      } else {
        const std::uint64_t sizes[] = {4096, blockSize, 3 * blockSize + 100};
        MemAllocNode* allocation = allocate(sizes[random() % 3], deps(), &trialGraph);
        lives.push_back({allocation, nodes.size()});
        add(allocation, dependencies);
      }
    }
    // Each pair is visited in both orders, and ranges are half-open. An overlap is allowed only
    // when one allocation's free reaches the other's allocation: reaches[b.allocatedAt][a.freedAt]
    // means a path from a's free to b's allocation.
    for (const Life& a : lives)
      for (const Life& b : lives) {
        if (a.allocation == b.allocation) continue;
        const std::uint64_t aStart = addressOf(a.allocation), bStart = addressOf(b.allocation);
        const bool overlap = aStart < bStart + b.allocation->params.bytesize &&
                             bStart < aStart + a.allocation->params.bytesize;
        if (!overlap) continue;
        ++reused;
        const bool ordered = (a.freedAt != SIZE_MAX && reaches[b.allocatedAt][a.freedAt]) ||
                             (b.freedAt != SIZE_MAX && reaches[a.allocatedAt][b.freedAt]);
        EXPECT_TRUE(ordered) << "trial " << trial << ": allocations at nodes " << a.allocatedAt << " and "
                             << b.allocatedAt << " may live together but overlap";
      }
  }
  // Every overlapping pair counts here twice, once in each order; the check only needs some
  // overlap to have happened.
  EXPECT_GT(reused, 0) << "the rule allows reuse, and the planner takes it";
}

TEST_F(GraphMemoryTest, ClonesKeepTheirFreesTiedToTheirAllocations) {
  MemAllocNode* a = allocate(512);
  MemFreeNode* f = release(addressOf(a), {a});
  auto copy = Graph::clone(graph);
  EXPECT_TRUE(copy->hasMemoryNodes());
  // findClone maps each original node to its copy, so the copied free must point at the copied
  // allocation, not the original, while keeping the same address.
  auto* freeCopy = static_cast<MemFreeNode*>(copy->findClone(f));
  ASSERT_NE(freeCopy, nullptr);
  EXPECT_EQ(freeCopy->allocation, copy->findClone(a));
  EXPECT_EQ(freeCopy->dptr, f->dptr);
}

} // namespace
} // namespace quorvane::Template
