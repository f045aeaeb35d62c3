// A multi-stream pipeline (two copies in on forked streams, a kernel after
// the join, a copy out and a host callback) captured once and replayed gives,
// launch after launch, what running it directly gives. The kernel is a
// stand-in whose simulated twin runs on the host.
#include <cuda.h>
#include <cuda_runtime_api.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "code/kernel_call.h"
#include "code/registered_symbols.h"
#include "engine/stream.h"
#include "qvsim/kernel_twin.h"

namespace quorvane {
namespace {

// Checks that a fork/join pipeline gives the same results whether it is run directly or captured
// once into a graph and replayed. The fixture creates three non-blocking streams, three events,
// three pinned host buffers and three device buffers. It registers `combine` as the host twin of a
// kernel keyed on the fixture's own address. `prepare` rewrites the pinned inputs in place,
// `issue` enqueues the whole pipeline, and `recordSum` appends to `sums` under `mutex`. The test
// first runs `rounds` direct runs, then captures a single `issue`, inspects the graph's nodes, and
// replays it with fresh inputs each round.
constexpr std::uint32_t count = 256;
constexpr std::size_t bytes = count * sizeof(std::uint32_t);
constexpr int rounds = 100;

// Byte layout shared by `issue`, which packs it into the call's argument bytes, and `combine`,
// which copies it back out; the device pointers travel as 64-bit integers.
struct Arguments {
  std::uint64_t a;
  std::uint64_t b;
  std::uint64_t out;
  std::uint32_t count;
};

/// out[i] = a[i] * 3 + b[i] + i: wrong unless both copies in finished first.
void combine(const void* kernarg, const hsa_kernel_dispatch_packet_t*, void*) {
  Arguments arguments;
  std::memcpy(&arguments, kernarg, sizeof arguments);
  auto* a = reinterpret_cast<const std::uint32_t*>(arguments.a);
  auto* b = reinterpret_cast<const std::uint32_t*>(arguments.b);
  auto* out = reinterpret_cast<std::uint32_t*>(arguments.out);
  for (std::uint32_t i = 0; i < arguments.count; ++i)
    out[i] = a[i] * 3 + b[i] + i;
}

class CapturedPipeline : public ::testing::Test {
protected:
  void SetUp() override {
    for (cudaStream_t& stream : streams)
      ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
    for (cudaEvent_t& event : events)
      ASSERT_EQ(cudaEventCreateWithFlags(&event, cudaEventDisableTiming), cudaSuccess);
    for (std::uint32_t*& buffer : host)
      ASSERT_EQ(cudaMallocHost(reinterpret_cast<void**>(&buffer), bytes), cudaSuccess);
    for (void*& buffer : device)
      ASSERT_EQ(cudaMalloc(&buffer, bytes), cudaSuccess);
    descriptor.usage = KernelResourceUsage{0, 0, 16, 16, false};
    // The fixture's address serves as a key that is unique while the test runs; the twin
    // registration and removal both use it.
    descriptor.address = reinterpret_cast<std::uint64_t>(this);
    info.header = 1024;
    kernel = DeviceKernel{&descriptor, &descriptor, &info};
    // From here on, launches of this kernel run `combine` on the host.
    qvsimRegisterKernelTwinForObject(descriptor.address, combine, nullptr);
  }
  void TearDown() override {
    // Draining every stream first keeps pending copies and callbacks from touching buffers or a
    // twin registration that are released below.
    for (cudaStream_t stream : streams)
      cudaStreamSynchronize(stream);
    qvsimUnregisterKernelTwinForObject(descriptor.address);
    for (std::uint32_t* buffer : host)
      cudaFreeHost(buffer);
    for (void* buffer : device)
      cudaFree(buffer);
    for (cudaEvent_t event : events)
      cudaEventDestroy(event);
    for (cudaStream_t stream : streams)
      cudaStreamDestroy(stream);
  }

  /// The inputs of round `round`.
  void prepare(int round) {
    for (std::uint32_t i = 0; i < count; ++i) {
      // The values depend on `round`, so a replay that reused stale inputs would give output that
      // differs from `direct[round]`.
      host[0][i] = round * 1000 + i;
      host[1][i] = round ^ (i * 7);
    }
    // Poisoning the output makes a copy out that never happened show up as the fill pattern rather
    // than as last round's results.
    std::memset(host[2], 0xEE, bytes);
  }

  /// Fork to s1 and s2 for the copies in, join on s0 for the kernel, the
  /// copy out and the callback, which sums what the copy out delivered.
  void issue() {
    // The event recorded on s0 forks s1 and s2 off it. During capture, this is what pulls s1 and
    // s2 into the capture.
    auto [s0, s1, s2] = streams;
    ASSERT_EQ(cudaEventRecord(events[0], s0), cudaSuccess);
    ASSERT_EQ(cudaStreamWaitEvent(s1, events[0], 0), cudaSuccess);
    ASSERT_EQ(cudaStreamWaitEvent(s2, events[0], 0), cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(device[0], host[0], bytes, cudaMemcpyHostToDevice, s1), cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(device[1], host[1], bytes, cudaMemcpyHostToDevice, s2), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(events[1], s1), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(events[2], s2), cudaSuccess);
    // Both copies in are joined back into s0 before the kernel. Capture also needs every forked
    // stream rejoined before it can end on s0.
    ASSERT_EQ(cudaStreamWaitEvent(s0, events[1], 0), cudaSuccess);
    ASSERT_EQ(cudaStreamWaitEvent(s0, events[2], 0), cudaSuccess);
    KernelCall call;
    call.kernel = &kernel;
    call.grid = {1, 1, 1};
    // One block is enough, since `combine` loops over all `count` elements itself.
    call.block = {1, 1, 1};
    Arguments arguments{reinterpret_cast<std::uint64_t>(device[0]), reinterpret_cast<std::uint64_t>(device[1]),
                        reinterpret_cast<std::uint64_t>(device[2]), count};
    call.argumentBytes.resize(sizeof arguments);
    std::memcpy(call.argumentBytes.data(), &arguments, sizeof arguments);
    // The runtime stream handle is reinterpreted as the engine's `Stream` so the kernel goes
    // through its launch path.
    reinterpret_cast<Stream*>(s0)->launchKernel(call, nullptr, 0, nullptr);
    ASSERT_EQ(cudaMemcpyAsync(host[2], device[2], bytes, cudaMemcpyDeviceToHost, s0), cudaSuccess);
    ASSERT_EQ(cudaLaunchHostFunc(s0, recordSum, this), cudaSuccess);
  }

  static void recordSum(void* data) {
    auto& self = *static_cast<CapturedPipeline*>(data);
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < count; ++i)
      sum += self.host[2][i];
    // The callback can run off the test thread, so the append is made under the lock.
    std::lock_guard lock(self.mutex);
    self.sums.push_back(sum);
  }

  std::vector<std::uint32_t> output() const { return {host[2], host[2] + count}; }

  /// The node types of a graph and how many of each.
  static std::map<CUgraphNodeType, int> typesOf(cudaGraph_t graph) {
    size_t n = 0;
    // The first call, with a null array, only fills in `n`; the second fills `nodes`.
    EXPECT_EQ(cudaGraphGetNodes(graph, nullptr, &n), cudaSuccess);
    std::vector<cudaGraphNode_t> nodes(n);
    EXPECT_EQ(cudaGraphGetNodes(graph, nodes.data(), &n), cudaSuccess);
    std::map<CUgraphNodeType, int> types;
    for (cudaGraphNode_t node : nodes) {
      CUgraphNodeType type;
      EXPECT_EQ(cuGraphNodeGetType(node, &type), CUDA_SUCCESS);
      ++types[type];
    }
    return types;
  }

  cudaStream_t streams[3] = {};
  cudaEvent_t events[3] = {};
  std::uint32_t* host[3] = {};
  void* device[3] = {};
  std::mutex mutex;
  std::vector<std::uint64_t> sums;
  KernelDescriptorSymbol descriptor{};
  KernelInfo info{};
  DeviceKernel kernel{};
};

TEST_F(CapturedPipeline, HundredReplaysMatchTheDirectRuns) {
  std::vector<std::vector<std::uint32_t>> direct;
  for (int round = 0; round < rounds; ++round) {
    prepare(round);
    issue();
    ASSERT_EQ(cudaStreamSynchronize(streams[0]), cudaSuccess);
    direct.push_back(output());
  }
  // For round 7 and i = 5: a = 7005 and b = 7 ^ 35 = 36, so out = 7005 * 3 + 36 + 5 = 21056.
  ASSERT_EQ(direct[7][5], (7 * 1000 + 5) * 3 + (7 ^ 35) + 5u);
  // The direct sums are kept so that the replays can refill `sums` and be compared against them.
  std::vector<std::uint64_t> directSums = sums;
  sums.clear();

  cudaGraph_t graph = nullptr;
  ASSERT_EQ(cudaStreamBeginCapture(streams[0], cudaStreamCaptureModeGlobal), cudaSuccess);
  issue();
  ASSERT_EQ(cudaStreamEndCapture(streams[0], &graph), cudaSuccess);
  ASSERT_NE(graph, nullptr);
  // Capture only records the host function, so it must not have run yet.
  EXPECT_TRUE(sums.empty()) << "capturing ran the callback";
  std::map<CUgraphNodeType, int> types = typesOf(graph);
  // The three copies are the two copies in and the copy out; the event records and waits become
  // edges, not nodes.
  EXPECT_EQ(types[CU_GRAPH_NODE_TYPE_MEMCPY], 3);
  EXPECT_EQ(types[CU_GRAPH_NODE_TYPE_KERNEL], 1);
  EXPECT_EQ(types[CU_GRAPH_NODE_TYPE_HOST], 1);
  // The kernel waits for both copies in, through the join.
  size_t roots = 0;
  ASSERT_EQ(cudaGraphGetRootNodes(graph, nullptr, &roots), cudaSuccess);
  // Nothing precedes the copies in the captured graph, so they are the only roots.
  EXPECT_EQ(roots, 2u);

  cudaGraphExec_t exec = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
  // The instantiated exec does not depend on the graph, so the graph can be destroyed right after
  // instantiation.
  ASSERT_EQ(cudaGraphDestroy(graph), cudaSuccess);
  for (int round = 0; round < rounds; ++round) {
    prepare(round);
    // The replay reads the same pinned buffers that `prepare` just rewrote, so each round runs on
    // new inputs without the graph being updated.
    ASSERT_EQ(cudaGraphLaunch(exec, streams[0]), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(streams[0]), cudaSuccess);
    ASSERT_EQ(output(), direct[round]) << "replay " << round;
  }
  EXPECT_EQ(sums, directSums) << "the callback saw the copied-out results";
  EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
}

} // namespace
} // namespace quorvane
