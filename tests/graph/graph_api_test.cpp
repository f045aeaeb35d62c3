// The graph and edge entry points: cloning and lookup in a clone, the
// listings' count-then-fill contract, edges with edge data, and edits that
// change all or nothing.
#include <cuda.h>
#include <cuda_runtime_api.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "graph_api_support.h"

namespace quorvane::Template::test {
namespace {

bool zero(const CUgraphEdgeData& data) {
  static const CUgraphEdgeData empty{};
  // True only when every byte matches a value-initialized record.
  return std::memcmp(&data, &empty, sizeof data) == 0;
}

/// A garbage edge-data record, so that clearing it shows.
CUgraphEdgeData marked() {
  CUgraphEdgeData data;
  // Every byte is set to a nonzero pattern, so any entry the API clears stands out from one it
  // left alone.
  std::memset(&data, 0xAB, sizeof data);
  return data;
}

class GraphApi : public ::testing::Test {
protected:
  void SetUp() override {
    // Sets up the runtime first, then gives each test a fresh graph.
    ASSERT_EQ(cudaFree(nullptr), cudaSuccess);
    ASSERT_EQ(cuGraphCreate(&handle, 0), CUDA_SUCCESS);
  }
  // Tests that destroy the graph themselves set `handle` to null, and destroying a null graph
  // succeeds.
  void TearDown() override { cuGraphDestroy(handle); }
  Graph& graph() { return *graphOf(handle); }

  CUgraph handle = nullptr;
};

TEST_F(GraphApi, CloneMapsEveryNodeAndKeepsStructure) {
  // 0 -> 2, 1 -> 2, 2 -> 3: the clone must mirror each edge on its copies.
  std::vector<Node*> nodes = buildGraph(graph(), 4, {{0, 2}, {1, 2}, {2, 3}});
  CUgraph clone = nullptr;
  ASSERT_EQ(cudaGraphClone(&clone, handle), cudaSuccess);
  unsigned sourceId = 0, cloneId = 0;
  ASSERT_EQ(cuGraphGetId(handle, &sourceId), CUDA_SUCCESS);
  ASSERT_EQ(cudaGraphGetId(clone, &cloneId), cudaSuccess);
  EXPECT_GT(cloneId, sourceId) << "a clone gets a fresh graph id";

  std::vector<Node*> copies;
  for (Node* node : nodes) {
    CUgraphNode copy = nullptr;
    ASSERT_EQ(cuGraphNodeFindInClone(&copy, node->handle(), clone), CUDA_SUCCESS);
    // The copy is a distinct node, but it keeps its source's local id.
    ASSERT_NE(copy, node->handle());
    EXPECT_TRUE(graphOf(clone)->contains(Node::fromHandle(copy)));
    unsigned sourceLocal = 0, copyLocal = 0;
    cuGraphNodeGetLocalId(node->handle(), &sourceLocal);
    cudaGraphNodeGetLocalId(copy, &copyLocal);
    EXPECT_EQ(copyLocal, sourceLocal);
    copies.push_back(Node::fromHandle(copy));
  }
  EXPECT_TRUE(copies[2]->getDependencies().contains(copies[0]));
  EXPECT_TRUE(copies[2]->getDependencies().contains(copies[1]));
  EXPECT_TRUE(copies[3]->getDependencies().contains(copies[2]));
  EXPECT_TRUE(edgesConsistent(*graphOf(clone)));

  // Nodes of the clone itself, and nodes added to the source afterwards,
  // have no copy.
  CUgraphNode found = nullptr;
  // A node of the clone is not a source node, so it has no copy in the clone.
  EXPECT_EQ(cudaGraphNodeFindInClone(&found, copies[0]->handle(), clone), cudaErrorInvalidValue);
  // A node added to the source after cloning has no copy either.
  EXPECT_EQ(cudaGraphNodeFindInClone(&found, addEmpty(graph())->handle(), clone), cudaErrorInvalidValue);

  // The clone outlives its source.
  ASSERT_EQ(cuGraphDestroy(handle), CUDA_SUCCESS);
  handle = nullptr;
  size_t count = 0;
  // The clone still lists its four nodes after its source is destroyed.
  ASSERT_EQ(cuGraphGetNodes(clone, nullptr, &count), CUDA_SUCCESS);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(cuGraphDestroy(clone), CUDA_SUCCESS);
  EXPECT_EQ(cudaGraphDestroy(nullptr), cudaSuccess);
}

TEST_F(GraphApi, NodeQueries) {
  Node* node = addEmpty(graph());
  // Starts as the kernel type, so a success that wrote nothing would fail the check.
  CUgraphNodeType type = CU_GRAPH_NODE_TYPE_KERNEL;
  ASSERT_EQ(cuGraphNodeGetType(node->handle(), &type), CUDA_SUCCESS);
  EXPECT_EQ(type, CU_GRAPH_NODE_TYPE_EMPTY);
  unsigned long long tools = 0;
  ASSERT_EQ(cudaGraphNodeGetToolsId(node->handle(), &tools), cudaSuccess);
  // The tools id is the node handle's address taken as an integer.
  EXPECT_EQ(tools, reinterpret_cast<std::uintptr_t>(node->handle()));
}

/// A node listing called with `capacity` and an output array of 4 entries
/// (or none): the result, the count after the call and the entries.
struct ListingCase {
  const char* name;
  bool roots;
  bool withArray;
  size_t capacity;
  CUresult result;
  size_t countAfter;
  size_t written;
};

class NodeListings : public GraphApi, public ::testing::WithParamInterface<ListingCase> {};

// Graph: 0 -> 2, 1 -> 2; three nodes, two roots.
TEST_P(NodeListings, CountThenFill) {
  const ListingCase& row = GetParam();
  std::vector<Node*> nodes = buildGraph(graph(), 3, {{0, 2}, {1, 2}});
  std::array<CUgraphNode, 4> out;
  // Every entry starts as a non-null dummy handle, so the nulling of entries past the count can be
  // seen.
  out.fill(reinterpret_cast<CUgraphNode>(std::uintptr_t{0x1}));
  // The count is in and out: it goes in as the capacity and comes back as the node count.
  size_t count = row.capacity;
  CUgraphNode* array = row.withArray ? out.data() : nullptr;
  CUresult result = row.roots ? cuGraphGetRootNodes(handle, array, &count) : cuGraphGetNodes(handle, array, &count);
  ASSERT_EQ(result, row.result);
  EXPECT_EQ(count, row.countAfter);
  if (!row.withArray || result != CUDA_SUCCESS) return;
  std::vector<CUgraphNode> listed(out.begin(), out.begin() + row.written);
  std::vector<CUgraphNode> expected = row.roots ? handles({nodes[0], nodes[1]}) : handles({nodes[0], nodes[1], nodes[2]});
  // The order of listed nodes is not checked, only that exactly the expected ones appear.
  EXPECT_TRUE(std::is_permutation(listed.begin(), listed.end(), expected.begin(), expected.end()));
  for (size_t i = row.written; i < row.capacity; ++i)
    EXPECT_EQ(out[i], nullptr) << "entry " << i << " past the count";
}

// A null array gives the count whatever the capacity (RootsCountOnly passes 7). With an array, a
// capacity below the count is refused and the count comes back unchanged (2 stays 2). This differs
// from the edge listing, which stores the true count first.
INSTANTIATE_TEST_SUITE_P(Graphs, NodeListings,
                         ::testing::Values(ListingCase{"CountOnly", false, false, 0, CUDA_SUCCESS, 3, 0},
                                           ListingCase{"Exact", false, true, 3, CUDA_SUCCESS, 3, 3},
                                           ListingCase{"TailIsNulled", false, true, 4, CUDA_SUCCESS, 3, 3},
                                           ListingCase{"TooSmallKeepsCount", false, true, 2,
                                                       CUDA_ERROR_INVALID_VALUE, 2, 0},
                                           ListingCase{"ZeroCapacity", false, true, 0, CUDA_ERROR_INVALID_VALUE,
                                                       0, 0},
                                           ListingCase{"RootsCountOnly", true, false, 7, CUDA_SUCCESS, 2, 0},
                                           ListingCase{"RootsTailIsNulled", true, true, 4, CUDA_SUCCESS, 2, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GraphApi, EdgesComeByTargetThenSourceWithClearedEdgeData) {
  // Added out of order: 3 -> 1, 0 -> 2, 0 -> 1.
  std::vector<Node*> nodes = buildGraph(graph(), 4, {{3, 1}, {0, 2}, {0, 1}});
  size_t count = 0;
  ASSERT_EQ(cudaGraphGetEdges(handle, nullptr, nullptr, &count), cudaSuccess);
  EXPECT_EQ(count, 3u) << "capacity 0 gives the count alone";

  // `from` starts filled with node 3's handle, so its entries past the count are seen to be set to
  // null.
  std::array<CUgraphNode, 5> from{}, to{};
  std::array<CUgraphEdgeData, 5> data;
  data.fill(marked());
  from.fill(nodes[3]->handle());
  count = from.size();
  ASSERT_EQ(cuGraphGetEdges_v2(handle, from.data(), to.data(), data.data(), &count), CUDA_SUCCESS);
  ASSERT_EQ(count, 3u);
  // Edges are ordered by target, then by source. With edges 3->1, 0->2 and 0->1, target 1 comes
  // first with sources 0 then 3, and then 0->2.
  EXPECT_EQ(std::vector<CUgraphNode>(from.begin(), from.begin() + 3), handles({nodes[0], nodes[3], nodes[0]}));
  EXPECT_EQ(std::vector<CUgraphNode>(to.begin(), to.begin() + 3), handles({nodes[1], nodes[1], nodes[2]}));
  EXPECT_EQ(from[3], nullptr);
  EXPECT_EQ(to[4], nullptr);
  // All five edge-data entries are cleared, not only the three that were written.
  EXPECT_TRUE(std::all_of(data.begin(), data.end(), zero)) << "every entry of the capacity is cleared";

  count = 2;
  EXPECT_EQ(cuGraphGetEdges(handle, from.data(), to.data(), &count), CUDA_ERROR_INVALID_VALUE);
  // Unlike the node listings, an edge listing that is too small still reports the true count of 3.
  EXPECT_EQ(count, 3u) << "the count is stored before the capacity is checked";
}

TEST_F(GraphApi, NeighbourListingsAreSortedByLocalId) {
  // Node 4 depends on 3, 0 and 2, added in that order; node 0 is depended
  // on by 4 and 1.
  std::vector<Node*> nodes = buildGraph(graph(), 5, {{3, 4}, {0, 4}, {2, 4}, {0, 1}});
  std::array<CUgraphNode, 4> out;
  std::array<CUgraphEdgeData, 4> data;
  data.fill(marked());
  size_t count = out.size();
  ASSERT_EQ(cudaGraphNodeGetDependencies_v2(nodes[4]->handle(), out.data(),
                                            reinterpret_cast<cudaGraphEdgeData*>(data.data()), &count),
            cudaSuccess);
  ASSERT_EQ(count, 3u);
  // Node 4's dependencies come back as 0, 2, 3 by local id, though they were added as 3, 0, 2.
  EXPECT_EQ(std::vector<CUgraphNode>(out.begin(), out.begin() + 3), handles({nodes[0], nodes[2], nodes[3]}));
  EXPECT_EQ(out[3], nullptr);
  EXPECT_TRUE(std::all_of(data.begin(), data.end(), zero));

  count = out.size();
  ASSERT_EQ(cuGraphNodeGetDependentNodes(nodes[0]->handle(), out.data(), &count), CUDA_SUCCESS);
  ASSERT_EQ(count, 2u);
  // Node 0's dependents come back as 1 then 4, though 4 was added first.
  EXPECT_EQ(std::vector<CUgraphNode>(out.begin(), out.begin() + 2), handles({nodes[1], nodes[4]}));

  // Capacity 0 asks for the count and leaves the edge data alone.
  data.fill(marked());
  count = 0;
  ASSERT_EQ(cuGraphNodeGetDependentNodes_v2(nodes[0]->handle(), out.data(), data.data(), &count), CUDA_SUCCESS);
  EXPECT_EQ(count, 2u);
  // A capacity of 0 writes only the count; the marked edge data is left untouched.
  EXPECT_FALSE(zero(data[0]));
}

TEST_F(GraphApi, AddingIsAllOrNothingAndIgnoresEdgeData) {
  std::vector<Node*> nodes = buildGraph(graph(), 3, {});
  // Pair 0 is fine, pair 1 an edge onto itself: nothing is added.
  auto from = handles({nodes[0], nodes[1]});
  auto to = handles({nodes[1], nodes[1]});
  EXPECT_EQ(cudaGraphAddDependencies(handle, from.data(), to.data(), 2), cudaErrorInvalidValue);
  // Pair 0 was valid, yet the self-edge in pair 1 makes the call add nothing.
  EXPECT_TRUE(nodes[1]->getDependencies().empty());

  EXPECT_EQ(cuGraphAddDependencies(handle, nullptr, nullptr, 0), CUDA_SUCCESS) << "no pairs: nothing is checked";

  // A pair given twice in one call is added once.
  std::array<CUgraphEdgeData, 3> data;
  data.fill(marked());
  from = handles({nodes[0], nodes[0], nodes[1]});
  to = handles({nodes[2], nodes[2], nodes[2]});
  ASSERT_EQ(cuGraphAddDependencies_v2(handle, from.data(), to.data(), data.data(), 3), CUDA_SUCCESS);
  // The pair 0 -> 2 given twice in one call becomes one edge, so node 2 has two dependencies, not
  // three.
  EXPECT_EQ(nodes[2]->getDependencies().size(), 2u);
  EXPECT_TRUE(edgesConsistent(graph()));

  CUgraphEdgeData readBack = marked();
  CUgraphNode dependency = nullptr;
  size_t count = 1;
  ASSERT_EQ(cuGraphNodeGetDependentNodes_v2(nodes[1]->handle(), &dependency, &readBack, &count), CUDA_SUCCESS);
  EXPECT_EQ(dependency, nodes[2]->handle());
  // The marked edge data passed on adding is not kept; reading the edge back gives zeroed data.
  EXPECT_TRUE(zero(readBack)) << "the graph keeps no edge data";
}

TEST_F(GraphApi, RemovingIsAllOrNothing) {
  std::vector<Node*> nodes = buildGraph(graph(), 3, {{0, 2}, {1, 2}});
  auto from = handles({nodes[0], nodes[2]});
  auto to = handles({nodes[2], nodes[1]});
  EXPECT_EQ(cuGraphRemoveDependencies(handle, from.data(), to.data(), 2), CUDA_ERROR_INVALID_VALUE);
  // Pair 1 (2 -> 1) does not exist, so the call is refused and pair 0's edge stays.
  EXPECT_EQ(nodes[2]->getDependencies().size(), 2u) << "the valid first pair stays";

  // With no pairs, not even the null graph is checked.
  EXPECT_EQ(cudaGraphRemoveDependencies(nullptr, nullptr, nullptr, 0), cudaSuccess);
  from = handles({nodes[0], nodes[1]});
  to = handles({nodes[2], nodes[2]});
  // Null edge data is accepted, and both edges into node 2 are removed.
  ASSERT_EQ(cudaGraphRemoveDependencies_v2(handle, from.data(), to.data(), nullptr, 2), cudaSuccess);
  EXPECT_TRUE(nodes[2]->getDependencies().empty());
  EXPECT_TRUE(nodes[0]->getDependents().empty());
  EXPECT_TRUE(edgesConsistent(graph()));
}

TEST_F(GraphApi, DestroyingANodeUnlinksItsNeighbours) {
  std::vector<Node*> nodes = buildGraph(graph(), 3, {{0, 1}, {1, 2}});
  ASSERT_EQ(cudaGraphDestroyNode(nodes[1]->handle()), cudaSuccess);
  size_t count = 0;
  ASSERT_EQ(cuGraphGetNodes(handle, nullptr, &count), CUDA_SUCCESS);
  EXPECT_EQ(count, 2u);
  // Destroying the middle node removes its edges on both sides, so no edge is left at all.
  EXPECT_TRUE(nodes[0]->getDependents().empty());
  EXPECT_TRUE(nodes[2]->getDependencies().empty());
  count = 0;
  ASSERT_EQ(cuGraphGetEdges(handle, nullptr, nullptr, &count), CUDA_SUCCESS);
  EXPECT_EQ(count, 0u);
}

TEST_F(GraphApi, MemoryGraphsAcceptNewEdges) {
  CUgraph memory = graphWithMemoryNode();
  Node* allocation = *graphOf(memory)->getNodes().begin();
  Node* after = addEmpty(*graphOf(memory));
  CUgraphNode from = allocation->handle(), to = after->handle();
  // Adding an edge to a graph with memory nodes succeeds, while removing one is refused.
  EXPECT_EQ(cuGraphAddDependencies(memory, &from, &to, 1), CUDA_SUCCESS);
  EXPECT_TRUE(after->getDependencies().contains(allocation));
  EXPECT_EQ(cuGraphDestroy(memory), CUDA_SUCCESS);
}

} // namespace
} // namespace quorvane::Template::test
