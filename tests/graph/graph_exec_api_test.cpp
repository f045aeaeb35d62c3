// Executable graphs through the entry points: flags, instantiation results,
// updates that are taken and refused, the per-thread forms, destruction
// after the last launch, and user objects held by graphs.
#include <cuda.h>
#include <cuda_runtime_api.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <quorvane/library_context.h>

#include "engine/stream.h"
#include "graph/executable_graph.h"
#include "graph_api_support.h"
#include "scratch_folder.h"

extern "C" cudaError_t cudaGraphInstantiateWithParams_ptsz(cudaGraphExec_t* exec, cudaGraph_t graph,
                                                           cudaGraphInstantiateParams* params);
extern "C" CUresult cuGraphInstantiateWithParams_ptds(CUgraphExec* exec, CUgraph graph,
                                                      CUDA_GRAPH_INSTANTIATE_PARAMS* params);
extern "C" cudaError_t cudaGraphLaunch_ptsz(cudaGraphExec_t exec, cudaStream_t stream);
extern "C" CUresult cuGraphUpload_ptds(CUgraphExec exec, CUstream stream);
// The plain update of the driver API before its result record; the header
// maps the name to the current form.
extern "C" CUresult plainExecUpdate(CUgraphExec exec, CUgraph graph, CUgraphNode* errorNode,
                                    CUgraphExecUpdateResult* result) __asm__("cuGraphExecUpdate");

namespace quorvane::Template::test {
namespace {

/// Opened by the test; a host node waits at it (never longer than a minute,
/// so a broken test fails instead of hanging).
struct Gate {
  std::atomic<bool> open{false};
  static void wait(void* data) {
    auto& gate = *static_cast<Gate*>(data);
    for (int i = 0; i < 60000 && !gate.open.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

/// Counts destroy callbacks of user objects.
struct Destroyed {
  std::atomic<int> calls{0};
  static void callback(void* data) { static_cast<Destroyed*>(data)->calls.fetch_add(1); }
  /// Deferred destruction runs on a host-queue thread shortly after the
  /// launch it waits for; bounded like the gate.
  bool becomes(int expected) {
    for (int i = 0; i < 60000 && calls.load() != expected; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return calls.load() == expected;
  }
};

class GraphExecApi : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
    ASSERT_EQ(cudaGraphCreate(&handle, 0), cudaSuccess);
  }
  void TearDown() override {
    cudaStreamSynchronize(stream);
    cudaGraphDestroy(handle);
    cudaStreamDestroy(stream);
    cudaGetLastError();
  }
  Graph& graph() { return *graphOf(handle); }
  /// Launches once and waits.
  void run(cudaGraphExec_t exec) {
    ASSERT_EQ(cudaGraphLaunch(exec, stream), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  }

  cudaStream_t stream = nullptr;
  CUgraph handle = nullptr;
};

struct FlagsCase {
  const char* name;
  unsigned long long given;
  std::optional<bool> nodePriority;
  unsigned long long stored;
};

class InstantiateFlags : public GraphExecApi, public ::testing::WithParamInterface<FlagsCase> {};

TEST_P(InstantiateFlags, StoredAsGivenWithThePriorityOverride) {
  const FlagsCase& row = GetParam();
  LibraryContext& context = *LibraryContext::get(false);
  std::optional<bool> saved = context.graphNodePriority;
  context.graphNodePriority = row.nodePriority;
  CUgraphExec exec = nullptr;
  CUresult result = cuGraphInstantiateWithFlags(&exec, handle, row.given);
  context.graphNodePriority = saved;
  ASSERT_EQ(result, CUDA_SUCCESS);
  cuuint64_t flags = ~0ull;
  ASSERT_EQ(cuGraphExecGetFlags(exec, &flags), CUDA_SUCCESS);
  EXPECT_EQ(flags, row.stored);
  unsigned long long runtimeFlags = 0;
  ASSERT_EQ(cudaGraphExecGetFlags(exec, &runtimeFlags), cudaSuccess);
  EXPECT_EQ(runtimeFlags, row.stored);
  EXPECT_EQ(cuGraphExecDestroy(exec), CUDA_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Graphs, InstantiateFlags,
    ::testing::Values(FlagsCase{"None", 0, std::nullopt, 0}, FlagsCase{"AutoFree", 1, std::nullopt, 1},
                      FlagsCase{"UnknownBitsKept", 0x8000'0006, std::nullopt, 0x8000'0006},
                      FlagsCase{"HighWordDropped", 0x1'0000'0001ull, std::nullopt, 1},
                      FlagsCase{"PrioritySetByEnvironment", 1, true, 9},
                      FlagsCase{"PriorityClearedByEnvironment", 9, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GraphExecApi, InstantiateWithParamsReportsItsResult) {
  cudaGraphInstantiateParams params{};
  params.flags = 1;
  params.errNode_out = reinterpret_cast<cudaGraphNode_t>(std::uintptr_t{0x10});
  params.result_out = cudaGraphInstantiateError;
  cudaGraphExec_t exec = nullptr;
  ASSERT_EQ(cudaGraphInstantiateWithParams(&exec, handle, &params), cudaSuccess);
  EXPECT_EQ(params.result_out, cudaGraphInstantiateSuccess);
  EXPECT_EQ(params.errNode_out, nullptr);
  EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);

  // A cycle: the structure result, and no executable graph.
  buildGraph(graph(), 2, {{0, 1}, {1, 0}});
  exec = nullptr;
  CUDA_GRAPH_INSTANTIATE_PARAMS driverParams{};
  EXPECT_EQ(cuGraphInstantiateWithParams_ptds(&exec, handle, &driverParams), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(driverParams.result_out, CUDA_GRAPH_INSTANTIATE_INVALID_STRUCTURE);
  EXPECT_EQ(driverParams.hUploadStream, nullptr) << "the caller's record receives only the results";
  EXPECT_EQ(exec, nullptr);

  // A cycle made inside a child graph through its handle: the copy refuses
  // it, and the result must not read as a success.
  CUgraph outer = nullptr, source = nullptr, inner = nullptr;
  ASSERT_EQ(cuGraphCreate(&outer, 0), CUDA_SUCCESS);
  ASSERT_EQ(cuGraphCreate(&source, 0), CUDA_SUCCESS);
  buildGraph(*graphOf(source), 2, {});
  CUgraphNode child = nullptr;
  ASSERT_EQ(cuGraphAddChildGraphNode(&child, outer, nullptr, 0, source), CUDA_SUCCESS);
  ASSERT_EQ(cuGraphChildGraphNodeGetGraph(child, &inner), CUDA_SUCCESS);
  CUgraphNode pair[2] = {};
  std::size_t count = 2;
  ASSERT_EQ(cuGraphGetNodes(inner, pair, &count), CUDA_SUCCESS);
  const CUgraphNode from[] = {pair[0], pair[1]}, to[] = {pair[1], pair[0]};
  ASSERT_EQ(cuGraphAddDependencies(inner, from, to, 2), CUDA_SUCCESS);
  driverParams = {};
  EXPECT_EQ(cuGraphInstantiateWithParams(&exec, outer, &driverParams), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(driverParams.result_out, CUDA_GRAPH_INSTANTIATE_INVALID_STRUCTURE);
  EXPECT_EQ(exec, nullptr);
  EXPECT_EQ(cuGraphDestroy(outer), CUDA_SUCCESS);
  EXPECT_EQ(cuGraphDestroy(source), CUDA_SUCCESS);

  // An argument error leaves the result as it was.
  params.result_out = cudaGraphInstantiateMultipleDevicesNotSupported;
  EXPECT_EQ(cudaGraphInstantiateWithParams_ptsz(nullptr, handle, &params), cudaErrorInvalidValue);
  EXPECT_EQ(params.result_out, cudaGraphInstantiateMultipleDevicesNotSupported);
}

TEST_F(GraphExecApi, UpdateTakesAnyAcyclicGraphAndRefusesACycle) {
  std::atomic<int> first{0}, second{0};
  addCounter(graph(), &first);
  cudaGraphExec_t exec = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&exec, handle, cudaGraphInstantiateFlagAutoFreeOnLaunch), cudaSuccess);
  run(exec);
  ASSERT_EQ(first.load(), 1);

  // Another topology and other parameters: taken as a whole.
  CUgraph replacement = nullptr;
  ASSERT_EQ(cuGraphCreate(&replacement, 0), CUDA_SUCCESS);
  Node* head = addCounter(*graphOf(replacement), &second);
  addCounter(*graphOf(replacement), &second, {head});
  cudaGraphExecUpdateResultInfo info{cudaGraphExecUpdateErrorTopologyChanged, head->handle(), head->handle()};
  ASSERT_EQ(cudaGraphExecUpdate_v2(exec, replacement, &info), cudaSuccess);
  EXPECT_EQ(info.result, cudaGraphExecUpdateSuccess);
  EXPECT_EQ(info.errorNode, nullptr);
  EXPECT_EQ(info.errorFromNode, nullptr);
  unsigned long long flags = 0;
  ASSERT_EQ(cudaGraphExecGetFlags(exec, &flags), cudaSuccess);
  EXPECT_EQ(flags, 1u) << "the free-on-launch flag survives an update";
  run(exec);
  EXPECT_EQ(first.load(), 1);
  EXPECT_EQ(second.load(), 2);

  // A cycle is refused; the executable graph keeps what it had.
  Graph& cyclic = *graphOf(replacement);
  Node::addDependency(*head, **std::find_if(cyclic.getNodes().begin(), cyclic.getNodes().end(),
                                            [&](Node* node) { return node != head; }));
  CUgraphNode errorNode = head->handle();
  CUgraphExecUpdateResult result = CU_GRAPH_EXEC_UPDATE_ERROR_ATTRIBUTES_CHANGED;
  EXPECT_EQ(plainExecUpdate(exec, replacement, &errorNode, &result), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(result, CU_GRAPH_EXEC_UPDATE_ERROR_ATTRIBUTES_CHANGED) << "a failed update writes no outputs";
  EXPECT_EQ(errorNode, head->handle());
  CUgraphExecUpdateResultInfo driverInfo{};
  EXPECT_EQ(cuGraphExecUpdate_v2(exec, replacement, &driverInfo), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(driverInfo.result, CU_GRAPH_EXEC_UPDATE_ERROR);
  run(exec);
  EXPECT_EQ(second.load(), 4);

  // The plain form reports its outputs after a success.
  ASSERT_EQ(plainExecUpdate(exec, handle, &errorNode, &result), CUDA_SUCCESS);
  EXPECT_EQ(result, CU_GRAPH_EXEC_UPDATE_SUCCESS);
  EXPECT_EQ(errorNode, nullptr);
  run(exec);
  EXPECT_EQ(first.load(), 2);
  EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
  EXPECT_EQ(cuGraphDestroy(replacement), CUDA_SUCCESS);
}

TEST_F(GraphExecApi, PerThreadLaunchAndUpload) {
  std::atomic<int> calls{0};
  addCounter(graph(), &calls);
  cudaGraphExec_t exec = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&exec, handle, 0), cudaSuccess);
  EXPECT_EQ(cudaGraphUpload(exec, stream), cudaSuccess);
  EXPECT_EQ(cuGraphUpload_ptds(exec, nullptr), CUDA_SUCCESS) << "upload prepares nothing";
  EXPECT_EQ(cuGraphUpload_ptds(nullptr, nullptr), CUDA_ERROR_INVALID_VALUE) << "but takes only a graph";
  ASSERT_EQ(cudaGraphLaunch_ptsz(exec, nullptr), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(cudaStreamPerThread), cudaSuccess);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
}

// Launched on a capturing stream, an executable graph becomes a child-graph
// node holding its own copy: the outer graph runs it after the inner
// executable graph is gone.
TEST_F(GraphExecApi, LaunchIntoACaptureAddsAChildGraph) {
  std::atomic<int> calls{0};
  addCounter(graph(), &calls);
  cudaGraphExec_t inner = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&inner, handle, 0), cudaSuccess);
  ASSERT_EQ(cudaStreamBeginCapture(stream, cudaStreamCaptureModeGlobal), cudaSuccess);
  ASSERT_EQ(cudaGraphLaunch(inner, stream), cudaSuccess);
  cudaGraph_t captured = nullptr;
  ASSERT_EQ(cudaStreamEndCapture(stream, &captured), cudaSuccess);
  ASSERT_EQ(cudaGraphExecDestroy(inner), cudaSuccess);
  EXPECT_EQ(calls.load(), 0);

  cudaGraphNode_t node = nullptr;
  size_t count = 1;
  ASSERT_EQ(cudaGraphGetNodes(captured, &node, &count), cudaSuccess);
  ASSERT_EQ(count, 1u);
  cudaGraphNodeType type = cudaGraphNodeTypeCount;
  ASSERT_EQ(cudaGraphNodeGetType(node, &type), cudaSuccess);
  EXPECT_EQ(type, cudaGraphNodeTypeGraph);
  cudaGraphExec_t outer = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&outer, captured, 0), cudaSuccess);
  run(outer);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(cudaGraphExecDestroy(outer), cudaSuccess);
  EXPECT_EQ(cudaGraphDestroy(captured), cudaSuccess);
}

// Its copy in a child-graph node would place its allocations where every
// other copy does: refused as a child graph is.
TEST_F(GraphExecApi, AGraphWithMemoryNodesIsNotLaunchedIntoACapture) {
  CUgraph memory = graphWithMemoryNode();
  cudaGraphExec_t exec = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&exec, memory, 0), cudaSuccess);
  ASSERT_EQ(cudaStreamBeginCapture(stream, cudaStreamCaptureModeGlobal), cudaSuccess);
  EXPECT_EQ(cudaGraphLaunch(exec, stream), cudaErrorInvalidValue);
  cudaGraph_t captured = nullptr;
  cudaStreamEndCapture(stream, &captured);
  if (captured) {
    std::size_t count = 0;
    ASSERT_EQ(cudaGraphGetNodes(captured, nullptr, &count), cudaSuccess);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(cudaGraphDestroy(captured), cudaSuccess);
  }
  cudaGetLastError();
  EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
  EXPECT_EQ(cudaGraphDestroy(memory), cudaSuccess);
}

// The launch an executable graph remembers as its last (what destruction
// and updates wait for) is the stream's last work once the launch returns,
// for a graph with work and for one without.
TEST_F(GraphExecApi, ALaunchRemembersTheStreamsLastWork) {
  for (bool withWork : {true, false}) {
    SCOPED_TRACE(withWork ? "host node held at a gate" : "empty graph");
    Gate gate;
    CUgraph source = nullptr;
    ASSERT_EQ(cudaGraphCreate(&source, 0), cudaSuccess);
    if (withWork) {
      auto* wait = graphOf(source)->adopt(std::make_unique<HostFunctionNode>(graphOf(source)));
      cudaHostNodeParams params{Gate::wait, &gate};
      wait->setParams(&params);
    }
    cudaGraphExec_t exec = nullptr;
    ASSERT_EQ(cudaGraphInstantiate(&exec, source, 0), cudaSuccess);
    ASSERT_EQ(cudaGraphLaunch(exec, stream), cudaSuccess);
    quorvane::Stream& own = *reinterpret_cast<quorvane::Stream*>(stream);
    const quorvane::Graph::EventPtr& remembered = CUgraphExec_st::fromHandle(exec)->getLastLaunch();
    EXPECT_EQ(remembered, own.readLastEvent());
    EXPECT_EQ(remembered && !remembered->isDone(), withWork) << "pending until the gate opens";
    gate.open = true;
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    ASSERT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    ASSERT_EQ(cudaGraphDestroy(source), cudaSuccess);
  }
}

// The destroy callback of an object held only by an executable graph runs
// once its last launch completed, not when the destroy call returns.
TEST_F(GraphExecApi, DestructionWaitsForTheLastLaunch) {
  Gate gate;
  auto* wait = graph().adopt(std::make_unique<HostFunctionNode>(&graph()));
  cudaHostNodeParams params{Gate::wait, &gate};
  wait->setParams(&params);
  Destroyed destroyed;
  cudaUserObject_t object = nullptr;
  ASSERT_EQ(cudaUserObjectCreate(&object, &destroyed, Destroyed::callback, 1, cudaUserObjectNoDestructorSync),
            cudaSuccess);
  ASSERT_EQ(cudaGraphRetainUserObject(handle, object, 1, cudaGraphUserObjectMove), cudaSuccess);
  cudaGraphExec_t exec = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&exec, handle, 0), cudaSuccess);
  ASSERT_EQ(cudaGraphDestroy(handle), cudaSuccess);
  handle = nullptr;
  EXPECT_EQ(destroyed.calls.load(), 0) << "the executable graph still holds the object";

  ASSERT_EQ(cudaGraphLaunch(exec, stream), cudaSuccess);
  ASSERT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
  EXPECT_EQ(destroyed.calls.load(), 0) << "destroyed while its launch still runs";
  gate.open = true;
  ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  EXPECT_TRUE(destroyed.becomes(1));
}

// A node made after instantiation at the address of a destroyed node is not
// one of the executable graph's: it used to be taken for the destroyed
// node's copy, which the call then changed, whatever its kind. The handle
// store hands the destroyed node's slot to the next node of its class, so
// the case arises at once instead of after many rounds of its pool.
TEST_F(GraphExecApi, ANodeAtADestroyedNodesAddressHasNoCopy) {
  struct Case {
    const char* name;
    /// Destroys `doomed`, leaving `graph` or a graph put in its place to
    /// make the next node.
    cudaError_t (*destroy)(CUgraph& graph, Node* doomed);
    /// Whether the node made in its slot gets the destroyed node's local id:
    /// then only the graph tells the two apart.
    bool sameLocalId;
  };
  const Case cases[] = {
      {"a later node of the same graph",
       [](CUgraph&, Node* doomed) { return cudaGraphDestroyNode(doomed->handle()); }, false},
      {"the first node of a new graph",
       [](CUgraph& graph, Node*) {
         const cudaError_t destroyed = cudaGraphDestroy(graph);
         return destroyed != cudaSuccess ? destroyed : cudaGraphCreate(&graph, 0);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> kept{0}, later{0}, changed{0};
    CUgraph source = nullptr;
    ASSERT_EQ(cudaGraphCreate(&source, 0), cudaSuccess);
    Node* doomed = addCounter(*graphOf(source), &kept);
    const std::uint32_t doomedLocalId = doomed->getLocalId();
    cudaGraphExec_t exec = nullptr;
    ASSERT_EQ(cudaGraphInstantiate(&exec, source, 0), cudaSuccess);
    CUgraph clone = nullptr;
    ASSERT_EQ(cudaGraphClone(&clone, source), cudaSuccess);

    ASSERT_EQ(c.destroy(source, doomed), cudaSuccess);
    ASSERT_TRUE(reuseFreedSlotNext(doomed));
    Node* reused = addCounter(*graphOf(source), &later);
    ASSERT_EQ(reused, doomed) << "the destroyed node's slot";
    EXPECT_EQ(reused->getLocalId() == doomedLocalId, c.sameLocalId);

    cudaHostNodeParams params{[](void* data) { static_cast<std::atomic<int>*>(data)->fetch_add(1); }, &changed};
    EXPECT_EQ(cudaGraphExecHostNodeSetParams(exec, reused->handle(), &params), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGraphNodeSetEnabled(exec, reused->handle(), 0), cudaErrorInvalidValue);
    cudaGraphNode_t found = nullptr;
    EXPECT_EQ(cudaGraphNodeFindInClone(&found, reused->handle(), clone), cudaErrorInvalidValue);
    run(exec);
    EXPECT_EQ(kept.load(), 1) << "the copy keeps its own parameters and stays enabled";
    EXPECT_EQ(changed.load(), 0);
    EXPECT_EQ(later.load(), 0);
    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(clone), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(source), cudaSuccess);
  }
}

TEST(UserObjectApi, EveryHolderCounts) {
  Destroyed destroyed;
  CUuserObject object = nullptr;
  ASSERT_EQ(cuUserObjectCreate(&object, &destroyed, Destroyed::callback, 1, 0), CUDA_SUCCESS);
  CUgraph graph = nullptr;
  ASSERT_EQ(cuGraphCreate(&graph, 0), CUDA_SUCCESS);
  // Application 1, graph 2 (refs 3); zero counts change nothing.
  ASSERT_EQ(cuGraphRetainUserObject(graph, object, 2, 0), CUDA_SUCCESS);
  ASSERT_EQ(cuGraphRetainUserObject(graph, object, 0, 0), CUDA_SUCCESS);
  ASSERT_EQ(cuUserObjectRetain(object, 0), CUDA_SUCCESS);
  ASSERT_EQ(cuUserObjectRelease(object, 0), CUDA_SUCCESS);
  CUgraphExec exec = nullptr;
  ASSERT_EQ(cuGraphInstantiateWithFlags(&exec, graph, 0), CUDA_SUCCESS); // refs 5
  ASSERT_EQ(cuUserObjectRelease(object, 1), CUDA_SUCCESS);              // refs 4
  ASSERT_EQ(cuGraphReleaseUserObject(graph, object, 2), CUDA_SUCCESS);  // refs 2
  EXPECT_EQ(cuGraphReleaseUserObject(graph, object, 1), CUDA_ERROR_INVALID_VALUE)
      << "the graph holds nothing any more";
  ASSERT_EQ(cuGraphDestroy(graph), CUDA_SUCCESS);
  EXPECT_EQ(destroyed.calls.load(), 0);
  ASSERT_EQ(cuGraphExecDestroy(exec), CUDA_SUCCESS);
  EXPECT_EQ(destroyed.calls.load(), 1) << "the executable graph held the last references";

  // Held by the application alone: the release runs the callback.
  ASSERT_EQ(cudaUserObjectCreate(reinterpret_cast<cudaUserObject_t*>(&object), &destroyed, Destroyed::callback, 2,
                                 0),
            cudaSuccess);
  ASSERT_EQ(cudaUserObjectRetain(reinterpret_cast<cudaUserObject_t>(object), 1), cudaSuccess);
  EXPECT_EQ(cudaUserObjectRelease(reinterpret_cast<cudaUserObject_t>(object), 4), cudaErrorInvalidValue)
      << "more than held is refused";
  ASSERT_EQ(cudaUserObjectRelease(reinterpret_cast<cudaUserObject_t>(object), 3), cudaSuccess);
  EXPECT_EQ(destroyed.calls.load(), 2);

  // Moved into a graph: destroying the graph releases it.
  ASSERT_EQ(cuUserObjectCreate(&object, &destroyed, Destroyed::callback, 1, 0), CUDA_SUCCESS);
  ASSERT_EQ(cuGraphCreate(&graph, 0), CUDA_SUCCESS);
  ASSERT_EQ(cuGraphRetainUserObject(graph, object, 1, CU_GRAPH_USER_OBJECT_MOVE), CUDA_SUCCESS);
  EXPECT_EQ(destroyed.calls.load(), 2);
  ASSERT_EQ(cuGraphDestroy(graph), CUDA_SUCCESS);
  EXPECT_EQ(destroyed.calls.load(), 3);
}

TEST(GraphDotApi, PrintsTheGraphToAFileItReplaces) {
  CUgraph graph = nullptr;
  ASSERT_EQ(cuGraphCreate(&graph, 0), CUDA_SUCCESS);
  buildGraph(*graphOf(graph), 2, {{0, 1}});
  unsigned id = 0;
  ASSERT_EQ(cuGraphGetId(graph, &id), CUDA_SUCCESS);
  // A folder of its own: the delays run of this program prints at once.
  const quorvane::test::ScratchFolder scratch;
  const std::string path = (scratch.path() / "graph.dot").string();
  {
    std::ofstream old(path);
    old << "an older and much longer text that must not survive the print";
  }
  ASSERT_EQ(cudaGraphDebugDotPrint(graph, path.c_str(), 0), cudaSuccess);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string g = std::to_string(id);
  const std::string expected = "digraph dot {\n"
                               "subgraph cluster_" + g + " {\n"
                               "label=\"graph_" + g + "\" graph[style=\"dashed\"];\n"
                               "\"graph_" + g + "_node_0\"[style=\"solid\" shape=\"square\" label=\"0\nEMPTY\n\"];\n\n"
                               "\"graph_" + g + "_node_1\"[style=\"solid\" shape=\"square\" label=\"1\nEMPTY\n\"];\n\n"
                               "\"graph_" + g + "_node_0\" -> \"graph_" + g + "_node_1\";\n"
                               "}\n"
                               "}\n";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(cuGraphDestroy(graph), CUDA_SUCCESS);
}

} // namespace
} // namespace quorvane::Template::test
