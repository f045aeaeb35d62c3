// What the graph-node entry points store and read back: edges, copy and
// fill descriptions, child-graph clones, events, graph allocations, kernel
// attributes, the tagged entry points and the enable flag.
#include <cuda.h>
#include <cuda_runtime_api.h>
#include <driver_functions.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <quorvane/library_context.h>

#include "code/kernel_call.h"
#include "code/registered_symbols.h"
#include "engine/stream.h"
#include "graph/executable_graph.h"
#include "graph/node_kinds.h"
#include "graph/template_graph.h"

namespace {

using quorvane::Template::Graph;
using quorvane::Template::KernelNode;
using quorvane::Template::Node;
using quorvane::Template::NodeType;

// Adds nodes through runtime, driver and tagged calls, sets their parameters, and reads them back
// through the other API or from the library's node objects via fromHandle. The NodeParameters
// fixture owns a template graph, a 1024-byte device buffer and two events, and tests add their
// nodes to g(). Several tests instantiate and use findNode to reach an executable graph's copy of
// a template node, to show each holds its own state. TaggedAdd runs one row of taggedKinds per
// node kind; each row fills the union member that its type selects.
void hostFunction(void*) {}

// Maps a handle back to the library's node object, so tests can read edges, ids, type and the
// enable flag directly.
Node* nodeOf(cudaGraphNode_t handle) { return Node::fromHandle(handle); }

class NodeParameters : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(cudaMalloc(&device, 1024), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&first), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&second), cudaSuccess);
  }
  void TearDown() override {
    cudaEventDestroy(first);
    cudaEventDestroy(second);
    cudaFree(device);
  }

  cudaGraphNode_t addEmpty(std::initializer_list<cudaGraphNode_t> dependencies = {}) {
    cudaGraphNode_t node = nullptr;
    // begin() and size() feed the pointer-and-count form, and the default empty list makes a root
    // node.
    EXPECT_EQ(cudaGraphAddEmptyNode(&node, g(), dependencies.begin(), dependencies.size()), cudaSuccess);
    return node;
  }
  // Adopts a bare KernelNode with no kernel behind it, so the attribute tests need no registered
  // kernel.
  cudaGraphNode_t addKernel() { return graph->adopt(std::make_unique<KernelNode>(graph.get()))->handle(); }
  // Pinned pool on device 0. dptr is left null for the add to fill in.
  cudaMemAllocNodeParams allocation(std::size_t bytes) {
    cudaMemAllocNodeParams params{};
    params.poolProps.allocType = cudaMemAllocationTypePinned;
    params.poolProps.location = {cudaMemLocationTypeDevice, 0};
    params.bytesize = bytes;
    return params;
  }
  cudaGraph_t g() { return graph->handle(); }

  std::unique_ptr<Graph> graph = std::make_unique<Graph>();
  void* device = nullptr;
  cudaEvent_t first = nullptr, second = nullptr;
};

TEST_F(NodeParameters, RepeatedDependencyGivesOneEdge) {
  cudaGraphNode_t a = addEmpty();
  cudaGraphNode_t b = addEmpty({a, a});
  // {a, a} collapses into one edge, seen from both ends.
  EXPECT_EQ(nodeOf(b)->getDependencies().size(), 1u);
  EXPECT_EQ(nodeOf(a)->getDependents().size(), 1u);
  EXPECT_TRUE(nodeOf(a)->getDependents().contains(nodeOf(b)));
  // b is the second node added and gets id 1, so ids count adds from 0.
  EXPECT_EQ(nodeOf(b)->getLocalId(), 1u);
}

TEST_F(NodeParameters, LinearCopyReadsBackAsOneRowOfAnyKind) {
  cudaGraphNode_t node;
  cudaMemcpy3DParms box = {};
  box.srcPtr = make_cudaPitchedPtr(device, 64, 64, 4);
  box.dstPtr = make_cudaPitchedPtr(static_cast<char*>(device) + 512, 64, 64, 4);
  // Starts from a 32×4×3 box so the later 1D set must overwrite every dimension.
  box.extent = make_cudaExtent(32, 4, 3);
  box.kind = cudaMemcpyDeviceToDevice;
  ASSERT_EQ(cudaGraphAddMemcpyNode(&node, g(), nullptr, 0, &box), cudaSuccess);
  for (cudaMemcpyKind kind : {cudaMemcpyHostToHost, cudaMemcpyDefault}) {
    ASSERT_EQ(cudaGraphMemcpyNodeSetParams1D(node, static_cast<char*>(device) + 8, device, 40, kind), cudaSuccess);
    cudaMemcpy3DParms read;
    // Poisoned with 0xAB so any field the getter leaves unwritten shows up.
    std::memset(&read, 0xAB, sizeof read);
    ASSERT_EQ(cudaGraphMemcpyNodeGetParams(node, &read), cudaSuccess);
    EXPECT_EQ(read.dstPtr.ptr, static_cast<char*>(device) + 8);
    EXPECT_EQ(read.srcPtr.ptr, device);
    // 40 bytes read back as one row: pitch and width 40, height and depth 1.
    EXPECT_EQ(read.dstPtr.pitch, 40u);
    EXPECT_EQ(read.srcPtr.pitch, 40u);
    EXPECT_EQ(read.extent.width, 40u);
    EXPECT_EQ(read.extent.height, 1u);
    EXPECT_EQ(read.extent.depth, 1u);
    // Both HostToHost and Default read back as Default.
    EXPECT_EQ(read.kind, cudaMemcpyDefault);
    EXPECT_EQ(read.srcArray, nullptr);
    EXPECT_EQ(read.dstPos.x, 0u);
  }
}

TEST_F(NodeParameters, FillReadsBackUnchangedInBothApis) {
  cudaGraphNode_t node;
  // 300 one-byte elements in one row with pitch 0 is accepted.
  const cudaMemsetParams one = {device, 0, 0xA5, 1, 300, 1};
  ASSERT_EQ(cudaGraphAddMemsetNode(&node, g(), nullptr, 0, &one), cudaSuccess) << "one row needs no pitch";
  // Rows of 16 two-byte elements span 32 bytes within a pitch of 64. The last of 8 rows ends at
  // 7×64+32 = 480, inside the 1024-byte buffer.
  const CUDA_MEMSET_NODE_PARAMS rows = {reinterpret_cast<CUdeviceptr>(device), 64, 0x1234, 2, 16, 8};
  ASSERT_EQ(cuGraphMemsetNodeSetParams(node, &rows), CUDA_SUCCESS);
  cudaMemsetParams read{};
  ASSERT_EQ(cudaGraphMemsetNodeGetParams(node, &read), cudaSuccess);
  EXPECT_EQ(read.dst, device);
  EXPECT_EQ(read.pitch, 64u);
  EXPECT_EQ(read.value, 0x1234u);
  EXPECT_EQ(read.elementSize, 2u);
  EXPECT_EQ(read.width, 16u);
  EXPECT_EQ(read.height, 8u);
}

TEST_F(NodeParameters, HostAndEventNodesReadBackWhatWasSet) {
  cudaGraphNode_t host, record;
  int data = 0;
  const cudaHostNodeParams params{hostFunction, nullptr};
  ASSERT_EQ(cudaGraphAddHostNode(&host, g(), nullptr, 0, &params), cudaSuccess) << "null user data is fine";
  const CUDA_HOST_NODE_PARAMS changed{hostFunction, &data};
  // The driver-side set replaces the null user data, and the runtime get sees the new pointer.
  ASSERT_EQ(cuGraphHostNodeSetParams(host, &changed), cudaSuccess);
  cudaHostNodeParams read{};
  ASSERT_EQ(cudaGraphHostNodeGetParams(host, &read), cudaSuccess);
  EXPECT_EQ(read.fn, hostFunction);
  EXPECT_EQ(read.userData, &data);

  ASSERT_EQ(cudaGraphAddEventRecordNode(&record, g(), &host, 1, first), cudaSuccess);
  // Runtime set, driver get: second replaces first.
  ASSERT_EQ(cudaGraphEventRecordNodeSetEvent(record, second), cudaSuccess);
  cudaEvent_t event = nullptr;
  ASSERT_EQ(cuGraphEventRecordNodeGetEvent(record, &event), CUDA_SUCCESS);
  EXPECT_EQ(event, second);
}

TEST_F(NodeParameters, ChildGraphIsTheNodesOwnClone) {
  cudaGraphNode_t early = addEmpty();
  cudaGraphNode_t self;
  // Adds g() as its own child. The clone is taken at this add, when only early exists.
  ASSERT_EQ(cudaGraphAddChildGraphNode(&self, g(), &early, 1, g()), cudaSuccess);
  cudaGraph_t child = nullptr;
  ASSERT_EQ(cudaGraphChildGraphNodeGetGraph(self, &child), cudaSuccess);
  ASSERT_NE(child, g());
  EXPECT_EQ(Graph::fromHandle(child)->size(), 1u) << "a graph made its own child keeps its earlier nodes only";
  addEmpty();
  // The later empty node goes into graph only, not into the clone.
  EXPECT_EQ(Graph::fromHandle(child)->size(), 1u) << "later nodes of the given graph stay out";
  // early, self and the later empty node.
  EXPECT_EQ(graph->size(), 3u);
}

TEST_F(NodeParameters, AllocationAddressIsWrittenBackOnSuccessOnly) {
  std::unique_ptr<Graph> other = std::make_unique<Graph>();
  cudaGraphNode_t foreign, alloc, node;
  ASSERT_EQ(cudaGraphAddEmptyNode(&foreign, other->handle(), nullptr, 0), cudaSuccess);
  cudaMemAllocNodeParams params = allocation(1000);
  // A non-null sentinel, so any write-back on the refused add is detected.
  params.dptr = &params;
  // foreign belongs to another graph, so this add is refused.
  EXPECT_EQ(cudaGraphAddMemAllocNode(&alloc, g(), &foreign, 1, &params), cudaErrorInvalidValue);
  EXPECT_EQ(params.dptr, &params) << "a refused add leaves the caller's structure";

  ASSERT_EQ(cudaGraphAddMemAllocNode(&alloc, g(), nullptr, 0, &params), cudaSuccess);
  ASSERT_NE(params.dptr, &params);
  ASSERT_NE(params.dptr, nullptr);
  // The planned address is 16-byte aligned.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(params.dptr) % 16, 0u);
  cudaMemAllocNodeParams read{};
  ASSERT_EQ(cuGraphMemAllocNodeGetParams(alloc, reinterpret_cast<CUDA_MEM_ALLOC_NODE_PARAMS*>(&read)),
            CUDA_SUCCESS);
  EXPECT_EQ(read.dptr, params.dptr);
  EXPECT_EQ(read.bytesize, 1000u);

  ASSERT_EQ(cudaGraphAddMemFreeNode(&node, g(), &alloc, 1, params.dptr), cudaSuccess);
  void* freed = nullptr;
  ASSERT_EQ(cudaGraphMemFreeNodeGetParams(node, &freed), cudaSuccess);
  EXPECT_EQ(freed, params.dptr);
  cudaGraphNode_t again;
  // A second free of the same address is refused, so graph keeps only the alloc node and the first
  // free.
  EXPECT_EQ(cudaGraphAddMemFreeNode(&again, g(), &node, 1, params.dptr), cudaErrorInvalidValue);
  EXPECT_EQ(graph->size(), 2u);
}

TEST_F(NodeParameters, TaggedAllocationWritesThePlannedAddress) {
  cudaGraphNodeParams params = {};
  params.type = cudaGraphNodeTypeMemAlloc;
  const cudaMemAllocNodeParams wanted = allocation(64);
  std::memcpy(&params.alloc, &wanted, sizeof wanted);
  cudaGraphNode_t node;
  // The tagged add writes the planned address back into params.alloc.dptr, the same value the node
  // stores.
  ASSERT_EQ(cudaGraphAddNode(&node, g(), nullptr, 0, &params), cudaSuccess);
  EXPECT_NE(params.alloc.dptr, nullptr);
  EXPECT_EQ(params.alloc.dptr, quorvane::Template::MemAllocNode::fromHandle(node)->params.dptr);
}

TEST_F(NodeParameters, KernelAttributesStayWithTheirNode) {
  cudaGraphNode_t a = addKernel(), b = addKernel();
  cudaLaunchAttributeValue value{};
  value.priority = 3;
  ASSERT_EQ(cudaGraphKernelNodeSetAttribute(a, cudaLaunchAttributePriority, &value), cudaSuccess);
  cudaLaunchAttributeValue read{};
  ASSERT_EQ(cudaGraphKernelNodeGetAttribute(b, cudaLaunchAttributePriority, &read), cudaSuccess);
  // a and b start at priority 0, and setting a leaves b untouched.
  EXPECT_EQ(read.priority, 0);

  // The runtime call takes the source first, so a's 3 is copied into b.
  ASSERT_EQ(cudaGraphKernelNodeCopyAttributes(a, b), cudaSuccess) << "source first";
  ASSERT_EQ(cudaGraphKernelNodeGetAttribute(b, cudaLaunchAttributePriority, &read), cudaSuccess);
  EXPECT_EQ(read.priority, 3);

  value.priority = 5;
  ASSERT_EQ(cudaGraphKernelNodeSetAttribute(b, cudaLaunchAttributePriority, &value), cudaSuccess);
  // The driver call takes the destination first: with the same handles, b's 5 goes into a.
  ASSERT_EQ(cuGraphKernelNodeCopyAttributes(a, b), CUDA_SUCCESS) << "destination first";
  ASSERT_EQ(cudaGraphKernelNodeGetAttribute(a, cudaLaunchAttributePriority, &read), cudaSuccess);
  EXPECT_EQ(read.priority, 5);
  // Copying a node onto itself keeps its value.
  ASSERT_EQ(cudaGraphKernelNodeCopyAttributes(a, a), cudaSuccess);
  ASSERT_EQ(cudaGraphKernelNodeGetAttribute(a, cudaLaunchAttributePriority, &read), cudaSuccess);
  EXPECT_EQ(read.priority, 5);
}

// A captured launch's node starts from the stream's attributes and takes the
// launch's own on top.
TEST_F(NodeParameters, CapturedKernelNodeKeepsItsLaunchAttributes) {
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  cudaLaunchAttributeValue value{};
  value.priority = 2;
  // Priority 2 on the stream is the base that the captured node starts from.
  ASSERT_EQ(cudaStreamSetAttribute(stream, cudaLaunchAttributePriority, &value), cudaSuccess);
  quorvane::KernelInfo info{};
  quorvane::KernelDescriptorSymbol descriptor{};
  // A descriptor with zeroed info is enough to capture the launch, and this graph is never
  // launched.
  quorvane::DeviceKernel kernel{&descriptor, &descriptor, &info};
  quorvane::KernelCall call;
  call.kernel = &kernel;
  call.grid = {1, 1, 1};
  call.block = {1, 1, 1};
  cudaLaunchAttribute attributes[2] = {};
  attributes[0].id = cudaLaunchAttributeCooperative;
  attributes[0].val.cooperative = 1;
  // The second attribute keeps a zero value under a raw id.
  attributes[1].id = cudaLaunchAttributeID(13);

  ASSERT_EQ(cudaStreamBeginCapture(stream, cudaStreamCaptureModeGlobal), cudaSuccess);
  // Launched on the library's stream object while capture is on, so it becomes one kernel node.
  reinterpret_cast<quorvane::Stream*>(stream)->launchKernel(call, nullptr, 2, attributes);
  cudaGraph_t captured = nullptr;
  ASSERT_EQ(cudaStreamEndCapture(stream, &captured), cudaSuccess);
  ASSERT_EQ(Graph::fromHandle(captured)->size(), 1u);
  cudaGraphNode_t node = (*Graph::fromHandle(captured)->getNodes().begin())->handle();
  cudaLaunchAttributeValue read{};
  ASSERT_EQ(cudaGraphKernelNodeGetAttribute(node, cudaLaunchAttributePriority, &read), cudaSuccess);
  EXPECT_EQ(read.priority, 2);
  ASSERT_EQ(cudaGraphKernelNodeGetAttribute(node, cudaLaunchAttributeCooperative, &read), cudaSuccess);
  EXPECT_EQ(read.cooperative, 1);
  cudaGraphExec_t exec = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&exec, captured, 0), cudaSuccess);
  // findNode maps the template node to the executable copy, whose attributes are read directly.
  const auto* copy = static_cast<const KernelNode*>(exec->findNode(Node::fromHandle(node)));
  EXPECT_EQ(copy->attributes.priority, 2u) << "executable graphs keep the attributes";
  cudaGraphExecDestroy(exec);
  cudaGraphDestroy(captured);
  cudaStreamDestroy(stream);
}

// Dumps the errors logged from iterator on, so a test sees only the messages its own calls
// produced.
std::string loggedSince(std::uint32_t iterator) {
  std::ostringstream out;
  quorvane::LibraryContext::get(false)->errorLog.dumpToStream(iterator, out);
  return out.str();
}

// A graph with a dependency cycle takes no memory node and becomes no child
// graph; an executable child-graph node keeps its child when refused one.
TEST_F(NodeParameters, CycleRefusesMemoryNodesAndChildGraphs) {
  // Handles name graphs made on the heap, as the API makes them.
  auto cyclicGraph = std::make_unique<Graph>();
  Graph& cyclic = *cyclicGraph;
  cudaGraphNode_t a, b, node;
  ASSERT_EQ(cudaGraphAddEmptyNode(&a, cyclic.handle(), nullptr, 0), cudaSuccess);
  ASSERT_EQ(cudaGraphAddEmptyNode(&b, cyclic.handle(), &a, 1), cudaSuccess);
  // Links a and b directly through Node, closing a two-node cycle.
  Node::addDependency(*nodeOf(a), *nodeOf(b));
  const char* cycle = "graph cannot be instantiated because it contains a dependency cycle.";

  cudaMemAllocNodeParams params = allocation(64);
  std::uint32_t position = quorvane::LibraryContext::get(false)->errorLog.current();
  EXPECT_EQ(cudaGraphAddMemAllocNode(&node, cyclic.handle(), nullptr, 0, &params), cudaErrorInvalidValue);
  EXPECT_THAT(loggedSince(position), ::testing::HasSubstr(cycle));
  // The refused add leaves dptr null, keeps two nodes and uses up no local id.
  EXPECT_EQ(params.dptr, nullptr);
  EXPECT_EQ(cyclic.size(), 2u);
  EXPECT_EQ(cyclic.getNextLocalId(), 2u);

  auto acyclicGraph = std::make_unique<Graph>();
  Graph& acyclic = *acyclicGraph;
  cudaGraphNode_t child;
  ASSERT_EQ(cudaGraphAddEmptyNode(&node, acyclic.handle(), nullptr, 0), cudaSuccess);
  ASSERT_EQ(cudaGraphAddChildGraphNode(&child, g(), nullptr, 0, acyclic.handle()), cudaSuccess);
  // The acyclic child was accepted, but the cyclic graph is refused, so g() keeps only child.
  EXPECT_EQ(cudaGraphAddChildGraphNode(&node, g(), nullptr, 0, cyclic.handle()), cudaErrorInvalidValue);
  EXPECT_EQ(graph->size(), 1u);

  cudaGraphExec_t exec = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&exec, g(), 0), cudaSuccess);
  // exec's copy of the child node. Its child pointer is saved to show the refused set changes
  // nothing.
  auto* copy = quorvane::Template::SubgraphNode::fromHandle(exec->findNode(nodeOf(child))->handle());
  const Graph* before = copy->getChild();
  position = quorvane::LibraryContext::get(false)->errorLog.current();
  EXPECT_EQ(cudaGraphExecChildGraphNodeSetParams(exec, child, cyclic.handle()), cudaErrorInvalidValue);
  EXPECT_THAT(loggedSince(position), ::testing::HasSubstr(cycle));
  EXPECT_EQ(copy->getChild(), before);
  EXPECT_EQ(before->size(), 1u);
  cudaGraphExecDestroy(exec);
}

/// A tagged add per node kind that needs no registered kernel.
struct TaggedKind {
  const char* name;
  cudaGraphNodeType type;
  // Node kind the tagged add must produce.
  NodeType made;
  // Sets the union member for type, using the fixture's buffer or event when the row needs one.
  std::function<void(cudaGraphNodeParams&, NodeParameters&)> fill;
};

class TaggedAdd : public NodeParameters, public ::testing::WithParamInterface<TaggedKind> {
public:
  void* deviceMemory() { return device; }
  cudaEvent_t event() { return first; }
};

TEST_P(TaggedAdd, MakesTheKindsNode) {
  const TaggedKind& row = GetParam();
  cudaGraphNodeParams params = {};
  params.type = row.type;
  row.fill(params, *this);
  cudaGraphNode_t node = nullptr;
  // The _v2 form takes an edge-data array, null here, before the count.
  ASSERT_EQ(cudaGraphAddNode_v2(&node, g(), nullptr, nullptr, 0, &params), cudaSuccess);
  EXPECT_EQ(nodeOf(node)->getType(), row.made);
  cudaGraphNodeParams empty = {};
  empty.type = cudaGraphNodeTypeEmpty;
  // Setting parameters tagged empty returns success but keeps the node's kind.
  EXPECT_EQ(cudaGraphNodeSetParams(node, &empty), cudaSuccess) << "the empty type changes no node";
  EXPECT_EQ(nodeOf(node)->getType(), row.made);
}

// The Graph row's shared child, at namespace scope so its handle is valid whenever that row runs.
std::unique_ptr<Graph> taggedChild = std::make_unique<Graph>();

const TaggedKind taggedKinds[] = {
    {"Copy", cudaGraphNodeTypeMemcpy, NodeType::copy,
     [](cudaGraphNodeParams& p, NodeParameters&) {
       // Static so the pointers stay valid after the lambda returns. It is an 8-byte one-row host
       // copy.
       static char from[8], to[8];
       p.memcpy.copyParams.srcPtr = make_cudaPitchedPtr(from, 8, 8, 1);
       p.memcpy.copyParams.dstPtr = make_cudaPitchedPtr(to, 8, 8, 1);
       p.memcpy.copyParams.extent = make_cudaExtent(8, 1, 1);
       p.memcpy.copyParams.kind = cudaMemcpyHostToHost;
     }},
    {"Memset", cudaGraphNodeTypeMemset, NodeType::fill,
     [](cudaGraphNodeParams& p, NodeParameters& t) {
       // One row of 8 one-byte elements of value 1 in the fixture's device buffer.
       p.memset = {static_cast<TaggedAdd&>(t).deviceMemory(), 0, 1, 1, 8, 1};
     }},
    {"Host", cudaGraphNodeTypeHost, NodeType::host,
     [](cudaGraphNodeParams& p, NodeParameters&) { p.host = {hostFunction, nullptr}; }},
    {"Graph", cudaGraphNodeTypeGraph, NodeType::subgraph,
     [](cudaGraphNodeParams& p, NodeParameters&) { p.graph.graph = taggedChild->handle(); }},
    {"Empty", cudaGraphNodeTypeEmpty, NodeType::empty, [](cudaGraphNodeParams&, NodeParameters&) {}},
    {"EventWait", cudaGraphNodeTypeWaitEvent, NodeType::eventWait,
     [](cudaGraphNodeParams& p, NodeParameters& t) { p.eventWait.event = static_cast<TaggedAdd&>(t).event(); }},
    {"EventRecord", cudaGraphNodeTypeEventRecord, NodeType::eventRecord,
     [](cudaGraphNodeParams& p, NodeParameters& t) { p.eventRecord.event = static_cast<TaggedAdd&>(t).event(); }},
};

INSTANTIATE_TEST_SUITE_P(GraphNodes, TaggedAdd, ::testing::ValuesIn(taggedKinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NodeParameters, EnableFlagBelongsToOneExecutableGraph) {
  cudaGraphNode_t node = addEmpty();
  cudaGraphExec_t one = nullptr, two = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&one, g(), 0), cudaSuccess);
  ASSERT_EQ(cudaGraphInstantiate(&two, g(), 0), cudaSuccess);
  // Neither 0 nor 1, so a getter that left it unwritten would fail both checks.
  unsigned enabled = 7;
  ASSERT_EQ(cudaGraphNodeGetEnabled(one, node, &enabled), cudaSuccess);
  EXPECT_EQ(enabled, 1u);
  ASSERT_EQ(cuGraphNodeSetEnabled(one, node, 0), CUDA_SUCCESS);
  ASSERT_EQ(cuGraphNodeGetEnabled(one, node, &enabled), CUDA_SUCCESS);
  EXPECT_EQ(enabled, 0u);
  // Disabling the node in one leaves it enabled in two.
  ASSERT_EQ(cudaGraphNodeGetEnabled(two, node, &enabled), cudaSuccess);
  EXPECT_EQ(enabled, 1u);
  // The template node's own flag is untouched by either executable graph.
  EXPECT_FALSE(nodeOf(node)->isDisabled());
  cudaGraphExecDestroy(one);
  cudaGraphExecDestroy(two);
}

TEST_F(NodeParameters, ExecutableSettersLeaveTheTemplate) {
  cudaGraphNode_t node;
  const cudaMemsetParams original = {device, 0, 1, 1, 8, 1};
  ASSERT_EQ(cudaGraphAddMemsetNode(&node, g(), nullptr, 0, &original), cudaSuccess);
  cudaGraphExec_t exec = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&exec, g(), 0), cudaSuccess);
  // The executable copy changes to value 9 and width 4, while the template keeps 1 and 8.
  const cudaMemsetParams changed = {device, 0, 9, 1, 4, 1};
  ASSERT_EQ(cudaGraphExecMemsetNodeSetParams(exec, node, &changed), cudaSuccess);
  cudaMemsetParams read{};
  ASSERT_EQ(cudaGraphMemsetNodeGetParams(node, &read), cudaSuccess);
  EXPECT_EQ(read.value, 1u);
  EXPECT_EQ(read.width, 8u);
  const auto* copy = static_cast<const quorvane::Template::FillNode*>(exec->findNode(nodeOf(node)));
  EXPECT_EQ(copy->value, 9u);
  cudaGraphExecDestroy(exec);
}

} // namespace
