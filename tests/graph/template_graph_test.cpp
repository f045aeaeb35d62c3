// Graph templates: numbering, edges, node creation checks, cloning,
// flattening and the cycle check, including graphs far larger or deeper than
// a call stack could walk.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graph/node_creation.h"
#include "graph_test_support.h"

namespace quorvane::Template {
namespace {

using Error = veldo::ErrorCodeException<cudaError>;
using test::addEmpty;
using test::addSubgraph;

// Exact text that both Graph::clone and checkAcyclic raise for a cyclic graph; the tests compare
// it whole, so any change to the thrown message must be made here too.
constexpr const char* cycleMessage = "graph cannot be instantiated because it contains a dependency cycle. Tip: "
                                     "cudaGraphDebugDotPrint() can be used visualise the graph for debugging.";

/// Runs `action` and returns the error it raised (code 0 when none).
template <class F> std::pair<cudaError, std::string> errorOf(F&& action) {
  // Only Error is caught here, so any other exception escapes and fails the calling test. A normal
  // return gives cudaSuccess and an empty message, which is how the case tables below spell "no
  // error expected".
  try {
    action();
  } catch (const Error& error) {
    return {error.code, error.message()};
  }
  return {cudaSuccess, ""};
}

// Constructed graphs and clones draw their ids from one counter. The +1 checks hold only if
// nothing else makes a graph between the two creations.
TEST(TemplateGraph, GraphsAndClonesTakeConsecutiveIds) {
  Graph first;
  Graph second;
  EXPECT_EQ(second.getId(), first.getId() + 1);
  auto copy = Graph::clone(second);
  EXPECT_EQ(copy->getId(), second.getId() + 1);
}

// Destroying the middle node of a -> n -> b must clear the edge on each surviving side. It must
// not join a to b.
TEST(TemplateGraph, DeletingANodeUnlinksBothNeighbours) {
  Graph graph;
  Node* a = addEmpty(graph);
  Node* n = addEmpty(graph, {a});
  Node* b = addEmpty(graph, {n});
  graph.destroyNode(n);
  EXPECT_TRUE(a->getDependents().empty());
  EXPECT_TRUE(b->getDependencies().empty());
  EXPECT_EQ(graph.size(), 2u);
}

// The second removal targets an edge that is already gone and sits outside any try. It passes only
// if removing an absent edge is a quiet no-op.
TEST(TemplateGraph, RemovingADependencyErasesBothSidesAndIgnoresAbsentEdges) {
  Graph graph;
  Node* a = addEmpty(graph);
  Node* b = addEmpty(graph, {a});
  Node::removeDependency(*b, *a);
  Node::removeDependency(*b, *a);
  EXPECT_TRUE(a->getDependents().empty());
  EXPECT_TRUE(b->getDependencies().empty());
}

// a is made to depend on c, so a dependency order would put c before a. sortedNodes must still
// return a, b, c by creation id.
TEST(TemplateGraph, SortedNodesFollowCreationNotEdges) {
  Graph graph;
  Node* a = addEmpty(graph);
  Node* b = addEmpty(graph);
  Node* c = addEmpty(graph);
  Node::addDependency(*a, *c);
  SortedNodes sorted = graph.sortedNodes();
  EXPECT_EQ(std::vector<Node*>(sorted.begin(), sorted.end()), (std::vector<Node*>{a, b, c}));
}

// Sorting places nodes by id while ids are unique and few are unused, and
// sorts otherwise: both give ascending ids.
TEST(TemplateGraph, SortedNodesAscendWhateverTheIdsLookLike) {
  // Each row makes `made` nodes and keeps every index divisible by keepEvery. Example: 1000 nodes
  // with keepEvery 300 keep indices 0, 300, 600 and 900, so four nodes remain among ids 0..999 and
  // the sorting path is taken. keepEvery 1 keeps all nodes, with dense ids.
  struct Case {
    const char* name;
    std::size_t made;
    /// Nodes whose index is a multiple of this stay; the rest are deleted.
    std::size_t keepEvery;
  } cases[] = {
      {"dense ids", 50, 1},
      {"every other deleted", 50, 2},
      {"most deleted", 1000, 300},
  };
  for (const Case& c : cases) {
    Graph graph;
    std::vector<Node*> made;
    for (std::size_t i = 0; i < c.made; ++i)
      made.push_back(addEmpty(graph));
    std::vector<Node*> kept;
    for (std::size_t i = 0; i < c.made; ++i) {
      // kept is filled in creation order, which is also ascending local id, so it is the order
      // sortedNodes must reproduce.
      if (i % c.keepEvery == 0)
        kept.push_back(made[i]);
      else
        graph.destroyNode(made[i]);
    }
    SortedNodes sorted = graph.sortedNodes();
    EXPECT_EQ(std::vector<Node*>(sorted.begin(), sorted.end()), kept) << c.name;
  }
  // Flattening brings a child's ids into its parent, where they repeat.
  Graph graph;
  Node* first = addEmpty(graph);
  auto child = std::make_unique<Graph>();
  Node* inner = addEmpty(*child);
  addSubgraph(graph, std::move(child), {first});
  // Flattening moves inner into graph with the local id 0 it had in the child, and first also has
  // 0. idBound then reads 0, the same state that the removed-nodes test pairs with nodes not
  // placed by id.
  graph.flatten();
  EXPECT_EQ(graph.idBound(), 0u);
  SortedNodes sorted = graph.sortedNodes();
  ASSERT_EQ(sorted.size(), 2u);
  // Both nodes report id 0, so their relative order cannot come from the id.
  EXPECT_EQ(sorted[0]->getLocalId(), 0u);
  EXPECT_EQ(sorted[1]->getLocalId(), 0u);
  // lowerOrder puts first before inner because inner inherited the child-graph node's dependency
  // on first.
  NodeOrder order = graph.lowerOrder();
  EXPECT_EQ(std::vector<const Node*>(order.begin(), order.end()), (std::vector<const Node*>{first, inner}));
  // A clone copies the repeated ids, and knows they repeat.
  std::unique_ptr<Graph> copy = Graph::clone(graph);
  EXPECT_EQ(copy->idBound(), 0u);
  EXPECT_EQ(copy->sortedNodes().size(), 2u);
  // A refused add gives its id back to the next node.
  Graph refused;
  Node* kept = addEmpty(refused);
  // The newest node took id 1 and is removed at once, so the counter steps back and next takes id
  // 1 again.
  refused.removeNewest(addEmpty(refused));
  Node* next = addEmpty(refused);
  EXPECT_EQ(next->getLocalId(), 1u);
  sorted = refused.sortedNodes();
  EXPECT_EQ(std::vector<Node*>(sorted.begin(), sorted.end()), (std::vector<Node*>{kept, next}));
}

// The foreign node comes from a second graph, and good lists the same node twice on purpose, to
// test duplicate linking further down.
TEST(TemplateGraph, AddNodeArgumentChecks) {
  Graph graph, other;
  Node* mine = addEmpty(graph);
  CUgraphNode foreign = addEmpty(other)->handle();
  CUgraphNode out = nullptr;
  CUgraphNode good[] = {mine->handle(), mine->handle()};
  CUgraphNode withNull[] = {mine->handle(), nullptr};
  CUgraphNode withForeign[] = {mine->handle(), foreign};
  struct Case {
    const char* name;
    CUgraphNode* output;
    Graph* graph;
    const CUgraphNode* dependencies;
    std::size_t count;
    const char* message;
  } cases[] = {
      {"null output", nullptr, &graph, good, 2, "`pGraphNode` is null"},
      {"null graph", &out, nullptr, good, 2, "`graph` is null"},
      {"null list", &out, &graph, nullptr, 1, "dependency list cannot be null if numDependenies > 0"},
      {"null entry", &out, &graph, withNull, 2, "dependencies[1] is null"},
      {"foreign entry", &out, &graph, withForeign, 2, "dependencies[1] refers to a node in a different graph"},
      {"valid", &out, &graph, good, 2, ""},
      {"no list, no count", &out, &graph, nullptr, 0, ""},
  };
  // A row with an empty message expects cudaSuccess. Every other row expects cudaErrorInvalidValue
  // along with that exact text.
  for (const Case& c : cases) {
    auto [code, message] = errorOf([&] { checkAddNodeArguments(c.output, c.graph, c.dependencies, c.count); });
    EXPECT_EQ(code, *c.message ? cudaErrorInvalidValue : cudaSuccess) << c.name;
    EXPECT_EQ(message, c.message) << c.name;
  }
  // good names mine twice, yet only one dependency is linked. The new node gets local id 1 because
  // mine already holds 0 in this graph.
  Node* added = addNode(graph, std::make_unique<EmptyNode>(&graph), good, 2);
  EXPECT_EQ(added->getDependencies().size(), 1u) << "a repeated dependency links once";
  EXPECT_EQ(added->getLocalId(), 1u);
}

TEST(TemplateGraph, TypedLookupsRefuseNullAndOtherKinds) {
  Graph graph;
  Node* empty = addEmpty(graph);
  // A null handle and a handle of another node kind both throw. A matching kind returns the same
  // node pointer.
  EXPECT_EQ(errorOf([&] { HostFunctionNode::fromHandle(nullptr); }).second, "`node` is null");
  EXPECT_EQ(errorOf([&] { HostFunctionNode::fromHandle(empty->handle()); }).second,
            "node is the wrong type of node");
  EXPECT_EQ(EmptyNode::fromHandle(empty->handle()), empty);
}

TEST(TemplateGraph, ParameterSettersCheckTheirArguments) {
  Graph graph;
  auto* host = graph.adopt(std::make_unique<HostFunctionNode>(&graph));
  auto* fill = graph.adopt(std::make_unique<FillNode>(&graph));
  auto* copy = graph.adopt(std::make_unique<CopyNode>(&graph));
  int data[4];
  // cudaMemsetParams fields run dst, pitch, value, elementSize, width, height. narrowPitch has
  // pitch 2 below width 4 over two rows and is refused. oneRow has the same pitch and width but a
  // single row, and is accepted because pitch is never used to step rows.
  cudaHostNodeParams noFunction{nullptr, nullptr};
  cudaMemsetParams narrowPitch{data, 2, 7, 4, 4, 2};
  cudaMemsetParams oneRow{data, 2, 7, 4, 4, 1};
  cudaMemsetParams noDestination{nullptr, 16, 7, 4, 4, 1};
  struct Case {
    const char* name;
    std::function<void()> action;
    const char* message;
  } cases[] = {
      {"host null params", [&] { host->setParams(nullptr); }, "`pNodeParams` is null"},
      {"host null fn", [&] { host->setParams(&noFunction); }, "pNodeParams->fn == nullptr"},
      {"fill null params", [&] { fill->setParams(nullptr); }, "`pMemsetParams` is null"},
      {"fill null dst", [&] { fill->setParams(&noDestination); }, "pMemsetParams->dst == nullptr"},
      {"fill pitch below width", [&] { fill->setParams(&narrowPitch); },
       "pMemsetParams->pitch < pMemsetParams->width"},
      {"fill one row, narrow pitch", [&] { fill->setParams(&oneRow); }, ""},
      {"copy null dst", [&] { copy->setParams1D(nullptr, data, 4); }, "`dst` is null"},
      {"copy null src", [&] { copy->setParams1D(data, nullptr, 4); }, "`src` is null"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(errorOf(c.action).second, c.message) << c.name;
  // Only the one-row call succeeded, so the fill node holds its pitch 2 and height 1.
  EXPECT_EQ(fill->pitch, 2u);
  EXPECT_EQ(fill->height, 1u);

  copy->setParams({1, 2, 3, 4, 5, 6, 7, 8, 9});
  // Whatever shape the nine-value setParams stored, the 1D setter overwrites it: width 8 bytes,
  // height 1 and depth 1.
  copy->setParams1D(data + 1, data, 8);
  EXPECT_EQ(copy->params.width, 8u);
  EXPECT_EQ(copy->params.height, 1u) << "one row replaces the 3D shape";
  EXPECT_EQ(copy->params.depth, 1u);
}

// The clone copies the host node under the copy rule, which keeps the source's local id. It copies
// the record node under the creation rule, which gives it a fresh id.
TEST(TemplateGraphClone, CopiesKindsByTheirRules) {
  Graph graph;
  Node* first = addEmpty(graph);
  auto* host = graph.adopt(std::make_unique<HostFunctionNode>(&graph));
  host->fn = [](void*) {};
  host->setDisabled(true);
  Node::addDependency(*host, *first);
  auto* record = graph.adopt(std::make_unique<EventRecordNode>(&graph, reinterpret_cast<CUevent_st*>(0x10)));
  record->setDisabled(true);
  Node::addDependency(*record, *host);
  // The graph takes over the object's single creation reference (retain with true). The clone must
  // not pick up any reference to it.
  UserObject* object = UserObject::create(nullptr, nullptr, 1);
  graph.userObjects.retain(*object, 1, true);

  auto copy = Graph::clone(graph);
  EXPECT_EQ(copy->size(), 3u);
  EXPECT_TRUE(copy->userObjects.empty()) << "a clone holds no user-object references";
  auto* hostCopy = static_cast<HostFunctionNode*>(copy->findClone(host));
  ASSERT_NE(hostCopy, nullptr);
  EXPECT_EQ(hostCopy->getLocalId(), host->getLocalId());
  EXPECT_TRUE(hostCopy->isDisabled()) << "the copy rule keeps the disabled flag";
  EXPECT_EQ(hostCopy->fn, host->fn);
  EXPECT_EQ(hostCopy->getGraph(), copy.get());
  auto* recordCopy = static_cast<EventRecordNode*>(copy->findClone(record));
  // The creation rule gives the copy the source's next free id, here 3, since nodes 0 to 2 were
  // made in the source.
  EXPECT_EQ(recordCopy->getLocalId(), graph.getNextLocalId()) << "the creation rule numbers in the clone";
  EXPECT_TRUE(recordCopy->isDisabled()) << "a disabled node stays disabled in every copy";
  EXPECT_EQ(recordCopy->event, record->event);
  EXPECT_TRUE(recordCopy->getDependencies().contains(hostCopy));
  EXPECT_TRUE(test::edgesConsistent(*copy));
  // findClone maps only source nodes. Passing a node that already belongs to the copy finds
  // nothing.
  EXPECT_EQ(copy->findClone(copy->findClone(first)), nullptr);

  // A node added to the clone must skip id 3, which the creation-rule copy already took. This
  // holds only if the clone's own counter moved past that id.
  Node* added = addEmpty(*copy);
  for (Node* node : copy->getNodes())
    if (node != added) {
      EXPECT_NE(node->getLocalId(), added->getLocalId());
    }
}

// A clone fills its node set only when first asked: membership and counts
// hold for nodes removed and added before and after that.
TEST(TemplateGraphClone, MembershipHoldsBeforeAndAfterTheSetIsFilled) {
  Graph graph;
  Node* a = addEmpty(graph);
  Node* b = addEmpty(graph);
  Node::addDependency(*b, *a);
  std::unique_ptr<Graph> copy = Graph::clone(graph);
  EXPECT_EQ(copy->size(), 2u);
  copy->destroyNode(copy->cloneOf(*a));
  EXPECT_EQ(copy->size(), 1u);
  // May take the removed node's block: membership is by address.
  Node* early = addEmpty(*copy);
  EXPECT_EQ(copy->size(), 2u);
  EXPECT_TRUE(copy->contains(copy->cloneOf(*b)));
  EXPECT_TRUE(copy->contains(early));
  EXPECT_FALSE(copy->contains(b)) << "the source's node";
  EXPECT_EQ(copy->getNodes().size(), 2u);
  Node* late = addEmpty(*copy);
  EXPECT_TRUE(copy->contains(late));
  copy->destroyNode(early);
  EXPECT_FALSE(copy->contains(early));
  EXPECT_EQ(copy->size(), 2u);
  EXPECT_EQ(copy->getNodes().size(), 2u);
  SortedNodes sorted = copy->sortedNodes();
  // The surviving nodes are b's copy (id 1) and late (id 3). early (id 2) was destroyed, so
  // sorting skips the gap.
  EXPECT_EQ(std::vector<Node*>(sorted.begin(), sorted.end()), (std::vector<Node*>{copy->cloneOf(*b), late}));
}

// Removed nodes leave gaps in the local ids: a few gaps, and so many that
// the clone keys its map by address. Every survivor still has its copy, and
// a copy destroyed later is found no more.
TEST(TemplateGraphClone, GraphsWithRemovedNodesMapEverySurvivor) {
  struct Case {
    const char* name;
    int added;
    bool (*survives)(int index);
    bool placedById;
  } cases[] = {
      {"a few gaps", 40, [](int i) { return i % 5 != 4; }, true},
      {"mostly gaps", 400, [](int i) { return i % 20 == 0; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Graph graph;
    std::vector<Node*> survivors;
    std::vector<Node*> removed;
    for (int i = 0; i < c.added; ++i) {
      Node* node = addEmpty(graph);
      if (!c.survives(i)) {
        removed.push_back(node);
      } else {
        // Survivors form a chain, each depending on the previous one. The copy is then checked for
        // exactly these edges.
        if (!survivors.empty()) Node::addDependency(*node, *survivors.back());
        survivors.push_back(node);
      }
    }
    // Only once all are made: no survivor takes a removed node's address.
    for (Node* node : removed)
      graph.destroyNode(node);
    // A nonzero idBound marks a graph that places nodes by id. Removing 380 of 400 nodes must
    // switch that off.
    EXPECT_EQ(graph.idBound() != 0, c.placedById);

    auto copy = Graph::clone(graph);
    ASSERT_EQ(copy->size(), survivors.size());
    for (std::size_t i = 0; i < survivors.size(); ++i) {
      Node* found = copy->findClone(survivors[i]);
      ASSERT_NE(found, nullptr);
      // The reference lookup cloneOf and the pointer lookup findClone must agree for every
      // survivor.
      EXPECT_EQ(copy->cloneOf(*survivors[i]), found);
      EXPECT_EQ(found->getLocalId(), survivors[i]->getLocalId());
      EXPECT_EQ(found->getGraph(), copy.get());
      if (i > 0) {
        EXPECT_TRUE(found->getDependencies().contains(copy->findClone(survivors[i - 1])));
      }
    }
    EXPECT_TRUE(test::edgesConsistent(*copy));
    EXPECT_EQ(copy->findClone(nullptr), nullptr);
    // Compared by address only: a destroyed node is never read.
    for (const Node* gone : removed)
      EXPECT_EQ(copy->findClone(gone), nullptr);

    // Destroying one copy drops only its own mapping. Its neighbour in the chain is still found.
    copy->destroyNode(copy->findClone(survivors[1]));
    EXPECT_EQ(copy->findClone(survivors[1]), nullptr);
    EXPECT_NE(copy->findClone(survivors[2]), nullptr);
  }
}

// More nodes than a graph keeps in place and more neighbours than a node
// does: ids, edges and unlinking still hold in the copy.
TEST(TemplateGraphClone, WideGraphsKeepEveryEdgeAndTheirIdOrder) {
  // Producers take ids 0..39, the hub 40 and the consumers 41..80. That gives 81 nodes, and the
  // copy must sort them to ids 0..80 with no gaps.
  constexpr std::size_t width = 40;
  Graph graph;
  std::vector<Node*> producers;
  for (std::size_t i = 0; i < width; ++i)
    producers.push_back(addEmpty(graph));
  Node* hub = addEmpty(graph);
  for (Node* producer : producers)
    Node::addDependency(*hub, *producer);
  for (std::size_t i = 0; i < width; ++i)
    addEmpty(graph, {hub});

  auto copy = Graph::clone(graph);
  SortedNodes sorted = copy->sortedNodes();
  ASSERT_EQ(sorted.size(), 2 * width + 1);
  for (std::size_t i = 0; i < sorted.size(); ++i)
    EXPECT_EQ(sorted[i]->getLocalId(), i);
  Node* hubCopy = copy->findClone(hub);
  ASSERT_NE(hubCopy, nullptr);
  EXPECT_EQ(hubCopy->getDependencies().size(), width);
  EXPECT_EQ(hubCopy->getDependents().size(), width);
  for (Node* producer : producers)
    EXPECT_TRUE(hubCopy->getDependencies().contains(copy->findClone(producer)));
  EXPECT_TRUE(test::edgesConsistent(*copy));

  // With the hub's copy gone, all 80 remaining copies must be left with no edges at all.
  copy->destroyNode(hubCopy);
  for (Node* node : copy->getNodes())
    EXPECT_TRUE(node->getDependencies().empty() && node->getDependents().empty());
  EXPECT_EQ(hub->getDependencies().size(), width) << "the source keeps its edges";
}

// The order a clone hands out is the copy's own lowering order; a graph
// with child-graph nodes gets none (its bakes order a flattened copy).
TEST(TemplateGraphClone, TheOrderTakenByTheCycleCheckIsTheCopysOrder) {
  Graph graph;
  // buildGraph makes six nodes and links them by the listed index pairs. Node 4 is then destroyed,
  // leaving a gap in the ids and dropping its edges.
  std::vector<Node*> n = test::buildGraph(graph, 6, {{0, 2}, {1, 2}, {2, 3}, {4, 5}, {1, 5}});
  graph.destroyNode(n[4]);
  NodeOrder order;
  auto copy = Graph::clone(graph, &order);
  NodeOrder expected = copy->lowerOrder();
  EXPECT_EQ(std::vector<const Node*>(order.begin(), order.end()),
            std::vector<const Node*>(expected.begin(), expected.end()));
  for (const Node* node : order)
    EXPECT_EQ(node->getGraph(), copy.get());

  // Once the source holds a child-graph node, the clone leaves order empty. It still copies every
  // node, including the new one.
  addSubgraph(graph, std::make_unique<Graph>(), {n[3]});
  auto withChild = Graph::clone(graph, &order);
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(withChild->size(), graph.size());
}

// The destroyed node used id 0. Its copy's next id stays 1, so the id is not handed out again.
TEST(TemplateGraphClone, EmptyGraphKeepsItsNextLocalId) {
  Graph graph;
  graph.destroyNode(addEmpty(graph));
  auto copy = Graph::clone(graph);
  EXPECT_EQ(copy->size(), 0u);
  EXPECT_EQ(copy->getNextLocalId(), 1u);
  EXPECT_NE(copy->getId(), graph.getId());
}

// probe and after are built around the failing clone. Consecutive ids show the clone made no graph
// at all, not even a partial one.
TEST(TemplateGraphClone, ACycleFailsBeforeAnythingIsMade) {
  Graph graph;
  test::buildGraph(graph, 2, {{0, 1}, {1, 0}});
  Graph probe;
  auto [code, message] = errorOf([&] { Graph::clone(graph); });
  EXPECT_EQ(code, cudaErrorInvalidValue);
  EXPECT_EQ(message, cycleMessage);
  Graph after;
  EXPECT_EQ(after.getId(), probe.getId() + 1) << "no graph was made";
  // result starts at 7 so the test can see checkAcyclic write it. It reads 2 after the two-node
  // cycle and 0 for an empty graph.
  std::uint32_t result = 7;
  EXPECT_EQ(errorOf([&] { graph.checkAcyclic(&result); }).second, cycleMessage);
  EXPECT_EQ(result, 2u);
  Graph fine;
  fine.checkAcyclic(&result);
  EXPECT_EQ(result, 0u);
}

// The child graph is deep-copied. The copy's child is a new graph with both nodes and its edge,
// and typeName cites that new graph's id.
TEST(TemplateGraphClone, ChildGraphsAreDeepCopies) {
  Graph graph;
  auto child = std::make_unique<Graph>();
  Node* x = addEmpty(*child);
  addEmpty(*child, {x});
  Graph* original = child.get();
  SubgraphNode* node = addSubgraph(graph, std::move(child));
  auto copy = Graph::clone(graph);
  auto* nodeCopy = static_cast<SubgraphNode*>(copy->findClone(node));
  ASSERT_NE(nodeCopy->getChild(), nullptr);
  EXPECT_NE(nodeCopy->getChild(), original);
  EXPECT_EQ(nodeCopy->getChild()->size(), 2u);
  EXPECT_TRUE(test::edgesConsistent(*nodeCopy->getChild()));
  EXPECT_EQ(nodeCopy->typeName(), "SUBGRAPH: " + std::to_string(nodeCopy->getChild()->getId()));
}

// After flattening, d, x, z and e remain. Both child-graph nodes disappear. x takes p's dependency
// on d, z takes x through the inner node, and e depends only on z, p's one exit.
TEST(TemplateGraphFlatten, ChildGraphsAreInlinedAtEveryDepth) {
  // D -> P -> E, P holding X -> Y where Y is itself a child-graph node of Z.
  Graph graph;
  Node* d = addEmpty(graph);
  auto inner = std::make_unique<Graph>();
  Node* z = addEmpty(*inner);
  auto child = std::make_unique<Graph>();
  Node* x = addEmpty(*child);
  addSubgraph(*child, std::move(inner), {x});
  SubgraphNode* p = addSubgraph(graph, std::move(child), {d});
  Node* e = addEmpty(graph, {p});

  graph.flatten();
  ASSERT_EQ(graph.size(), 4u);
  EXPECT_FALSE(graph.contains(p));
  EXPECT_TRUE(graph.contains(x));
  EXPECT_TRUE(graph.contains(z));
  EXPECT_TRUE(x->getDependencies().contains(d));
  EXPECT_TRUE(z->getDependencies().contains(x));
  EXPECT_TRUE(e->getDependencies().contains(z));
  EXPECT_EQ(e->getDependencies().size(), 1u);
  EXPECT_EQ(z->getGraph(), &graph);
  EXPECT_TRUE(test::edgesConsistent(graph));
}

// An empty child has no nodes to carry its edges. Flattening must link e straight to d so that the
// ordering survives.
TEST(TemplateGraphFlatten, AnEmptyChildKeepsTheOrderingItStoodFor) {
  Graph graph;
  Node* d = addEmpty(graph);
  SubgraphNode* p = addSubgraph(graph, std::make_unique<Graph>(), {d});
  Node* e = addEmpty(graph, {p});
  graph.flatten();
  EXPECT_EQ(graph.size(), 2u);
  EXPECT_TRUE(e->getDependencies().contains(d));
  EXPECT_TRUE(test::edgesConsistent(graph));
}

// Far longer and deeper than a walk with one call frame per node could go.
TEST(TemplateGraphScale, LongChainsAndDeepNestingNeedNoCallStack) {
  // A chain of 100000 nodes has to pass the cycle check, cloning and flattening.
  constexpr std::size_t length = 100000;
  Graph graph;
  Node* previous = addEmpty(graph);
  for (std::size_t i = 1; i < length; ++i)
    previous = addEmpty(graph, {previous});
  graph.checkAcyclic();
  auto copy = Graph::clone(graph);
  EXPECT_EQ(copy->size(), length);
  copy->flatten();

  // Each of 20000 levels wraps the previous graph in one child-graph node, with a single empty
  // node at the bottom. Cloning and flattening must reach down to it.
  constexpr std::size_t depth = 20000;
  auto nested = std::make_unique<Graph>();
  addEmpty(*nested);
  for (std::size_t i = 0; i < depth; ++i) {
    auto outer = std::make_unique<Graph>();
    addSubgraph(*outer, std::move(nested));
    nested = std::move(outer);
  }
  auto nestedCopy = Graph::clone(*nested);
  nestedCopy->flatten();
  EXPECT_EQ(nestedCopy->size(), 1u);
  EXPECT_EQ((*nestedCopy->getNodes().begin())->getType(), NodeType::empty);
}

} // namespace
} // namespace quorvane::Template
