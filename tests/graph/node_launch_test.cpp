// Graphs built by hand through the node entry points, instantiated and
// launched on the simulated GPU: every node kind does its work in order, and
// changes made to an executable graph's nodes reach its next launch.
#include <cuda.h>
#include <cuda_runtime_api.h>
#include <driver_functions.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../streams/stream_gate.h"
#include "graph/template_graph.h"

namespace {

using quorvane::Template::Graph;

// Builds graphs node by node through the runtime and driver entry points, instantiates them and
// launches them on a non-blocking stream. Each test then checks the host buffers and what a host
// node recorded. The NodeLaunch fixture owns the buffers, streams, events and the executable
// graph. Its TearDown drains both streams before freeing any of them. ExecSetters runs each row of
// execChanges against one fill-copy-look graph in three steps: launch, change one executable node
// and launch again, then re-instantiate from the template. Every buffer is 256 bytes, and outIs
// checks all of them.
constexpr std::size_t bytes = 256;

/// A host node's record of the first byte it found in the output.
struct Seen {
  // Host buffer the copy node writes. SetUp sets it before any launch, because look reads through
  // it.
  const unsigned char* out;
  std::atomic<int> calls{0};
  // Stays -1 until look first runs, so a host node that never ran is told apart from one that read
  // a byte.
  std::atomic<int> firstByte{-1};
};

// look stores out[0] before it bumps calls, so a test that sees a nonzero count also sees the
// byte.
void look(void* data) {
  auto* seen = static_cast<Seen*>(data);
  seen->firstByte = seen->out[0];
  seen->calls.fetch_add(1);
}

// Replacement callback that counts a run without reading out, so firstByte keeps what look stored
// on an earlier launch.
void countOnly(void* data) { static_cast<Seen*>(data)->calls.fetch_add(1); }

class NodeLaunch : public ::testing::Test {
protected:
  void SetUp() override {
    // Both streams are non-blocking, so neither orders itself against the legacy stream. Work on
    // side reaches the graph only through the ready event.
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
    ASSERT_EQ(cudaStreamCreateWithFlags(&side, cudaStreamNonBlocking), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&device, bytes), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&staging, bytes), cudaSuccess);
    // Pinned host memory is the target of the device-to-host copy nodes. other is written only
    // when a row redirects the copy there.
    ASSERT_EQ(cudaMallocHost(reinterpret_cast<void**>(&out), bytes), cudaSuccess);
    ASSERT_EQ(cudaMallocHost(reinterpret_cast<void**>(&other), bytes), cudaSuccess);
    // start anchors elapsed-time checks. recorded and rebound are targets of record nodes. ready
    // is the event the wait node waits for.
    ASSERT_EQ(cudaEventCreate(&start), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&recorded), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&rebound), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&ready), cudaSuccess);
    // Must run before any launch, since look dereferences seen.out.
    seen.out = out;
    // Pre-fills both buffers so a copy that never ran shows as 0xEE; that is the value the rows
    // below expect for an untouched buffer.
    clear();
  }
  void TearDown() override {
    // Drains both streams before freeing, because a launch or a side-stream memset may still use
    // the buffers and events.
    cudaStreamSynchronize(stream);
    cudaStreamSynchronize(side);
    // exec stays null in tests that never instantiate. Tests that re-instantiate destroy the old
    // one first, so only the last is freed here.
    if (exec) cudaGraphExecDestroy(exec);
    for (cudaEvent_t event : {start, recorded, rebound, ready})
      cudaEventDestroy(event);
    cudaFreeHost(out);
    cudaFreeHost(other);
    cudaFree(staging);
    cudaFree(device);
    cudaStreamDestroy(side);
    cudaStreamDestroy(stream);
  }

  void clear() {
    std::memset(out, 0xEE, bytes);
    std::memset(other, 0xEE, bytes);
  }
  /// Launches and waits; the result is in `out`.
  void launch() {
    ASSERT_EQ(cudaGraphLaunch(exec, stream), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  }
  // True only when all 256 bytes equal value. The first mismatch ends the scan.
  bool outIs(const unsigned char* buffer, unsigned char value) {
    for (std::size_t i = 0; i < bytes; ++i)
      if (buffer[i] != value) return false;
    return true;
  }
  cudaGraph_t g() { return graph->handle(); }

  /// fill device with `value`, copy it to `out`, then look at `out`.
  void buildFillCopyLook(unsigned char value) {
    // Fields are dst, pitch, value, elementSize, width and height. One row of 256 one-byte
    // elements needs no pitch, hence the 0.
    const cudaMemsetParams fillParams = {device, 0, value, 1, bytes, 1};
    ASSERT_EQ(cudaGraphAddMemsetNode(&fill, g(), nullptr, 0, &fillParams), cudaSuccess);
    // The copy depends on fill and the host node depends on the copy, so look always reads out
    // after the fill value has reached it.
    ASSERT_EQ(cudaGraphAddMemcpyNode1D(&copy, g(), &fill, 1, out, device, bytes, cudaMemcpyDeviceToHost),
              cudaSuccess);
    const cudaHostNodeParams lookParams = {look, &seen};
    ASSERT_EQ(cudaGraphAddHostNode(&host, g(), &copy, 1, &lookParams), cudaSuccess);
    // Instantiated at once, so a node added to the template afterwards needs a fresh instantiate
    // to reach a launch.
    ASSERT_EQ(cudaGraphInstantiate(&exec, g(), 0), cudaSuccess);
  }

  // As a member it is destroyed after TearDown has destroyed exec.
  std::unique_ptr<Graph> graph = std::make_unique<Graph>();
  cudaGraphExec_t exec = nullptr;
  cudaStream_t stream = nullptr, side = nullptr;
  void* device = nullptr;
  void* staging = nullptr;
  unsigned char* out = nullptr;
  unsigned char* other = nullptr;
  cudaEvent_t start = nullptr, recorded = nullptr, rebound = nullptr, ready = nullptr;
  // Set by buildFillCopyLook and kept so the ExecSetters rows can change those exact nodes.
  cudaGraphNode_t fill = nullptr, copy = nullptr, host = nullptr;
  Seen seen;
};

TEST_F(NodeLaunch, EveryNodeKindDoesItsWorkInOrder) {
  // The event wait holds the graph until the side stream's fill is done.
  quorvane::test::StreamGate gate;
  // The 0x5A memset and the record of ready are queued behind the gate until gate.open(), so the
  // check after settle() can see the graph still waiting.
  gate.block(side);
  ASSERT_EQ(cudaMemsetAsync(device, 0x5A, bytes, side), cudaSuccess);
  ASSERT_EQ(cudaEventRecord(ready, side), cudaSuccess);

  // Shape: wait and alloc→fillScratch are roots that meet at child. child→join→copyOut, then
  // copyOut→look→record. freeScratch also depends on copyOut.
  cudaGraphNode_t wait, alloc, fillScratch, child, join, copyOut, look, record, freeScratch;
  ASSERT_EQ(cudaGraphAddEventWaitNode(&wait, g(), nullptr, 0, ready), cudaSuccess);
  cudaMemAllocNodeParams scratch{};
  scratch.poolProps.allocType = cudaMemAllocationTypePinned;
  scratch.poolProps.location = {cudaMemLocationTypeDevice, 0};
  scratch.bytesize = bytes;
  // The add writes the planned address into scratch.dptr, and the nodes added next use that
  // address.
  ASSERT_EQ(cudaGraphAddMemAllocNode(&alloc, g(), nullptr, 0, &scratch), cudaSuccess);
  // Fills the allocation with 0x11 first. If the child's copy did not follow this fill, 0x11 could
  // reach out instead of 0x5A.
  const cudaMemsetParams scratchFill = {scratch.dptr, 0, 0x11, 1, bytes, 1};
  ASSERT_EQ(cudaGraphAddMemsetNode(&fillScratch, g(), &alloc, 1, &scratchFill), cudaSuccess);
  // The child copies the waited-for bytes through the graph allocation.
  // Handles name graphs made on the heap, as the API makes them.
  auto innerGraph = std::make_unique<Graph>();
  Graph& inner = *innerGraph;
  cudaGraphNode_t in, through;
  // in copies device into the allocation, and through moves it on to staging, which copyOut reads.
  ASSERT_EQ(cudaGraphAddMemcpyNode1D(&in, inner.handle(), nullptr, 0, scratch.dptr, device, bytes,
                                     cudaMemcpyDeviceToDevice),
            cudaSuccess);
  ASSERT_EQ(cudaGraphAddMemcpyNode1D(&through, inner.handle(), &in, 1, staging, scratch.dptr, bytes,
                                     cudaMemcpyDeviceToDevice),
            cudaSuccess);
  // The child waits on both roots: on the event, so device already holds 0x5A, and on the scratch
  // fill, so in overwrites it rather than preceding it.
  const cudaGraphNode_t before[] = {wait, fillScratch};
  ASSERT_EQ(cudaGraphAddChildGraphNode(&child, g(), before, 2, inner.handle()), cudaSuccess);
  // The empty node only passes the ordering from child on to copyOut.
  ASSERT_EQ(cudaGraphAddEmptyNode(&join, g(), &child, 1), cudaSuccess);
  ASSERT_EQ(cudaGraphAddMemcpyNode1D(&copyOut, g(), &join, 1, out, staging, bytes, cudaMemcpyDeviceToHost),
            cudaSuccess);
  // ::look names the free function, since the local node handle look hides it.
  const cudaHostNodeParams lookParams = {::look, &seen};
  ASSERT_EQ(cudaGraphAddHostNode(&look, g(), &copyOut, 1, &lookParams), cudaSuccess);
  ASSERT_EQ(cudaGraphAddEventRecordNode(&record, g(), &look, 1, recorded), cudaSuccess);
  // Depends on copyOut, which comes after the child, so the allocation stays live through both of
  // the child's copies.
  ASSERT_EQ(cudaGraphAddMemFreeNode(&freeScratch, g(), &copyOut, 1, scratch.dptr), cudaSuccess);
  ASSERT_EQ(cudaGraphInstantiate(&exec, g(), 0), cudaSuccess);

  // Recorded on stream before the launch, so the elapsed time from start to recorded can only be
  // measured if the record node recorded its event.
  ASSERT_EQ(cudaEventRecord(start, stream), cudaSuccess);
  ASSERT_EQ(cudaGraphLaunch(exec, stream), cudaSuccess);
  quorvane::test::settle();
  // A host node that had already run would have bumped calls, so zero shows the wait node is
  // holding the graph.
  EXPECT_EQ(seen.calls.load(), 0) << "the graph ran before the event it waits for";
  gate.open();
  ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  // Trace: device 0x5A → scratch → staging → out, and the 0x11 scratch fill is overwritten on the
  // way.
  EXPECT_TRUE(outIs(out, 0x5A));
  EXPECT_EQ(seen.calls.load(), 1);
  EXPECT_EQ(seen.firstByte.load(), 0x5A);
  // Only the returned status is checked, not the value left in ms.
  float ms = -1;
  EXPECT_EQ(cudaEventElapsedTime(&ms, start, recorded), cudaSuccess) << "the record node recorded its event";

  // Replays see the memory again; the graph allocation is made anew.
  clear();
  // On the graph's stream: a memset of device memory may return before it
  // lands, and this stream does not wait for the legacy stream.
  ASSERT_EQ(cudaMemsetAsync(device, 0x6B, bytes, stream), cudaSuccess);
  // device now holds 0x6B. ready completed during the first launch, so the wait node does not hold
  // this launch.
  launch();
  EXPECT_TRUE(outIs(out, 0x6B));
  // One call from each of the two launches.
  EXPECT_EQ(seen.calls.load(), 2);
}

/// One change of an executable graph's node and what the next launch then
/// leaves in the two host buffers.
struct ExecChange {
  // Becomes the suffix of the test name when the suite is instantiated.
  const char* name;
  // Returns either a runtime or a driver status as an int. The test compares it with cudaSuccess,
  // and CUDA_SUCCESS has the same value, zero.
  std::function<int(NodeLaunch&)> change;
  // Value every byte of out must hold after the second launch.
  unsigned char out;
  unsigned char other;
  // Host-node calls the second launch adds to the one from the first launch.
  int looks;
};

// Public accessors let the free lambdas in execChanges reach the fixture's protected members.
class ExecSetters : public NodeLaunch, public ::testing::WithParamInterface<ExecChange> {
public:
  cudaGraphExec_t executable() { return exec; }
  cudaGraphNode_t fillNode() { return fill; }
  cudaGraphNode_t copyNode() { return copy; }
  cudaGraphNode_t hostNode() { return host; }
  void* deviceMemory() { return device; }
  unsigned char* otherOut() { return other; }
  Seen* seenBy() { return &seen; }
};

// The first launch writes 0x21. device is then set to 0x77 on the graph's own stream, ahead of the
// second launch, so a row that disables the fill sees 0x77 copied.
TEST_P(ExecSetters, NextLaunchRunsTheChange) {
  const ExecChange& row = GetParam();
  buildFillCopyLook(0x21);
  launch();
  ASSERT_TRUE(outIs(out, 0x21));
  clear();
  ASSERT_EQ(cudaMemsetAsync(device, 0x77, bytes, stream), cudaSuccess);
  ASSERT_EQ(row.change(*this), cudaSuccess);
  launch();
  EXPECT_TRUE(outIs(out, row.out)) << int(out[0]);
  EXPECT_TRUE(outIs(other, row.other)) << int(other[0]);
  // One call from the first launch plus whatever the changed graph adds.
  EXPECT_EQ(seen.calls.load(), 1 + row.looks);

  // The template keeps what it was given.
  cudaGraphExecDestroy(exec);
  // Re-instantiates from the template. Had a row's change leaked into the template, this launch
  // would not show 0x21.
  ASSERT_EQ(cudaGraphInstantiate(&exec, g(), 0), cudaSuccess);
  clear();
  launch();
  EXPECT_TRUE(outIs(out, 0x21));
}

// Valid because only ExecSetters objects reach the row lambdas.
ExecSetters& as(NodeLaunch& test) { return static_cast<ExecSetters&>(test); }

// One-row fill of the whole 256-byte device buffer with value.
cudaMemsetParams fillOf(ExecSetters& t, unsigned char value) {
  return {t.deviceMemory(), 0, value, 1, bytes, 1};
}

// Each row is a name, the change, the expected bytes of out and other, and the extra host calls.
// With the fill disabled, the 0x77 memset is what gets copied. With the host node disabled, out
// still gets 0x21 but look does not run, so looks is 0.
const ExecChange execChanges[] = {
    {"FillValue",
     [](NodeLaunch& t) {
       // The fill now writes 0x42. The copy still targets out, so other stays 0xEE.
       const cudaMemsetParams params = fillOf(as(t), 0x42);
       return int(cudaGraphExecMemsetNodeSetParams(as(t).executable(), as(t).fillNode(), &params));
     },
     0x42, 0xEE, 1},
    {"FillValueTagged",
     [](NodeLaunch& t) {
       // Tagged form of the same change. The struct is zeroed first, then the memset member is
       // filled byte for byte.
       cudaGraphNodeParams params = {};
       params.type = cudaGraphNodeTypeMemset;
       const cudaMemsetParams fill = fillOf(as(t), 0x43);
       std::memcpy(&params.memset, &fill, sizeof fill);
       return int(cudaGraphExecNodeSetParams(as(t).executable(), as(t).fillNode(), &params));
     },
     0x43, 0xEE, 1},
    {"CopyDestination",
     [](NodeLaunch& t) {
       // Redirects the copy to other. The fill still writes 0x21 over the 0x77, so other gets 0x21
       // and out stays 0xEE.
       return int(cudaGraphExecMemcpyNodeSetParams1D(as(t).executable(), as(t).copyNode(), as(t).otherOut(),
                                                     as(t).deviceMemory(), bytes, cudaMemcpyDefault));
     },
     0xEE, 0x21, 1},
    {"CopyDestinationThreeDimensional",
     [](NodeLaunch& t) {
       // Pitch 64 and 64×4×1 extent: four 64-byte rows make 256 bytes, the same span as the 1D
       // copy.
       cudaMemcpy3DParms box = {};
       box.srcPtr = make_cudaPitchedPtr(as(t).deviceMemory(), 64, 64, 4);
       box.dstPtr = make_cudaPitchedPtr(as(t).otherOut(), 64, 64, 4);
       box.extent = make_cudaExtent(64, 4, 1);
       box.kind = cudaMemcpyDeviceToHost;
       return int(cudaGraphExecMemcpyNodeSetParams(as(t).executable(), as(t).copyNode(), &box));
     },
     0xEE, 0x21, 1},
    {"HostFunction",
     [](NodeLaunch& t) {
       // Swaps in countOnly. calls still rises by one, and firstByte keeps the 0x21 that look
       // stored on the first launch.
       const cudaHostNodeParams params = {countOnly, as(t).seenBy()};
       return int(cuGraphExecHostNodeSetParams(as(t).executable(), as(t).hostNode(),
                                               reinterpret_cast<const CUDA_HOST_NODE_PARAMS*>(&params)));
     },
     0x21, 0xEE, 1},
    {"DisabledFill",
     [](NodeLaunch& t) { return int(cudaGraphNodeSetEnabled(as(t).executable(), as(t).fillNode(), 0)); }, 0x77,
     0xEE, 1},
    {"DisabledHost",
     [](NodeLaunch& t) { return int(cuGraphNodeSetEnabled(as(t).executable(), as(t).hostNode(), 0)); }, 0x21, 0xEE,
     0},
};

// The row's name becomes the parameter suffix of each test.
INSTANTIATE_TEST_SUITE_P(GraphNodes, ExecSetters, ::testing::ValuesIn(execChanges),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NodeLaunch, RefusedExecChangeKeepsTheLaunch) {
  buildFillCopyLook(0x31);
  launch();
  // Differs from the baked fill in pitch and height.
  const cudaMemsetParams refused = {device, 1, 0x99, 1, bytes, 2};
  // A refused set must leave the node as it was, so the next launch still writes 0x31.
  EXPECT_EQ(cudaGraphExecMemsetNodeSetParams(exec, fill, &refused), cudaErrorInvalidValue);
  clear();
  launch();
  EXPECT_TRUE(outIs(out, 0x31));
}

TEST_F(NodeLaunch, ChildGraphReplacementRunsAtNextLaunch) {
  auto firstGraph = std::make_unique<Graph>(), secondGraph = std::make_unique<Graph>();
  Graph &first = *firstGraph, &second = *secondGraph;
  cudaGraphNode_t node, child;
  // The copy depends on child, so out shows which child's fill ran: 0x0A before the replacement
  // and 0x0B after it.
  const cudaMemsetParams one = {device, 0, 0x0A, 1, bytes, 1};
  const cudaMemsetParams two = {device, 0, 0x0B, 1, bytes, 1};
  ASSERT_EQ(cudaGraphAddMemsetNode(&node, first.handle(), nullptr, 0, &one), cudaSuccess);
  ASSERT_EQ(cudaGraphAddMemsetNode(&node, second.handle(), nullptr, 0, &two), cudaSuccess);
  ASSERT_EQ(cudaGraphAddChildGraphNode(&child, g(), nullptr, 0, first.handle()), cudaSuccess);
  ASSERT_EQ(cudaGraphAddMemcpyNode1D(&copy, g(), &child, 1, out, device, bytes, cudaMemcpyDefault), cudaSuccess);
  ASSERT_EQ(cudaGraphInstantiate(&exec, g(), 0), cudaSuccess);
  launch();
  EXPECT_TRUE(outIs(out, 0x0A));
  // Replaces only exec's child. The template still names first.
  ASSERT_EQ(cudaGraphExecChildGraphNodeSetParams(exec, child, second.handle()), cudaSuccess);
  clear();
  launch();
  EXPECT_TRUE(outIs(out, 0x0B));
}

// A disabled child-graph node runs none of its child's work, nested child
// graphs included; the copy behind it still waits for it and runs.
TEST_F(NodeLaunch, DisabledChildGraphRunsNothing) {
  // Graph handles name objects in the handle arena, so the graphs are made
  // on the heap.
  auto innerGraph = std::make_unique<Graph>(), outerGraph = std::make_unique<Graph>();
  Graph &inner = *innerGraph, &outer = *outerGraph;
  cudaGraphNode_t node, child;
  const cudaMemsetParams innerFill = {device, 0, 0x0A, 1, bytes, 1};
  // outer fills the first 128 bytes with 0x0B after inner fills all 256 with 0x0A. An enabled
  // launch therefore leaves 0x0B at byte 0 and 0x0A at byte 255.
  const cudaMemsetParams outerFill = {device, 0, 0x0B, 1, bytes / 2, 1};
  ASSERT_EQ(cudaGraphAddMemsetNode(&node, inner.handle(), nullptr, 0, &innerFill), cudaSuccess);
  ASSERT_EQ(cudaGraphAddChildGraphNode(&node, outer.handle(), nullptr, 0, inner.handle()), cudaSuccess);
  ASSERT_EQ(cudaGraphAddMemsetNode(&node, outer.handle(), &node, 1, &outerFill), cudaSuccess);
  ASSERT_EQ(cudaGraphAddChildGraphNode(&child, g(), nullptr, 0, outer.handle()), cudaSuccess);
  ASSERT_EQ(cudaGraphAddMemcpyNode1D(&copy, g(), &child, 1, out, device, bytes, cudaMemcpyDefault), cudaSuccess);
  ASSERT_EQ(cudaGraphInstantiate(&exec, g(), 0), cudaSuccess);
  ASSERT_EQ(cudaMemset(device, 0x77, bytes), cudaSuccess);
  // The flag is set on exec, and the child node of the template keeps its own flag.
  ASSERT_EQ(cudaGraphNodeSetEnabled(exec, child, 0), cudaSuccess);
  launch();
  // With nothing in the child run, the copy moves the 0x77 unchanged. Both ends are printed if it
  // fails.
  EXPECT_TRUE(outIs(out, 0x77)) << int(out[0]) << " " << int(out[bytes - 1]);
  ASSERT_EQ(cudaGraphNodeSetEnabled(exec, child, 1), cudaSuccess);
  clear();
  launch();
  EXPECT_EQ(out[0], 0x0B);
  EXPECT_EQ(out[bytes - 1], 0x0A);
}

// Events recorded by record nodes carry the times of the nodes' runs: the
// span across a host node that sleeps covers the sleep, at every launch.
TEST_F(NodeLaunch, RecordNodesTimeTheirRun) {
  cudaEvent_t first = nullptr, second = nullptr;
  ASSERT_EQ(cudaEventCreate(&first), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&second), cudaSuccess);
  cudaGraphNode_t before, pause, after;
  ASSERT_EQ(cudaGraphAddEventRecordNode(&before, g(), nullptr, 0, first), cudaSuccess);
  const cudaHostNodeParams sleepParams = {
      [](void*) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }, nullptr};
  ASSERT_EQ(cudaGraphAddHostNode(&pause, g(), &before, 1, &sleepParams), cudaSuccess);
  ASSERT_EQ(cudaGraphAddEventRecordNode(&after, g(), &pause, 1, second), cudaSuccess);
  ASSERT_EQ(cudaGraphInstantiate(&exec, g(), 0), cudaSuccess);
  // Two rounds show each launch records both events again rather than keeping the first launch's
  // times.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(cudaEventRecord(start, stream), cudaSuccess);
    launch();
    float span = -1, total = -1;
    EXPECT_EQ(cudaEventElapsedTime(&span, first, second), cudaSuccess);
    // 19.5 ms leaves room for timer rounding below the 20 ms sleep. The one-minute upper bound
    // rejects a span far beyond it.
    EXPECT_GE(span, 19.5f);
    EXPECT_LT(span, 60000.0f);
    EXPECT_EQ(cudaEventElapsedTime(&total, start, second), cudaSuccess);
    // start is recorded on stream before the launch, so start→second covers at least first→second.
    EXPECT_GE(total, span);
    EXPECT_LT(total, 60000.0f);
  }
  // These events are local to the test, so TearDown does not destroy them.
  cudaEventDestroy(first);
  cudaEventDestroy(second);
}

// A launch after the record node of an executable graph was given another
// event records that event, not the one the earlier bake bound.
TEST_F(NodeLaunch, ExecEventChangeBindsAtNextLaunch) {
  buildFillCopyLook(0x51);
  cudaGraphNode_t record;
  // The record node is added after instantiation, so exec is rebuilt for it to run. The old exec
  // is destroyed first.
  ASSERT_EQ(cudaGraphAddEventRecordNode(&record, g(), &host, 1, recorded), cudaSuccess);
  cudaGraphExecDestroy(exec);
  ASSERT_EQ(cudaGraphInstantiate(&exec, g(), 0), cudaSuccess);
  ASSERT_EQ(cudaEventRecord(start, stream), cudaSuccess);
  launch();
  // Rebinds in exec only. start→rebound can be measured only if the second launch recorded
  // rebound.
  ASSERT_EQ(cudaGraphExecEventRecordNodeSetEvent(exec, record, rebound), cudaSuccess);
  launch();
  float ms = -1;
  EXPECT_EQ(cudaEventElapsedTime(&ms, start, rebound), cudaSuccess);
}

} // namespace
