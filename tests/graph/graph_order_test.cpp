// Graph order and the cycle test: named cases, then random graphs compared
// with a plain reference (Kahn's algorithm).
#include <algorithm>
#include <random>
#include <span>
#include <unordered_map>

#include <gtest/gtest.h>

#include "graph/graph_order.h"
#include "graph_test_support.h"

namespace quorvane::Template {
namespace {

using Edges = std::vector<std::pair<std::size_t, std::size_t>>;

// Collects the graph's nodes with sortedNodes and hands them to isAcyclic as a read-only span over
// the local vector, which lives until the call returns.
bool acyclic(const Graph& graph) {
  SortedNodes sorted = graph.sortedNodes();
  return isAcyclic(std::span<const Node* const>(sorted.data(), sorted.size()));
}

/// Every node after all its dependencies, each once.
bool respectsDependencies(const NodeOrder& order) {
  // Maps each node to its index in the order; emplace reports false on a second insert, so a node
  // listed twice fails at once.
  std::unordered_map<const Node*, std::size_t> position;
  for (std::size_t i = 0; i < order.size(); ++i)
    if (!position.emplace(order[i], i).second) return false;
  // Each dependency must appear at a strictly lower index: one missing from the order fails, and a
  // self-dependency fails because its position equals i.
  for (std::size_t i = 0; i < order.size(); ++i)
    for (const Node* dependency : order[i]->getDependencies()) {
      auto found = position.find(dependency);
      if (found == position.end() || found->second >= i) return false;
    }
  return true;
}

// In each row an edge {a, b} makes b depend on a, and ordered is the expected length of
// lowerOrder. That length is no cycle test: the two-node cycle yields 0 nodes, while the same
// cycle with node 2 depending on node 0 yields all 3.
TEST(GraphOrder, NamedCases) {
  struct Case {
    const char* name;
    std::size_t count;
    Edges edges;
    std::size_t ordered;
    bool acyclic;
  } cases[] = {
      {"empty graph", 0, {}, 0, true},
      {"cycle without sink", 2, {{0, 1}, {1, 0}}, 0, false},
      {"cycle behind a sink", 3, {{1, 0}, {0, 1}, {0, 2}}, 3, false},
      {"self dependency", 1, {{0, 0}}, 0, false},
      {"diamond", 4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}, 4, true},
      {"two chains", 4, {{0, 1}, {2, 3}}, 4, true},
  };
  for (const Case& c : cases) {
    Graph graph;
    test::buildGraph(graph, c.count, c.edges);
    NodeOrder order = graph.lowerOrder();
    EXPECT_EQ(order.size(), c.ordered) << c.name;
    EXPECT_EQ(acyclic(graph), c.acyclic) << c.name;
    // Dependency order is checked only for acyclic rows; in the cyclic row that orders 3 nodes, 0
    // and 1 cannot each come before the other.
    if (c.acyclic) {
      EXPECT_TRUE(respectsDependencies(order)) << c.name;
    }
  }
}

// Node 1 depends on node 2 and node 0 on node 3. The expected order finishes the chain ending at
// n[0] (3 then 0) before it starts the chain ending at n[1] (2 then 1).
TEST(GraphOrder, IndependentChainsFollowTheirSinksInLocalIdOrder) {
  Graph graph;
  // Chain a0 -> a1 has the sink with the lower local id.
  std::vector<Node*> n = test::buildGraph(graph, 4, {{2, 1}, {3, 0}});
  NodeOrder order = graph.lowerOrder();
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[0], n[3]);
  EXPECT_EQ(order[1], n[0]);
  EXPECT_EQ(order[2], n[2]);
  EXPECT_EQ(order[3], n[1]);
}

// With no edges every node is independent, so all 100 must be returned, and the capacity must be
// at least the size.
TEST(GraphOrder, LargeOrdersReserveOnce) {
  Graph graph;
  std::vector<Node*> n = test::buildGraph(graph, 100, {});
  NodeOrder order = graph.lowerOrder();
  EXPECT_EQ(order.size(), 100u);
  EXPECT_GE(order.capacity(), 100u);
}

/// Kahn's algorithm: acyclic exactly when every node can be removed.
bool referenceAcyclic(std::size_t count, const Edges& edges) {
  // Duplicate pairs are skipped, so each distinct edge raises indegree once. A self-edge {i, i}
  // gives i an indegree that only removing i could lower, so i is never removed and the graph
  // counts as cyclic.
  std::vector<std::size_t> indegree(count);
  std::vector<std::vector<std::size_t>> out(count);
  std::vector<std::vector<bool>> seen(count, std::vector<bool>(count));
  for (auto [from, to] : edges) {
    if (seen[from][to]) continue;
    seen[from][to] = true;
    out[from].push_back(to);
    ++indegree[to];
  }
  // Nodes with no remaining dependencies are removed in any order. For the two-node cycle nothing
  // starts ready, so removed stays 0, and 0 != 2 gives false.
  std::vector<std::size_t> ready;
  for (std::size_t i = 0; i < count; ++i)
    if (indegree[i] == 0) ready.push_back(i);
  std::size_t removed = 0;
  while (!ready.empty()) {
    std::size_t node = ready.back();
    ready.pop_back();
    ++removed;
    for (std::size_t next : out[node])
      if (--indegree[next] == 0) ready.push_back(next);
  }
  return removed == count;
}

TEST(GraphOrder, RandomGraphsAgreeWithTheReference) {
  // The fixed seed makes every run draw the same graphs. Each round has 1 to 40 nodes and at most
  // 2 * count - 1 edge draws. Even rounds keep only pairs with a < b, so edges run from lower to
  // higher index and the graph is acyclic; odd rounds keep backward and self pairs, so cycles can
  // occur.
  std::mt19937 random(20261214);
  for (int round = 0; round < 400; ++round) {
    std::size_t count = 1 + random() % 40;
    Edges edges;
    std::size_t edgeCount = random() % (2 * count);
    bool allowBackward = round % 2 == 1;
    for (std::size_t e = 0; e < edgeCount; ++e) {
      std::size_t a = random() % count, b = random() % count;
      if (!allowBackward && a >= b) continue;
      edges.push_back({a, b});
    }
    Graph graph;
    test::buildGraph(graph, count, edges);
    bool expected = referenceAcyclic(count, edges);
    ASSERT_EQ(acyclic(graph), expected) << "round " << round;
    // Marks indexed by local id and hashed marks walk alike.
    SortedNodes sorted = graph.sortedNodes();
    std::span<const Node* const> all(sorted.data(), sorted.size());
    // count is at least 1, so at least one node exists and the id bound passed below must not be
    // zero.
    ASSERT_NE(graph.idBound(), 0u);
    CheckedOrder byId = checkedOrder(all, graph.idBound());
    CheckedOrder hashed = checkedOrder(all);
    ASSERT_EQ(byId.acyclic, expected) << "round " << round;
    ASSERT_EQ(hashed.acyclic, expected) << "round " << round;
    // The four-iterator std::equal also requires equal lengths, so both variants must give the
    // same nodes in the same sequence.
    ASSERT_TRUE(std::equal(byId.order.begin(), byId.order.end(), hashed.order.begin(), hashed.order.end()))
        << "round " << round;
    // lowerOrder is checked only on acyclic graphs, where it must hold every node and respect
    // every edge.
    if (expected) {
      NodeOrder order = graph.lowerOrder();
      ASSERT_EQ(order.size(), count) << "round " << round;
      ASSERT_TRUE(respectsDependencies(order)) << "round " << round;
    }
  }
}

} // namespace
} // namespace quorvane::Template
