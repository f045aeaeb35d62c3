// The argument and state checks of the graph, edge, executable-graph and
// user-object entry points: code and text, and that a refused call changes
// nothing.
#include <cuda.h>
#include <cuda_runtime_api.h>

#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graph_api_support.h"
#include "scratch_folder.h"

// Declared here with C linkage so a row can call the per-thread-stream form directly.
extern "C" cudaError_t cudaGraphInstantiateWithParams_ptsz(cudaGraphExec_t* exec, cudaGraph_t graph,
                                                           cudaGraphInstantiateParams* params);

namespace quorvane::Template::test {
namespace {

/// Graphs the rows use, made once: `graph` holds a -> b and a -> d, `other`
/// holds c,
/// `cyclic` holds x <-> y.
struct Objects {
  CUgraph graph = nullptr;
  CUgraph other = nullptr;
  CUgraph cyclic = nullptr;
  // Made by graphWithMemoryNode: one allocation node whose graph no row may clone, restructure or
  // embed.
  CUgraph memory = nullptr;
  /// Holds `child`, a child-graph node of `graph`.
  CUgraph parent = nullptr;
  // A child-graph node in `parent`, built from `graph`.
  CUgraphNode child = nullptr;
  // `a`, `b` and `c` point into the shared graphs; rows turn them into handles through h or
  // handles.
  Node* a = nullptr;
  Node* b = nullptr;
  Node* c = nullptr;
  Objects() {
    // Called first so the runtime is set up before any graph is made.
    cudaFree(nullptr);
    cuGraphCreate(&graph, 0);
    cuGraphCreate(&other, 0);
    cuGraphCreate(&cyclic, 0);
    a = addEmpty(*graphOf(graph));
    b = addEmpty(*graphOf(graph), {a});
    // A third node, `d`, also depends on `a`. This leaves `a` with two dependents and no
    // dependencies, and `b` with one dependency, which is the state each row is checked against
    // afterwards.
    addEmpty(*graphOf(graph), {a});
    c = addEmpty(*graphOf(other));
    buildGraph(*graphOf(cyclic), 2, {{0, 1}, {1, 0}});
    memory = graphWithMemoryNode();
    cuGraphCreate(&parent, 0);
    cuGraphAddChildGraphNode(&child, parent, nullptr, 0, graph);
  }
  // The memory graph holds a single node, so the first in its set is the allocation.
  CUgraphNode memoryNode() const { return (*graphOf(memory)->getNodes().begin())->handle(); }
};

// A function-local static, built on the first call and shared by every row. Rows must leave it as
// it was, since later rows reuse it.
Objects& objects() {
  static Objects made;
  return made;
}

// Null maps to a null handle, so rows can pass null entries.
CUgraphNode h(Node* node) { return node ? node->handle() : nullptr; }

// Builds parallel handle arrays and passes `from`'s length as the pair count, so both lists must
// be the same length. Rows put a valid pair before the bad one, such as {b, a} and {a, a}. Pair 0
// would make `a` depend on `b`, so the check that `a` still has no dependencies shows a refused
// call added nothing.
int addPairs(std::initializer_list<Node*> from, std::initializer_list<Node*> to, CUgraph graph = nullptr) {
  auto f = handles(from);
  auto t = handles(to);
  return cuGraphAddDependencies(graph ? graph : objects().graph, f.data(), t.data(), f.size());
}

// In the RemoveAbsent row, pair 0 (a -> b) exists and pair 1 (b -> a) does not. The whole call is
// refused, and `b` keeps its one dependency.
int removePairs(std::initializer_list<Node*> from, std::initializer_list<Node*> to, CUgraph graph = nullptr) {
  auto f = handles(from);
  auto t = handles(to);
  return cudaGraphRemoveDependencies(graph ? graph : objects().graph, f.data(), t.data(), f.size());
}

// Both cloning and instantiating a cyclic graph report this same text.
constexpr const char* cycleMessage = "graph cannot be instantiated because it contains a dependency cycle. Tip: "
                                     "cudaGraphDebugDotPrint() can be used visualise the graph for debugging.";

/// A file in a folder that does not exist, for the program's whole run.
const std::string& missingDotFile() {
  // Both statics live for the whole run, so the path stays valid while its folder stays missing.
  static const quorvane::test::ScratchFolder scratch;
  static const std::string path = scratch.missing("g.dot");
  return path;
}

// `code` is compared as an int so driver and runtime results share one column. Here 1 is the
// invalid-value code of both APIs and 304 is the runtime's operating-system error. `message` need
// only appear within the logged text.
struct ErrorCase {
  const char* name;
  std::function<int()> call;
  int code;
  std::string message;
};

const ErrorCase errorCases[] = {
    // Graphs.
    {"CreateNullOutput", [] { return int(cuGraphCreate(nullptr, 0)); }, 1, "`pGraph` is null"},
    {"CreateFlags",
     [] {
       cudaGraph_t graph;
       return int(cudaGraphCreate(&graph, 1));
     },
     1, "flags != 0"},
    {"CloneNullOutput", [] { return int(cudaGraphClone(nullptr, objects().graph)); }, 1, "`pGraphClone` is null"},
    {"CloneNullSource",
     [] {
       CUgraph clone;
       return int(cuGraphClone(&clone, nullptr));
     },
     1, "`cudaOriginalGraph` is null"},
    {"CloneMemoryNodes",
     [] {
       CUgraph clone;
       // Cloning is refused for a graph with memory nodes.
       return int(cuGraphClone(&clone, objects().memory));
     },
     1, "Cannot clone a graph with memory nodes"},
    {"CloneCycle",
     [] {
       CUgraph clone;
       return int(cuGraphClone(&clone, objects().cyclic));
     },
     1, cycleMessage},
    {"FindInCloneNullOutput", [] { return int(cuGraphNodeFindInClone(nullptr, h(objects().a), objects().graph)); },
     1, "`pNode` is null"},
    {"FindInCloneNotAClone",
     [] {
       CUgraphNode node;
       // `other` was never cloned from `graph`, so `a` has no copy in it.
       return int(cudaGraphNodeFindInClone(&node, h(objects().a), objects().other));
     },
     1, "node not found in clone"},
    {"GetIdNullGraph",
     [] {
       unsigned id;
       return int(cuGraphGetId(nullptr, &id));
     },
     1, "`graph` is null"},
    {"GetIdNullId", [] { return int(cudaGraphGetId(objects().graph, nullptr)); }, 1, "`id` is null"},
    {"DotNullPath", [] { return int(cudaGraphDebugDotPrint(objects().graph, nullptr, 0)); }, 1, "`path` is null"},
    {"DotNullGraph", [] { return int(cuGraphDebugDotPrint(nullptr, "/tmp/x.dot", 0)); }, 1, "`graph` is null"},
    {"DotMissingDirectory", [] { return int(cuGraphDebugDotPrint(objects().graph, missingDotFile().c_str(), 0)); },
     304, "failed to open path: " + missingDotFile()},
    // Node queries and destruction.
    {"DestroyNodeNull", [] { return int(cudaGraphDestroyNode(nullptr)); }, 1, "`n` is null"},
    {"DestroyNodeOfMemoryGraph", [] { return int(cuGraphDestroyNode(objects().memoryNode())); }, 1,
     "Cannot destroy a node from graph with memory nodes."},
    {"TypeNullNode",
     [] {
       CUgraphNodeType type;
       return int(cuGraphNodeGetType(nullptr, &type));
     },
     1, "`node` is null"},
    {"TypeNullType", [] { return int(cudaGraphNodeGetType(h(objects().a), nullptr)); }, 1, "`type` is null"},
    {"LocalIdNullNode",
     [] {
       unsigned id;
       return int(cudaGraphNodeGetLocalId(nullptr, &id));
     },
     1, "`node` is null"},
    {"FindInCloneNullClone",
     [] {
       CUgraphNode node;
       return int(cuGraphNodeFindInClone(&node, h(objects().a), nullptr));
     },
     1, "`clonedGraph` is null"},
    {"LocalIdNullId", [] { return int(cuGraphNodeGetLocalId(h(objects().a), nullptr)); }, 1, "`id` is null"},
    {"ToolsIdNullId", [] { return int(cudaGraphNodeGetToolsId(h(objects().a), nullptr)); }, 1, "`id` is null"},
    // Listings.
    {"NodesNullGraph",
     [] {
       size_t count = 0;
       return int(cuGraphGetNodes(nullptr, nullptr, &count));
     },
     1, "`graph` is null"},
    {"NodesNullCount", [] { return int(cudaGraphGetNodes(objects().graph, nullptr, nullptr)); }, 1,
     "`numNodes` is null"},
    {"NodesTooSmall",
     [] {
       CUgraphNode nodes[1];
       size_t count = 1;
       // The capacity is 1, but `graph` holds three nodes: a, b and d.
       return int(cuGraphGetNodes(objects().graph, nodes, &count));
     },
     1, "Not enough space in output buffer!"},
    {"RootsNullCount", [] { return int(cuGraphGetRootNodes(objects().graph, nullptr, nullptr)); }, 1,
     "`pNumRootNodes` is null"},
    {"EdgesNullCount", [] { return int(cudaGraphGetEdges(objects().graph, nullptr, nullptr, nullptr)); }, 1,
     "`numEdges` is null"},
    // The plain edge listing forwards to its _v2 form, which reports.
    {"EdgesForwarderReportsAsV2", [] { return int(cuGraphGetEdges(objects().graph, nullptr, nullptr, nullptr)); },
     1, "cuGraphGetEdges_v2: `numEdges` is null"},
    {"RootsNullGraph",
     [] {
       size_t count = 0;
       return int(cudaGraphGetRootNodes(nullptr, nullptr, &count));
     },
     1, "`graph` is null"},
    {"EdgesNullGraph",
     [] {
       size_t count = 0;
       return int(cuGraphGetEdges_v2(nullptr, nullptr, nullptr, nullptr, &count));
     },
     1, "`graph` is null"},
    {"DependenciesNullNode",
     [] {
       size_t count = 0;
       return int(cuGraphNodeGetDependencies(nullptr, nullptr, &count));
     },
     1, "`node` is null"},
    {"DependentsNullCount",
     [] { return int(cudaGraphNodeGetDependentNodes_v2(h(objects().a), nullptr, nullptr, nullptr)); }, 1,
     "`pNumDeps` is null"},
    {"DependentsTooSmall",
     [] {
       CUgraphNode nodes[1];
       size_t count = 1;
       // `a` has two dependents, so a capacity of 1 is too small.
       return int(cuGraphNodeGetDependentNodes(h(objects().a), nodes, &count));
     },
     1, "Not enough space in output buffer!"},
    // Adding dependencies: every pair is checked in order, by index.
    {"AddNullGraph", [] { return int(cudaGraphAddDependencies(nullptr, nullptr, nullptr, 0)); }, 1,
     "`graph` is null"},
    {"AddNullFrom",
     [] {
       CUgraphNode to = h(objects().b);
       // A pair count of 1 makes the null `from` array an error; with a count of 0 nothing is
       // checked.
       return int(cuGraphAddDependencies(objects().graph, nullptr, &to, 1));
     },
     1, "`from` is null"},
    {"AddNullTo",
     [] {
       CUgraphNode from = h(objects().a);
       return int(cuGraphAddDependencies_v2(objects().graph, &from, nullptr, nullptr, 1));
     },
     1, "`to` is null"},
    {"AddNullFromElement", [] { return addPairs({objects().b, nullptr}, {objects().a, objects().b}); }, 1,
     "from[1] is nullptr"},
    {"AddNullToElement", [] { return addPairs({objects().b}, {nullptr}); }, 1, "to[0] is nullptr"},
    {"AddSelfEdge", [] { return addPairs({objects().b, objects().a}, {objects().a, objects().a}); }, 1,
     "from[1] == to[1]"},
    {"AddFromOtherGraph", [] { return addPairs({objects().c}, {objects().a}); }, 1,
     "from[0] is not a member of `graph`"},
    {"AddToOtherGraph", [] { return addPairs({objects().a}, {objects().c}); }, 1,
     "to[0] is not a member of `graph`"},
    {"AddExisting", [] { return addPairs({objects().b, objects().a}, {objects().a, objects().b}); }, 1,
     "dependency from[1] already exists"},
    // Removing dependencies.
    {"RemoveNullGraph",
     [] {
       CUgraphNode node = h(objects().a);
       return int(cuGraphRemoveDependencies(nullptr, &node, &node, 1));
     },
     1, "`graph` is null"},
    {"RemoveFromMemoryGraph",
     [] {
       CUgraphNode node = objects().memoryNode();
       // Removing an edge is refused on a memory graph, although adding one succeeds in
       // MemoryGraphsAcceptNewEdges.
       return int(cudaGraphRemoveDependencies_v2(objects().memory, &node, &node, nullptr, 1));
     },
     1, "Cannot change the topology of a graph with memory nodes."},
    {"RemoveNullFrom",
     [] {
       CUgraphNode to = h(objects().b);
       return int(cuGraphRemoveDependencies(objects().graph, nullptr, &to, 1));
     },
     1, "`from` is null"},
    {"RemoveNullTo",
     [] {
       CUgraphNode from = h(objects().a);
       return int(cudaGraphRemoveDependencies(objects().graph, &from, nullptr, 1));
     },
     1, "`to` is null"},
    {"RemoveNullFromElement", [] { return removePairs({nullptr}, {objects().b}); }, 1, "from has nullptr element"},
    {"RemoveNullToElement", [] { return removePairs({objects().a}, {nullptr}); }, 1, "to has nullptr element"},
    {"RemoveFromOtherGraph", [] { return removePairs({objects().c}, {objects().b}); }, 1,
     "from has node whose graph is not graph"},
    {"RemoveToOtherGraph", [] { return removePairs({objects().a}, {objects().c}); }, 1,
     "to has node whose graph is not graph"},
    {"RemoveAbsent", [] { return removePairs({objects().a, objects().b}, {objects().b, objects().a}); }, 1,
     "Removing non-existent dependency."},
    // Executable graphs.
    {"InstantiateNullOutput", [] { return int(cudaGraphInstantiate(nullptr, objects().graph, 0)); }, 1,
     "`pGraphExec` is null"},
    {"InstantiateNullGraph",
     [] {
       CUgraphExec exec;
       return int(cuGraphInstantiateWithFlags(&exec, nullptr, 0));
     },
     1, "`graph` is null"},
    {"InstantiateCycle",
     [] {
       cudaGraphExec_t exec;
       return int(cudaGraphInstantiateWithFlags(&exec, objects().cyclic, 0));
     },
     1, cycleMessage},
    {"InstantiateWithFlagsReportsAsInstantiate",
     [] { return int(cudaGraphInstantiateWithFlags(nullptr, objects().graph, 0)); }, 1,
     "cudaGraphInstantiate: `pGraphExec` is null"},
    {"InstantiateNullParams",
     [] {
       CUgraphExec exec;
       return int(cuGraphInstantiateWithParams(&exec, objects().graph, nullptr));
     },
     1, "`instantiateParams` is null"},
    {"InstantiatePerThreadNullParams",
     [] {
       cudaGraphExec_t exec;
       return int(cudaGraphInstantiateWithParams_ptsz(&exec, objects().graph, nullptr));
     },
     1, "`instantiateParams` is null"},
    {"FlagsNullExec",
     [] {
       unsigned long long flags;
       return int(cudaGraphExecGetFlags(nullptr, &flags));
     },
     1, "`graphExec` is null"},
    {"FlagsNullFlags",
     [] {
       CUgraphExec exec = nullptr;
       // A real executable graph gets the call past the null-exec check, so the null `flags` check
       // is the one that fires. It is destroyed afterwards, so no row leaves one behind.
       cuGraphInstantiateWithFlags(&exec, objects().graph, 0);
       int result = cuGraphExecGetFlags(exec, nullptr);
       cuGraphExecDestroy(exec);
       return result;
     },
     1, "`flags` is null"},
    {"UpdateNullExec", [] { return int(cuGraphExecUpdate_v2(nullptr, objects().graph, nullptr)); }, 1,
     "`ge` is null"},
    {"UpdateNullGraph",
     [] {
       cudaGraphExec_t exec = nullptr;
       // Instantiated for the same reason: a valid exec makes the null source graph the reported
       // fault.
       cudaGraphInstantiate(&exec, objects().graph, 0);
       int result = cudaGraphExecUpdate_v2(exec, nullptr, nullptr);
       cudaGraphExecDestroy(exec);
       return result;
     },
     1, "`g` is null"},
    {"LaunchNull", [] { return int(cuGraphLaunch(nullptr, nullptr)); }, 1, "`graphExec` is null"},
    // Child graphs take no memory nodes: two child-graph nodes made from one
    // graph placed their allocations at the same addresses.
    {"ChildGraphWithMemoryNodes",
     [] {
       cudaGraphNode_t node;
       return int(cudaGraphAddChildGraphNode(&node, objects().parent, nullptr, 0, objects().memory));
     },
     1, "A child graph cannot contain allocation or free nodes."},
    {"ChildGraphSetToOneWithMemoryNodes",
     [] {
       cudaGraphNodeParams params{};
       params.type = cudaGraphNodeTypeGraph;
       params.graph.graph = objects().memory;
       // Pointing the existing child node at the memory graph is refused. The check that the
       // embedded graph still has no memory nodes shows the node was left unchanged.
       return int(cudaGraphNodeSetParams(objects().child, &params));
     },
     1, "A child graph cannot contain allocation or free nodes."},
    {"ExecChildGraphSetToOneWithMemoryNodes",
     [] {
       cudaGraphExec_t exec = nullptr;
       cudaGraphInstantiate(&exec, objects().parent, 0);
       // The same rule holds when an instantiated parent's child node is given new parameters.
       int result = cudaGraphExecChildGraphNodeSetParams(exec, objects().child, objects().memory);
       cudaGraphExecDestroy(exec);
       return result;
     },
     1, "A child graph cannot contain allocation or free nodes."},
    {"MemoryNodeIntoAChildGraph",
     [] {
       cudaGraph_t embedded = nullptr;
       // Fetches the graph embedded in the child node and tries to add an allocation node to it
       // directly.
       cudaGraphChildGraphNodeGetGraph(objects().child, &embedded);
       cudaMemAllocNodeParams params{};
       params.poolProps.allocType = cudaMemAllocationTypePinned;
       params.poolProps.location.type = cudaMemLocationTypeDevice;
       params.bytesize = 4096;
       cudaGraphNode_t node;
       return int(cudaGraphAddMemAllocNode(&node, embedded, nullptr, 0, &params));
     },
     1, "Allocation and free nodes cannot be added to the graph of a child graph node."},
    {"ExecDestroyNull", [] { return int(cudaGraphExecDestroy(nullptr)); }, 1, "`ge` is null"},
    // User objects.
    {"UserObjectNullOutput", [] { return int(cuUserObjectCreate(nullptr, nullptr, nullptr, 1, 0)); }, 1,
     "`object_out` is null"},
    {"UserObjectZeroCount",
     [] {
       cudaUserObject_t object;
       // An initial reference count of 0 is refused.
       return int(cudaUserObjectCreate(&object, nullptr, nullptr, 0, 0));
     },
     1, "initial refcount was zero"},
    {"UserObjectReleaseNull", [] { return int(cuUserObjectRelease(nullptr, 1)); }, 1, "`object` is null"},
    {"GraphReleaseNullObject", [] { return int(cudaGraphReleaseUserObject(objects().graph, nullptr, 1)); }, 1,
     "`object` is null"},
    {"UserObjectRetainNull", [] { return int(cudaUserObjectRetain(nullptr, 1)); }, 1, "`object` is null"},
    {"GraphRetainNullGraph",
     [] {
       CUuserObject object;
       // A real object with count 1 leaves the null graph as the only fault. It is released
       // afterwards, so it leaves nothing behind.
       cuUserObjectCreate(&object, nullptr, nullptr, 1, 0);
       int result = cuGraphRetainUserObject(nullptr, object, 1, 0);
       cuUserObjectRelease(object, 1);
       return result;
     },
     1, "`graph` is null"},
};

class GraphEntryPointErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(GraphEntryPointErrors, CodeAndText) {
  const ErrorCase& row = GetParam();
  // Building the shared objects first puts anything their construction logs before the saved
  // position, so only this row's call is matched.
  objects();
  std::uint32_t position = logPosition();
  EXPECT_EQ(row.call(), row.code);
  EXPECT_THAT(loggedSince(position), ::testing::HasSubstr(row.message));
  // The fixture graph keeps its two edges whatever a row tried.
  EXPECT_EQ(objects().a->getDependents().size(), 2u);
  EXPECT_TRUE(objects().a->getDependencies().empty());
  EXPECT_EQ(objects().b->getDependencies().size(), 1u);
  EXPECT_TRUE(edgesConsistent(*graphOf(objects().graph)));
  cudaGraph_t embedded = nullptr;
  ASSERT_EQ(cudaGraphChildGraphNodeGetGraph(objects().child, &embedded), cudaSuccess);
  // No refused child-graph row has left memory nodes in the graph embedded in `child`.
  EXPECT_FALSE(graphOf(embedded)->hasMemoryNodes());
}

// Each row's name becomes its test suffix, so names must be unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(Graphs, GraphEntryPointErrors, ::testing::ValuesIn(errorCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quorvane::Template::test
