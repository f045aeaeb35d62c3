// The argument checks of the graph-node entry points of both APIs: each
// refused call gives its code and text and leaves the graph as it was.
#include <cuda.h>
#include <cuda_runtime_api.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <quorvane/library_context.h>

#include "graph/executable_graph.h"
#include "graph/node_kinds.h"
#include "graph/template_graph.h"

namespace {

using quorvane::Template::Graph;
using quorvane::Template::Node;

// Writes the library error log from the given position onward into a string, so a row's expected
// message is searched only among entries made since that position.
std::string loggedSince(std::uint32_t iterator) {
  std::ostringstream out;
  quorvane::LibraryContext::get(false)->errorLog.dumpToStream(iterator, out);
  return out.str();
}

// Read before each row's call; paired with loggedSince, it keeps messages from construction or
// from earlier rows out of the match.
std::uint32_t logPosition() { return quorvane::LibraryContext::get(false)->errorLog.current(); }

// A no-op callback that gives host nodes a non-null function.
void hostFunction(void*) {}
// Its address is passed as a kernel func that was never registered, which gets kernel rows past
// the null-func check.
void neverRegistered() {}
// An ordinary global whose address serves as the symbol in the symbol-copy rows.
int notAVariable;

/// Objects the rows use, made once: a graph with one node of each kind that
/// the entry points can add without a registered kernel, a second graph, an
/// executable copy of the first, and a node added after instantiation.
struct Objects {
  // graph is the target of every add row; other is the child graph of `child` and the owner of
  // `foreign`.
  std::unique_ptr<Graph> graph = std::make_unique<Graph>();
  std::unique_ptr<Graph> other = std::make_unique<Graph>();
  // Each handle is filled once by the constructor and is only read by the rows after that.
  cudaGraphNode_t empty = nullptr, second = nullptr, host = nullptr, copy = nullptr, fill = nullptr;
  cudaGraphNode_t record = nullptr, wait = nullptr, child = nullptr, kernel = nullptr, alloc = nullptr;
  cudaGraphNode_t foreign = nullptr, late = nullptr;
  // Instantiated from graph by the constructor; only `late` is added after it.
  cudaGraphExec_t exec = nullptr;
  cudaEvent_t event = nullptr;
  // 256 bytes from cudaMalloc, used as the copy and fill target and as an address that did not
  // come from a graph allocation node.
  void* device = nullptr;
  // Kept as a valid pinned, device-located set, so each allocation row can copy it and break one
  // field.
  cudaMemAllocNodeParams allocation{};

  // Return codes here are not checked, but the order matters: `late` must be added after
  // cudaGraphInstantiate so that rows can look up a node that exec does not hold.
  Objects() {
    cudaEventCreate(&event);
    cudaMalloc(&device, 256);
    cudaGraphAddEmptyNode(&empty, g(), nullptr, 0);
    cudaGraphAddEmptyNode(&second, g(), nullptr, 0);
    cudaHostNodeParams hostParams{hostFunction, nullptr};
    cudaGraphAddHostNode(&host, g(), nullptr, 0, &hostParams);
    cudaGraphAddMemcpyNode1D(&copy, g(), nullptr, 0, device, device, 16, cudaMemcpyDefault);
    // The fields are dst, pitch, value, elementSize, width and height: 16 one-byte elements set to
    // 7 in one row, with pitch 0.
    cudaMemsetParams fillParams{device, 0, 7, 1, 16, 1};
    cudaGraphAddMemsetNode(&fill, g(), nullptr, 0, &fillParams);
    cudaGraphAddEventRecordNode(&record, g(), nullptr, 0, event);
    cudaGraphAddEventWaitNode(&wait, g(), nullptr, 0, event);
    cudaGraphAddChildGraphNode(&child, g(), nullptr, 0, other->handle());
    // The kernel node is adopted directly instead of going through cudaGraphAddKernelNode, which
    // refuses unregistered functions, as the KernelNotRegistered row expects.
    kernel = graph->adopt(std::make_unique<quorvane::Template::KernelNode>(graph.get()))->handle();
    // Pinned memory on device 0, 256 bytes; AllocManaged and AllocOnHost each start from this set
    // and change fields.
    allocation.poolProps.allocType = cudaMemAllocationTypePinned;
    allocation.poolProps.location = {cudaMemLocationTypeDevice, 0};
    allocation.bytesize = 256;
    cudaGraphAddMemAllocNode(&alloc, g(), nullptr, 0, &allocation);
    // foreign lives in other, so passing it with graph or exec exercises the different-graph and
    // not-found checks.
    cudaGraphAddEmptyNode(&foreign, other->handle(), nullptr, 0);
    cudaGraphInstantiate(&exec, g(), 0);
    cudaGraphAddHostNode(&late, g(), nullptr, 0, &hostParams);
  }
  cudaGraph_t g() { return graph->handle(); }
};

Objects& objects() {
  // Built on first use and never destroyed, so the handles stay valid for every row of both
  // suites.
  static Objects* made = new Objects();
  return *made;
}

cudaGraph_t g() { return objects().g(); }

// call returns the raw result as int, so runtime and driver codes compare alike; message must
// occur as a substring of the new log text.
struct ErrorCase {
  const char* name;
  std::function<int()> call;
  int code;
  const char* message;
};

// Valid host parameters, so only the output, graph and dependency arguments can be refused.
int addHost(cudaGraphNode_t* output, cudaGraph_t graph, const cudaGraphNode_t* dependencies, size_t count) {
  cudaHostNodeParams params{hostFunction, nullptr};
  return cudaGraphAddHostNode(output, graph, dependencies, count, &params);
}

// The fields are func, gridDim, blockDim, sharedMem, kernelParams and extra, here one block of one
// thread with no shared memory. The node goes into a local, so the shared `out` is untouched.
int addKernel(const void* func, void** kernelParams, void** extra) {
  cudaGraphNode_t node;
  cudaKernelNodeParams params{const_cast<void*>(func), dim3(1), dim3(1), 0, kernelParams, extra};
  return cudaGraphAddKernelNode(&node, g(), nullptr, 0, &params);
}

// Zeroed parameters with only the type set, so every type-specific field is null or zero.
int setGeneric(cudaGraphNode_t node, cudaGraphNodeType type) {
  cudaGraphNodeParams params = {};
  params.type = type;
  return cudaGraphNodeSetParams(node, &params);
}

// Shared output: the add test seeds it with its own address and expects that value back after a
// refused call.
cudaGraphNode_t out;
// A one-element array, passed wherever a non-null kernelParams or extra is needed.
void* argument[1] = {nullptr};

const ErrorCase addCases[] = {
    {"NullOutput", [] { return addHost(nullptr, g(), nullptr, 0); }, 1, "`pGraphNode` is null"},
    {"NullGraph", [] { return addHost(&out, nullptr, nullptr, 0); }, 1, "`graph` is null"},
    {"NullDependencyList", [] { return addHost(&out, g(), nullptr, 2); }, 1,
     "dependency list cannot be null if numDependenies > 0"},
    {"NullDependencyAtTwo",
     [] {
       // The first two entries are valid nodes of graph, so the reported index 2 shows that each
       // entry is checked in turn.
       cudaGraphNode_t dependencies[] = {objects().empty, objects().second, nullptr};
       return addHost(&out, g(), dependencies, 3);
     },
     1, "dependencies[2] is null"},
    {"DependencyOfAnotherGraph",
     [] {
       // foreign belongs to other, and the message names index 1.
       cudaGraphNode_t dependencies[] = {objects().empty, objects().foreign};
       return addHost(&out, g(), dependencies, 2);
     },
     1, "dependencies[1] refers to a node in a different graph"},
    {"EventRecordNullOutput",
     [] { return int(cudaGraphAddEventRecordNode(nullptr, g(), nullptr, 0, objects().event)); }, 1,
     "`graphNode` is null"},
    {"EventWaitNullDependencyList",
     [] { return int(cuGraphAddEventWaitNode(&out, g(), nullptr, 2, objects().event)); }, 1,
     "`dependencies` is null"},
    {"EventRecordNullEvent", [] { return int(cudaGraphAddEventRecordNode(&out, g(), nullptr, 0, nullptr)); }, 1,
     "`event` is null"},
    {"EmptyNullDependencyList", [] { return int(cuGraphAddEmptyNode(&out, g(), nullptr, 2)); }, 1,
     "dependency list cannot be null if numDependenies > 0"},
    {"KernelNullParams", [] { return int(cudaGraphAddKernelNode(&out, g(), nullptr, 0, nullptr)); }, 1,
     "`pNodeParams` is null"},
    {"KernelNullFunc", [] { return addKernel(nullptr, argument, nullptr); }, 1, "pNodeParams->func == nullptr"},
    {"KernelExtraOnly", [] { return addKernel(reinterpret_cast<void*>(neverRegistered), nullptr, argument); }, 801,
     "pNodeParams->extra not supported"},
    {"KernelNoArguments", [] { return addKernel(reinterpret_cast<void*>(neverRegistered), nullptr, nullptr); }, 1,
     "pNodeParams->func == nullptr && pNodeParams->extra == nullptr"},
    {"KernelArgumentsAndExtra",
     [] { return addKernel(reinterpret_cast<void*>(neverRegistered), argument, argument); }, 1,
     "pNodeParams->func != nullptr && pNodeParams->extra != nullptr"},
    {"KernelNotRegistered", [] { return addKernel(reinterpret_cast<void*>(neverRegistered), argument, nullptr); }, 1,
     "Kernel stub pointer has not been registered"},
    {"CopyNullParams", [] { return int(cudaGraphAddMemcpyNode(&out, g(), nullptr, 0, nullptr)); }, 1,
     "`pCopyParams` is null"},
    {"Copy1DNullDestination",
     [] { return int(cudaGraphAddMemcpyNode1D(&out, g(), nullptr, 0, nullptr, &out, 8, cudaMemcpyDefault)); }, 1,
     "`dst` is null"},
    {"Copy1DNullSource",
     [] { return int(cudaGraphAddMemcpyNode1D(&out, g(), nullptr, 0, &out, nullptr, 8, cudaMemcpyDefault)); }, 1,
     "`src` is null"},
    {"FromSymbolGraphBeforeOutput",
     [] {
       // Output and graph are both null, and the expected text names graph, so graph is checked
       // first here.
       return int(cudaGraphAddMemcpyNodeFromSymbol(nullptr, nullptr, nullptr, 0, &out, &notAVariable, 4, 0,
                                                   cudaMemcpyDeviceToHost));
     },
     1, "`graph` is null"},
    {"FromSymbolHostToDevice",
     [] {
       // A from-symbol copy accepts only the device-to-host or device-to-device kinds that the
       // expected text lists.
       return int(cudaGraphAddMemcpyNodeFromSymbol(&out, g(), nullptr, 0, &out, &notAVariable, 4, 0,
                                                   cudaMemcpyHostToDevice));
     },
     1, "kind != cudaMemcpyDeviceToHost && kind != cudaMemcpyDeviceToDevice"},
    {"ToSymbolDeviceToHost",
     [] {
       // The mirror case: a to-symbol copy accepts only host-to-device or device-to-device, so
       // device-to-host is refused.
       return int(cudaGraphAddMemcpyNodeToSymbol(&out, g(), nullptr, 0, &notAVariable, &out, 4, 0,
                                                 cudaMemcpyDeviceToHost));
     },
     1, "kind != cudaMemcpyHostToDevice && kind != cudaMemcpyDeviceToDevice"},
    {"ToSymbolNullSymbolDeviceToDevice",
     [] {
       // Device-to-device passes the kind check, so the null symbol is what gets refused.
       return int(
           cudaGraphAddMemcpyNodeToSymbol(&out, g(), nullptr, 0, nullptr, &out, 4, 0, cudaMemcpyDeviceToDevice));
     },
     1, "`symbol` is null"},
    {"MemsetNullParams", [] { return int(cudaGraphAddMemsetNode(&out, g(), nullptr, 0, nullptr)); }, 1,
     "`pMemsetParams` is null"},
    {"MemsetDriverNullParams", [] { return int(cuGraphAddMemsetNode(&out, g(), nullptr, 0, nullptr, nullptr)); }, 1,
     "`pMemsetParams` is null"},
    {"MemsetNullDestination",
     [] {
       // pitch 0, value 0, elementSize 1, width 4, height 1; only dst is wrong.
       cudaMemsetParams params{nullptr, 0, 0, 1, 4, 1};
       return int(cudaGraphAddMemsetNode(&out, g(), nullptr, 0, &params));
     },
     1, "pMemsetParams->dst == nullptr"},
    {"MemsetPitchBelowWidth",
     [] {
       // pitch 3 with width 4 and height 2: since 3 < 4, the call is refused.
       cudaMemsetParams params{&out, 3, 0, 1, 4, 2};
       return int(cudaGraphAddMemsetNode(&out, g(), nullptr, 0, &params));
     },
     1, "pMemsetParams->pitch < pMemsetParams->width"},
    {"HostNullParams", [] { return int(cuGraphAddHostNode(&out, g(), nullptr, 0, nullptr)); }, 1,
     "`pNodeParams` is null"},
    {"HostNullFunction",
     [] {
       cudaHostNodeParams params{nullptr, &out};
       return int(cudaGraphAddHostNode(&out, g(), nullptr, 0, &params));
     },
     1, "pNodeParams->fn == nullptr"},
    {"ChildNullGraph", [] { return int(cudaGraphAddChildGraphNode(&out, g(), nullptr, 0, nullptr)); }, 1,
     "`childGraph` is null"},
    {"AllocNullParams", [] { return int(cudaGraphAddMemAllocNode(&out, g(), nullptr, 0, nullptr)); }, 1,
     "`nodeParams` is null"},
    {"AllocManaged",
     [] {
       // Both allocType and location are wrong, and the allocType text with code 1 is expected.
       // The next row changes location alone and gets 801, so allocType is checked before
       // location.
       cudaMemAllocNodeParams params = objects().allocation;
       params.poolProps.allocType = cudaMemAllocationTypeInvalid;
       params.poolProps.location.type = cudaMemLocationTypeHost;
       return int(cudaGraphAddMemAllocNode(&out, g(), nullptr, 0, &params));
     },
     1, "nodeParams->poolProps.allocType should be cudaMemAllocationTypePinned"},
    {"AllocOnHost",
     [] {
       cudaMemAllocNodeParams params = objects().allocation;
       params.poolProps.location.type = cudaMemLocationTypeHost;
       return int(cudaGraphAddMemAllocNode(&out, g(), nullptr, 0, &params));
     },
     801, "nodeParams->poolProps.location.type should be cudaMemLocationTypeDevice"},
    {"FreeNull", [] { return int(cudaGraphAddMemFreeNode(&out, g(), nullptr, 0, nullptr)); }, 1, "`dptr` is null"},
    {"FreeOfOrdinaryAllocation",
     [] { return int(cudaGraphAddMemFreeNode(&out, g(), nullptr, 0, objects().device)); }, 1,
     "Tried to add a mem free node with a ptr, that's not from a graph allocation."},
    {"GenericNullParams", [] { return int(cudaGraphAddNode(&out, g(), nullptr, 0, nullptr)); }, 1,
     "`nodeParams` is null"},
    {"GenericExternalSemaphoreWait",
     [] {
       // The _v2 entry point takes an extra null argument before the count; the row pins the code
       // and text for type 9.
       cudaGraphNodeParams params = {};
       params.type = cudaGraphNodeType(9);
       return int(cudaGraphAddNode_v2(&out, g(), nullptr, nullptr, 0, &params));
     },
     1, "Graph node type not implemented yet :("},
    {"GenericTypeTwelve",
     [] {
       // Through the plain entry point, type 12 is refused with text that mentions
       // cudaGraphAddNode_v2.
       cudaGraphNodeParams params = {};
       params.type = cudaGraphNodeType(12);
       return int(cudaGraphAddNode(&out, g(), nullptr, 0, &params));
     },
     1, "cudaGraphAddNode_v2"},
    {"GenericEventWaitNullOutput",
     [] {
       // Valid event-wait parameters, so the null output alone is refused.
       cudaGraphNodeParams params = {};
       params.type = cudaGraphNodeTypeWaitEvent;
       params.eventWait.event = objects().event;
       return int(cudaGraphAddNode(nullptr, g(), nullptr, 0, &params));
     },
     1, "`graphNode` is null"},
};

class AddNodeErrors : public ::testing::TestWithParam<ErrorCase> {};

/// Besides the code and text: no node, no local id taken, no output written.
TEST_P(AddNodeErrors, CodeTextAndNothingAdded) {
  const ErrorCase& row = GetParam();
  // Forces construction before anything is measured, so the nodes and log entries it makes are not
  // charged to the row.
  objects();
  // Size and next local id are compared after the call; a refused call must neither add a node nor
  // use up an id.
  const std::size_t nodes = objects().graph->size();
  const std::uint32_t nextId = objects().graph->getNextLocalId();
  // Seeded with its own address, a value the call must leave in place.
  out = reinterpret_cast<cudaGraphNode_t>(&out);
  const std::uint32_t position = logPosition();
  EXPECT_EQ(row.call(), row.code);
  EXPECT_THAT(loggedSince(position), ::testing::HasSubstr(row.message));
  EXPECT_EQ(objects().graph->size(), nodes);
  EXPECT_EQ(objects().graph->getNextLocalId(), nextId);
  EXPECT_EQ(out, reinterpret_cast<cudaGraphNode_t>(&out));
}

// Test names come from each row's name.
INSTANTIATE_TEST_SUITE_P(GraphNodes, AddNodeErrors, ::testing::ValuesIn(addCases),
                         [](const auto& info) { return std::string(info.param.name); });

Objects& o() { return objects(); }

// Plausible kernel parameters with an unregistered func; the rows pass a null or host node, so the
// node check is what fails.
int setKernel(cudaGraphNode_t node) {
  cudaKernelNodeParams params{reinterpret_cast<void*>(neverRegistered), dim3(1), dim3(1), 0, argument, nullptr};
  return cudaGraphKernelNodeSetParams(node, &params);
}

// Valid host parameters, so only the exec and node arguments are under test.
int execHost(cudaGraphExec_t exec, cudaGraphNode_t node) {
  cudaHostNodeParams params{hostFunction, nullptr};
  return cudaGraphExecHostNodeSetParams(exec, node, &params);
}

// Zeroed parameters of the given type, applied through the shared exec.
int execGeneric(cudaGraphNode_t node, cudaGraphNodeType type) {
  cudaGraphNodeParams params = {};
  params.type = type;
  return cudaGraphExecNodeSetParams(o().exec, node, &params);
}

// Output targets whose values are never read; they only need to be non-null.
unsigned flag;
cudaGraph_t graphOut;
cudaLaunchAttributeValue value;

// Each row aims one change, get or exec call at an Objects handle chosen to fail one check; for
// example, `late` is a host node missing from exec, and a memset change on it expects the
// wrong-kind text rather than the lookup failure.
const ErrorCase changeCases[] = {
    {"KernelSetNullNode", [] { return setKernel(nullptr); }, 1, "`node` is null"},
    {"KernelSetOnHostNode", [] { return setKernel(o().host); }, 1, "node is the wrong type of node"},
    {"KernelGetNullParams", [] { return int(cudaGraphKernelNodeGetParams(o().host, nullptr)); }, 1,
     "`pNodeParams` is null"},
    {"KernelGetOnCopyNode",
     [] {
       cudaKernelNodeParams params;
       return int(cudaGraphKernelNodeGetParams(o().copy, &params));
     },
     1, "node is the wrong type of node"},
    {"CopyAttributesNullSource", [] { return int(cudaGraphKernelNodeCopyAttributes(nullptr, o().kernel)); }, 1,
     "`src` is null"},
    {"CopyAttributesNullDestination", [] { return int(cuGraphKernelNodeCopyAttributes(nullptr, o().kernel)); }, 1,
     "`dst` is null"},
    {"CopyAttributesFromHostNode", [] { return int(cudaGraphKernelNodeCopyAttributes(o().host, o().kernel)); }, 1,
     "node is the wrong type of node"},
    {"GetAttributeNullValue",
     [] { return int(cudaGraphKernelNodeGetAttribute(o().kernel, cudaLaunchAttributePriority, nullptr)); }, 1,
     "`value` is null"},
    {"SetAttributeNullValue",
     [] { return int(cuGraphKernelNodeSetAttribute(o().fill, CU_LAUNCH_ATTRIBUTE_PRIORITY, nullptr)); }, 1,
     "`value` is null"},
    {"SetAttributeNotKept",
     [] { return int(cudaGraphKernelNodeSetAttribute(o().kernel, cudaLaunchAttributeID(11), &value)); }, 1,
     "attribute is not applicable"},
    {"GetAttributeOnFillNode",
     [] { return int(cudaGraphKernelNodeGetAttribute(o().fill, cudaLaunchAttributePriority, &value)); }, 1,
     "node is the wrong type of node"},
    {"MemcpyGetOnFillNode",
     [] {
       // fill is a memset node, so asking it for copy parameters is refused.
       cudaMemcpy3DParms params;
       return int(cudaGraphMemcpyNodeGetParams(o().fill, &params));
     },
     1, "node is the wrong type of node"},
    {"Memcpy1DSetNullSource",
     [] { return int(cudaGraphMemcpyNodeSetParams1D(o().copy, &flag, nullptr, 4, cudaMemcpyDefault)); }, 1,
     "`src` is null"},
    {"MemsetGetNullParams", [] { return int(cuGraphMemsetNodeGetParams(o().fill, nullptr)); }, 1,
     "`pNodeParams` is null"},
    {"HostGetOnKernelNode",
     [] {
       cudaHostNodeParams params;
       return int(cudaGraphHostNodeGetParams(o().kernel, &params));
     },
     1, "node is the wrong type of node"},
    {"EventGetNullOutput", [] { return int(cudaGraphEventWaitNodeGetEvent(o().wait, nullptr)); }, 1,
     "`event` is null"},
    {"RecordSetEventOnWaitNode", [] { return int(cudaGraphEventRecordNodeSetEvent(o().wait, o().event)); }, 1,
     "node is the wrong type of node"},
    {"RecordSetNullEvent", [] { return int(cuGraphEventRecordNodeSetEvent(o().record, nullptr)); }, 1,
     "`event` is null"},
    {"ChildGetNullOutput", [] { return int(cudaGraphChildGraphNodeGetGraph(o().child, nullptr)); }, 1,
     "`pGraph` is null"},
    {"ChildGetOnEmptyNode", [] { return int(cuGraphChildGraphNodeGetGraph(o().empty, &graphOut)); }, 1,
     "node is the wrong type of node"},
    {"AllocGetNullOutput", [] { return int(cudaGraphMemAllocNodeGetParams(nullptr, nullptr)); }, 1,
     "`params_out` is null"},
    {"AllocGetNullNode",
     [] {
       // With params given, the null node is reported, while the row above with both null reports
       // params_out, so the output is checked first.
       cudaMemAllocNodeParams params;
       return int(cudaGraphMemAllocNodeGetParams(nullptr, &params));
     },
     1, "`node` is null"},
    {"FreeGetOnAllocNode",
     [] {
       // alloc is an allocation node, so asking it for free-node parameters is refused as the
       // wrong kind.
       CUdeviceptr address;
       return int(cuGraphMemFreeNodeGetParams(o().alloc, &address));
     },
     1, "node is the wrong type of node"},
    {"FreeGetNullOutput", [] { return int(cudaGraphMemFreeNodeGetParams(o().alloc, nullptr)); }, 1,
     "`dptr_out` is null"},
    {"ExecNullGraph", [] { return execHost(nullptr, o().host); }, 1, "`hGraphExec` is null"},
    {"ExecWrongKind", [] { return execHost(o().exec, o().fill); }, 1, "node is the wrong type of node"},
    {"ExecNodeAddedLater", [] { return execHost(o().exec, o().late); }, 1, "Could not find graph node in exec."},
    {"ExecRecordSetNullEvent",
     [] { return int(cudaGraphExecEventRecordNodeSetEvent(o().exec, o().record, nullptr)); }, 1,
     "`event` is null"},
    {"ExecChildNullGraph", [] { return int(cuGraphExecChildGraphNodeSetParams(o().exec, o().child, nullptr)); }, 1,
     "`childGraph` is null"},
    {"ExecChildNullExec", [] { return int(cudaGraphExecChildGraphNodeSetParams(nullptr, o().child, nullptr)); }, 1,
     "`hGraphExec` is null"},
    {"GenericSetNullParams", [] { return int(cudaGraphNodeSetParams(o().host, nullptr)); }, 1,
     "`nodeParams` is null"},
    {"GenericSetKernelOnCopyNode", [] { return setGeneric(o().copy, cudaGraphNodeTypeKernel); }, 1,
     "node is the wrong type of node"},
    {"GenericSetAllocationOnKernelNode", [] { return setGeneric(o().kernel, cudaGraphNodeTypeMemAlloc); }, 801,
     "the parameters of allocation/free nodes may not be changed"},
    {"GenericSetTypeEight", [] { return setGeneric(o().host, cudaGraphNodeType(8)); }, 1,
     "Graph node type not implemented yet :("},
    {"GenericSetChildWithoutGraph", [] { return setGeneric(o().child, cudaGraphNodeTypeGraph); }, 1,
     "`childGraph` is null"},
    {"GenericExecFree", [] { return execGeneric(o().empty, cudaGraphNodeTypeMemFree); }, 801,
     "the parameters of allocation/free nodes may not be changed"},
    {"GenericExecTypeThirteen", [] { return execGeneric(o().empty, cudaGraphNodeType(13)); }, 1,
     "Graph node type not implemented yet :("},
    {"GenericExecMemsetOnNodeAddedLater", [] { return execGeneric(o().late, cudaGraphNodeTypeMemset); }, 1,
     "node is the wrong type of node"},
    {"GetEnabledNullOutput", [] { return int(cudaGraphNodeGetEnabled(o().exec, o().host, nullptr)); }, 1,
     "`isEnabled` is null"},
    {"GetEnabledNullNode", [] { return int(cuGraphNodeGetEnabled(o().exec, nullptr, &flag)); }, 1,
     "`node` is null"},
    {"GetEnabledNullExec", [] { return int(cudaGraphNodeGetEnabled(nullptr, o().host, &flag)); }, 1,
     "`hGraphExec` is null"},
    {"GetEnabledNodeAddedLater", [] { return int(cudaGraphNodeGetEnabled(o().exec, o().late, &flag)); }, 1,
     "Could not find graph node in exec."},
    {"SetEnabledNodeOfAnotherGraph", [] { return int(cuGraphNodeSetEnabled(o().exec, o().foreign, 0)); }, 1,
     "Could not find graph node in exec."},
};

class ChangeNodeErrors : public ::testing::TestWithParam<ErrorCase> {};

// Only code and text are checked here; no graph state is compared before and after the call.
TEST_P(ChangeNodeErrors, CodeAndText) {
  const ErrorCase& row = GetParam();
  // As in the add test, construction happens before the log position is read.
  objects();
  const std::uint32_t position = logPosition();
  EXPECT_EQ(row.call(), row.code);
  EXPECT_THAT(loggedSince(position), ::testing::HasSubstr(row.message));
}

INSTANTIATE_TEST_SUITE_P(GraphNodes, ChangeNodeErrors, ::testing::ValuesIn(changeCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
