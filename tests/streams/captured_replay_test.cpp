// A captured pipeline (memset, kernel launch, copy out) replayed as a graph
// gives what running it directly gives, at every launch. The kernel is a
// stand-in whose simulated twin runs on the host; it is launched without a
// host stub, as module launches are, so the graph keeps the device kernel.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <string>
#include <vector>

#include <cuda_runtime_api.h>

#include <gtest/gtest.h>

#include "code/kernel_call.h"
#include "code/registered_symbols.h"
#include "engine/stream.h"
#include "graph/executable_graph.h"
#include "graph/graph_memory_reservations.h"
#include "graph/node_creation.h"
#include "graph/template_graph.h"
#include "qvsim/kernel_twin.h"

namespace quorvane {
namespace {

constexpr std::uint32_t count = 64;
constexpr std::size_t bytes = count * sizeof(std::uint32_t);

/// The stand-in kernel's parameter block.
struct Arguments {
  std::uint64_t data;
  std::uint32_t count;
  std::uint32_t add;
};

/// data[i] = data[i] * 3 + add + i: wrong unless the fill ran just before.
void scaleAndAdd(const void* kernarg, const hsa_kernel_dispatch_packet_t*, void* calls) {
  Arguments arguments;
  std::memcpy(&arguments, kernarg, sizeof arguments);
  auto* data = reinterpret_cast<std::uint32_t*>(arguments.data);
  for (std::uint32_t i = 0; i < arguments.count; ++i)
    data[i] = data[i] * 3 + arguments.add + i;
  static_cast<std::atomic<int>*>(calls)->fetch_add(1);
}

/// Where the result is copied to.
struct Destination {
  const char* name;
  bool pinned;
};

class CapturedPipeline : public ::testing::Test {
protected:
  virtual bool pinnedOut() const { return true; }

  void SetUp() override {
    ASSERT_EQ(cudaStreamCreateWithFlags(&handle, cudaStreamNonBlocking), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&device, bytes), cudaSuccess);
    if (pinnedOut()) {
      ASSERT_EQ(cudaMallocHost(reinterpret_cast<void**>(&out), bytes), cudaSuccess);
    } else {
      pageable.resize(count);
      out = pageable.data();
    }
    descriptor.usage = KernelResourceUsage{0, 0, 16, 16, false};
    descriptor.address = reinterpret_cast<std::uint64_t>(&calls);
    info.header = 1024;
    kernel = DeviceKernel{&descriptor, &descriptor, &info};
    qvsimRegisterKernelTwinForObject(descriptor.address, scaleAndAdd, &calls);
  }
  void TearDown() override {
    cudaStreamSynchronize(handle);
    qvsimUnregisterKernelTwinForObject(descriptor.address);
    if (pinnedOut()) cudaFreeHost(out);
    cudaFree(device);
    cudaStreamDestroy(handle);
  }

  /// The pipeline on the stream: run, or captured while it captures.
  void issue(std::uint8_t fill, std::uint32_t add) {
    ASSERT_EQ(cudaMemsetAsync(device, fill, bytes, handle), cudaSuccess);
    KernelCall call;
    call.kernel = &kernel;
    call.grid = {1, 1, 1};
    call.block = {1, 1, 1};
    Arguments arguments{reinterpret_cast<std::uint64_t>(device), count, add};
    call.argumentBytes.resize(sizeof arguments);
    std::memcpy(call.argumentBytes.data(), &arguments, sizeof arguments);
    stream().launchKernel(call, nullptr, 0, nullptr);
    ASSERT_EQ(cudaMemcpyAsync(out, device, bytes, cudaMemcpyDeviceToHost, handle), cudaSuccess);
  }

  cudaGraph_t capture(std::uint8_t fill, std::uint32_t add) {
    cudaGraph_t graph = nullptr;
    EXPECT_EQ(cudaStreamBeginCapture(handle, cudaStreamCaptureModeGlobal), cudaSuccess);
    issue(fill, add);
    EXPECT_EQ(cudaStreamEndCapture(handle, &graph), cudaSuccess);
    return graph;
  }

  Stream& stream() { return *reinterpret_cast<Stream*>(handle); }
  std::vector<std::uint32_t> result() { return {out, out + count}; }
  void clobber() { std::memset(out, 0xEE, bytes); }

  cudaStream_t handle = nullptr;
  void* device = nullptr;
  std::uint32_t* out = nullptr;
  std::vector<std::uint32_t> pageable;
  std::atomic<int> calls{0};
  KernelDescriptorSymbol descriptor{};
  KernelInfo info{};
  DeviceKernel kernel{};
};

class CapturedReplay : public CapturedPipeline, public ::testing::WithParamInterface<Destination> {
protected:
  bool pinnedOut() const override { return GetParam().pinned; }
};

TEST_P(CapturedReplay, EveryLaunchGivesTheDirectResult) {
  issue(0x11, 5);
  ASSERT_EQ(cudaStreamSynchronize(handle), cudaSuccess);
  const std::vector<std::uint32_t> direct = result();
  ASSERT_EQ(direct[1], 0x11111111u * 3 + 5 + 1);
  ASSERT_EQ(calls.load(), 1);

  cudaGraph_t graph = capture(0x11, 5);
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(calls.load(), 1) << "capturing ran the kernel";
  cudaGraphExec_t exec = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
  ASSERT_EQ(cudaGraphDestroy(graph), cudaSuccess);
  constexpr int launches = 20;
  for (int i = 0; i < launches; ++i) {
    clobber();
    ASSERT_EQ(cudaMemset(device, 0x7F, bytes), cudaSuccess);
    ASSERT_EQ(cudaGraphLaunch(exec, handle), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(handle), cudaSuccess);
    ASSERT_EQ(result(), direct) << "launch " << i;
  }
  EXPECT_EQ(calls.load(), 1 + launches);

  // Back to back without waiting in between: each launch still fills first.
  clobber();
  for (int i = 0; i < launches; ++i)
    ASSERT_EQ(cudaGraphLaunch(exec, handle), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(handle), cudaSuccess);
  EXPECT_EQ(result(), direct);
  EXPECT_EQ(calls.load(), 1 + 2 * launches);
  EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
}

// With the kernel node disabled, the copy still waits for the fill.
TEST_P(CapturedReplay, ADisabledKernelNodeLeavesTheFilledBytes) {
  cudaGraph_t graph = capture(0x22, 5);
  ASSERT_NE(graph, nullptr);
  auto nodes = reinterpret_cast<Template::Graph*>(graph)->sortedNodes();
  ASSERT_EQ(nodes.size(), 3u);
  ASSERT_EQ(nodes[1]->getType(), Template::NodeType::kernel);
  cudaGraphExec_t exec = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
  CUgraphExec_st::fromHandle(exec)->setEnabled(nodes[1], false);
  clobber();
  ASSERT_EQ(cudaGraphLaunch(exec, handle), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(handle), cudaSuccess);
  EXPECT_EQ(result(), std::vector<std::uint32_t>(count, 0x22222222u));
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
  EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
}

/// The grid size and x offset of every dispatch.
struct Dispatches {
  std::mutex mutex;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
  static void record(const void* kernarg, const hsa_kernel_dispatch_packet_t* packet, void* data) {
    auto& self = *static_cast<Dispatches*>(data);
    std::uint32_t offset;
    // The hidden block follows the 8 argument bytes; its x offset is word 6.
    std::memcpy(&offset, static_cast<const std::byte*>(kernarg) + 8 + 6 * sizeof offset, sizeof offset);
    std::lock_guard lock(self.mutex);
    self.seen.emplace_back(packet->grid_size_x, offset);
  }
};

// A grid too wide for one dispatch is split; the replayed record must start
// every launch at offset 0, not at the last chunk's offset of the run before.
TEST_F(CapturedPipeline, SplitLaunchesStartAtOffsetZeroOnEveryReplay) {
  Dispatches dispatches;
  qvsimRegisterKernelTwinForObject(descriptor.address, Dispatches::record, &dispatches);
  cudaGraph_t graph = nullptr;
  ASSERT_EQ(cudaStreamBeginCapture(handle, cudaStreamCaptureModeGlobal), cudaSuccess);
  KernelCall wide;
  wide.kernel = &kernel;
  wide.grid = {4194304, 1, 1};
  wide.block = {1024, 1, 1};
  wide.argumentBytes.assign(8, std::byte{0});
  stream().launchKernel(wide, nullptr, 0, nullptr);
  ASSERT_EQ(cudaStreamEndCapture(handle, &graph), cudaSuccess);
  cudaGraphExec_t exec = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(cudaGraphLaunch(exec, handle), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(handle), cudaSuccess);
  using Dispatch = std::pair<std::uint32_t, std::uint32_t>;
  const std::vector<Dispatch> one = {{4194303u * 1024u, 0u}, {1024u, 4194303u}};
  std::vector<Dispatch> expected;
  for (int i = 0; i < 3; ++i)
    expected.insert(expected.end(), one.begin(), one.end());
  EXPECT_EQ(dispatches.seen, expected);
  EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
  EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
}

// Graph memory has no memory behind it until a launch commits it: a fill
// or a copy placed at a MemAlloc node's address must still bake, and run on
// the device at every launch.
TEST_P(CapturedReplay, FillsAndCopiesUseGraphAllocatedMemory) {
  GraphMemoryReservations& reservations = graphMemoryReservations();
  // Handles name graphs made on the heap, as the API makes them.
  auto owned = std::make_unique<Template::Graph>();
  Template::Graph& graph = *owned;
  cudaMemAllocNodeParams params{};
  params.poolProps.allocType = cudaMemAllocationTypePinned;
  params.poolProps.location = {cudaMemLocationTypeDevice, 0};
  params.bytesize = bytes;
  Template::Node* allocation = Template::addMemAllocNode(graph, nullptr, 0, &params, reservations);
  ASSERT_NE(params.dptr, nullptr);
  auto* fill = graph.adopt(std::make_unique<Template::FillNode>(&graph));
  cudaMemsetParams fillParams{params.dptr, bytes, 0x5A, 1, bytes, 1};
  fill->setParams(&fillParams);
  Template::Node::addDependency(*fill, *allocation);
  // Copied within graph memory, then out.
  auto* inside = graph.adopt(std::make_unique<Template::CopyNode>(&graph));
  auto* second = static_cast<std::uint8_t*>(params.dptr) + bytes / 2;
  inside->setParams1D(second, params.dptr, 4);
  Template::Node::addDependency(*inside, *fill);
  auto* out = graph.adopt(std::make_unique<Template::CopyNode>(&graph));
  out->setParams1D(this->out, params.dptr, bytes);
  Template::Node::addDependency(*out, *inside);
  CUgraphNode last = out->handle();
  Template::addMemFreeNode(graph, &last, 1, params.dptr, reservations);

  cudaGraphExec_t exec = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&exec, reinterpret_cast<cudaGraph_t>(graph.handle()), 0), cudaSuccess);
  for (int launch = 0; launch < 2; ++launch) {
    clobber();
    ASSERT_EQ(cudaGraphLaunch(exec, handle), cudaSuccess) << "launch " << launch;
    ASSERT_EQ(cudaStreamSynchronize(handle), cudaSuccess);
    EXPECT_EQ(result(), std::vector<std::uint32_t>(count, 0x5A5A5A5Au)) << "launch " << launch;
  }
  EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
}

/// What each dispatch found in its hidden block's cooperative word.
struct CooperativeWords {
  std::mutex mutex;
  /// The word's address, and whether its 12 bytes were zero at the start.
  std::vector<std::pair<std::uint64_t, bool>> seen;
  static void record(const void* kernarg, const hsa_kernel_dispatch_packet_t*, void* data) {
    auto& self = *static_cast<CooperativeWords*>(data);
    std::uint64_t word;
    // The hidden block follows the 16 argument bytes; the word is at +32.
    std::memcpy(&word, static_cast<const std::byte*>(kernarg) + sizeof(Arguments) + 32, sizeof word);
    bool zero = false;
    if (word) {
      auto* barrier = reinterpret_cast<std::uint8_t*>(word);
      zero = std::all_of(barrier, barrier + 12, [](std::uint8_t byte) { return byte == 0; });
      // A grid barrier leaves its counts behind.
      std::memset(barrier, 0xA5, 12);
    }
    std::lock_guard lock(self.mutex);
    self.seen.emplace_back(word, zero);
  }
};

/// How a kernel node comes to be cooperative.
struct CooperativeRoute {
  const char* name;
  /// Whether the captured launch carries the attribute itself.
  bool capturedWithAttribute;
};

class CooperativeNodes : public CapturedPipeline, public ::testing::WithParamInterface<CooperativeRoute> {
protected:
  /// One kernel launch of `grid` blocks of `block` threads, captured, and
  /// made cooperative by the row's route.
  cudaGraph_t captureCooperative(std::uint32_t grid, std::uint32_t block) {
    cudaLaunchAttribute cooperative{};
    cooperative.id = cudaLaunchAttributeCooperative;
    cooperative.val.cooperative = 1;
    bool withAttribute = GetParam().capturedWithAttribute;
    cudaGraph_t graph = nullptr;
    EXPECT_EQ(cudaStreamBeginCapture(handle, cudaStreamCaptureModeGlobal), cudaSuccess);
    KernelCall call;
    call.kernel = &kernel;
    call.grid = {grid, 1, 1};
    call.block = {block, 1, 1};
    call.argumentBytes.assign(sizeof(Arguments), std::byte{0});
    stream().launchKernel(call, nullptr, withAttribute ? 1 : 0, &cooperative);
    EXPECT_EQ(cudaStreamEndCapture(handle, &graph), cudaSuccess);
    auto nodes = reinterpret_cast<Template::Graph*>(graph)->sortedNodes();
    EXPECT_EQ(nodes.size(), 1u);
    if (!withAttribute) {
      EXPECT_EQ(cudaGraphKernelNodeSetAttribute(reinterpret_cast<cudaGraphNode_t>(nodes[0]->handle()),
                                                cudaLaunchAttributeCooperative, &cooperative.val),
                cudaSuccess);
    }
    return graph;
  }
};

// Every launch of the graph names the launching stream's barrier word and
// zeroes it first, as a cooperative launch on the stream does; the stream
// had no word before.
TEST_P(CooperativeNodes, EveryLaunchZeroesTheStreamsBarrierWordFirst) {
  CooperativeWords words;
  qvsimRegisterKernelTwinForObject(descriptor.address, CooperativeWords::record, &words);
  cudaGraph_t graph = captureCooperative(1, 1);
  ASSERT_EQ(stream().getCooperativeWord(), 0u) << "capturing allocated the word";
  cudaGraphExec_t exec = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
  constexpr int launches = 3;
  for (int i = 0; i < launches; ++i)
    ASSERT_EQ(cudaGraphLaunch(exec, handle), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(handle), cudaSuccess);
  const std::uint64_t word = stream().getCooperativeWord();
  ASSERT_NE(word, 0u);
  EXPECT_EQ(words.seen, (std::vector<std::pair<std::uint64_t, bool>>(launches, {word, true})));
  EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
  EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
}

// A grid that cannot be resident at once is refused at launch with the code
// of a cooperative stream launch, and runs nothing.
TEST_P(CooperativeNodes, AnOverLimitGridIsRefusedAtLaunch) {
  cudaGraph_t graph = captureCooperative(1u << 24, 1024);
  cudaGraphExec_t exec = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
  EXPECT_EQ(cudaGraphLaunch(exec, handle), cudaErrorCooperativeLaunchTooLarge);
  ASSERT_EQ(cudaStreamSynchronize(handle), cudaSuccess);
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
  EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
}

const CooperativeRoute cooperativeRoutes[] = {{"CapturedWithTheAttribute", true},
                                              {"SetOnTheCapturedNode", false}};

INSTANTIATE_TEST_SUITE_P(Streams, CooperativeNodes, ::testing::ValuesIn(cooperativeRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

const Destination destinations[] = {{"PinnedHost", true}, {"PageableHost", false}};

INSTANTIATE_TEST_SUITE_P(Streams, CapturedReplay, ::testing::ValuesIn(destinations),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quorvane
