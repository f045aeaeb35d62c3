// A stream's launch path below the entry points: argument pools and their
// reuse, the hidden block, grid splitting and the device libraries' launch
// node. Launches are built and examined, or given back, never run: the
// kernel is a stand-in without code.
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include <cuda_runtime_api.h>

#include <gtest/gtest.h>

#include "code/kernel_call.h"
#include "code/registered_symbols.h"
#include "foundation/api_error.h"
#include "engine/argument_pools.h"
#include "engine/launch_attributes.h"
#include "engine/node.h"
#include "engine/stream.h"
#include "qvsim/kernel_twin.h"

namespace quorvane {
namespace {

/// The hidden block's words, after the explicit arguments.
struct Hidden {
  std::uint32_t block[3];
  std::uint32_t grid[3];
  std::uint32_t xBlockOffset;
  std::uint32_t zero;
  std::uint64_t cooperativeWord;
  std::uint64_t printfHeader;
};

class KernelLaunch : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(cudaStreamCreate(&handle), cudaSuccess);
    stream = reinterpret_cast<Stream*>(handle);
    descriptor.usage = KernelResourceUsage{0, 0, 16, 16, false};
    info.header = 1024;
    kernel = DeviceKernel{&descriptor, &descriptor, &info};
  }
  void TearDown() override { EXPECT_EQ(cudaStreamDestroy(handle), cudaSuccess); }

  KernelCall call(KernelCall::Extent grid, KernelCall::Extent block, std::size_t argumentBytes = 8) {
    KernelCall result;
    result.kernel = &kernel;
    result.grid = grid;
    result.block = block;
    result.argumentBytes.assign(argumentBytes, std::byte{0x5A});
    return result;
  }

  /// What a launch that failed after taking its memory does.
  void giveBack(ArgumentBuffer& buffer) {
    stream->returnArgumentBuffer(buffer.ticketCounter, buffer.ticket, buffer.guard.get());
  }

  static const Hidden& hiddenOf(const ArgumentBuffer& buffer) {
    return *reinterpret_cast<const Hidden*>(buffer.hiddenBlock);
  }

  cudaStream_t handle = nullptr;
  Stream* stream = nullptr;
  KernelDescriptorSymbol descriptor{};
  KernelInfo info{};
  DeviceKernel kernel{};
};

TEST_F(KernelLaunch, RecordsUpToOneKiBComeFromSlotsAndLargerOnesFromLargePools) {
  KernelCall fits = call({1, 1, 1}, {1, 1, 1}, 976);
  ArgumentBuffer slot = stream->getArgumentBuffer(fits, KernelArgsLoc::streamPools);
  EXPECT_EQ(slot.guard, nullptr);
  EXPECT_EQ(slot.hiddenBlock, slot.record + 976);
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(slot.record), fits.argumentBytes.data(), 976), 0);
  giveBack(slot);

  KernelCall over = call({1, 1, 1}, {1, 1, 1}, 977);
  ArgumentBuffer large = stream->getArgumentBuffer(over, KernelArgsLoc::streamPools);
  EXPECT_NE(large.guard, nullptr) << "every large-pool user guards the pool";
  EXPECT_EQ(large.ticket, 0u);
  EXPECT_EQ(large.hiddenBlock, large.record + 984) << "arguments rounded up to 8 bytes";
  giveBack(large);
  EXPECT_TRUE(large.guard->isDone());
}

TEST_F(KernelLaunch, HiddenBlockCarriesTheWholeLaunchShape) {
  KernelCall shaped = call({7, 5, 3}, {32, 4, 2}, 12);
  ArgumentBuffer buffer = stream->getArgumentBuffer(shaped, KernelArgsLoc::dedicated);
  ASSERT_NE(buffer.dedicated.use_count(), 0);
  EXPECT_EQ(buffer.ticketCounter, nullptr);
  const Hidden& hidden = hiddenOf(buffer);
  EXPECT_EQ(buffer.hiddenBlock, buffer.record + 16);
  EXPECT_EQ(std::vector<std::uint32_t>(hidden.block, hidden.block + 3), (std::vector<std::uint32_t>{32, 4, 2}));
  EXPECT_EQ(std::vector<std::uint32_t>(hidden.grid, hidden.grid + 3), (std::vector<std::uint32_t>{7, 5, 3}));
  EXPECT_EQ(hidden.xBlockOffset, 0u);
  EXPECT_EQ(hidden.cooperativeWord, 0u) << "no cooperative launch yet";
  EXPECT_NE(hidden.printfHeader, 0u);

  // Once the stream has a cooperative word, every later launch names it.
  stream->resetCooperativeBarrier();
  std::uint64_t word = stream->getCooperativeWord();
  ASSERT_NE(word, 0u);
  for (KernelArgsLoc loc : {KernelArgsLoc::dedicated, KernelArgsLoc::streamPools}) {
    ArgumentBuffer later = stream->getArgumentBuffer(shaped, loc);
    EXPECT_EQ(hiddenOf(later).cooperativeWord, word);
    giveBack(later);
  }
  stream->synchronize();
  const std::uint8_t zeros[12] = {};
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(word), zeros, 12), 0);
}

// While the stream captures, the reset becomes a host node of the capture.
// It takes the capture lock before the stream's work lock, as beginning the
// capture did: the opposite order deadlocks against a thread that ends the
// capture, and helgrind reports it even without the second thread.
TEST_F(KernelLaunch, CapturedBarrierResetZeroesTheWordOnEveryGraphLaunch) {
  ASSERT_EQ(cudaStreamBeginCapture(handle, cudaStreamCaptureModeGlobal), cudaSuccess);
  stream->resetCooperativeBarrier();
  cudaGraph_t graph = nullptr;
  ASSERT_EQ(cudaStreamEndCapture(handle, &graph), cudaSuccess);
  cudaGraphNode_t node = nullptr;
  std::size_t count = 1;
  ASSERT_EQ(cudaGraphGetNodes(graph, &node, &count), cudaSuccess);
  ASSERT_EQ(count, 1u);
  cudaGraphNodeType type{};
  ASSERT_EQ(cudaGraphNodeGetType(node, &type), cudaSuccess);
  EXPECT_EQ(type, cudaGraphNodeTypeHost);

  auto* word = reinterpret_cast<std::uint8_t*>(stream->getCooperativeWord());
  ASSERT_NE(word, nullptr);
  cudaGraphExec_t exec = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
  const std::uint8_t zeros[12] = {};
  for (int launch = 0; launch < 2; ++launch) {
    std::memset(word, 0xA5, sizeof zeros);
    ASSERT_EQ(cudaGraphLaunch(exec, handle), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(handle), cudaSuccess);
    EXPECT_EQ(std::memcmp(word, zeros, sizeof zeros), 0) << "launch " << launch;
  }
  EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
  EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
}

// Four pools of 128 slots, each used by 128 launches in a row, then the next.
// Launches that fail after taking their slot give it back; without that the
// pool's guard and tickets never complete and launch 513 waits forever.
TEST_F(KernelLaunch, SlotsGivenBackByFailedLaunchesAreReusedInTurn) {
  const std::uint32_t perPool = Stream::ArgumentPools::slotsPerPool;
  std::vector<ArgumentBuffer> taken;
  KernelCall small = call({1, 1, 1}, {1, 1, 1});
  for (std::uint32_t launch = 0; launch < 4 * perPool + 1; ++launch) {
    taken.push_back(stream->getArgumentBuffer(small, KernelArgsLoc::streamPools));
    giveBack(taken.back());
  }
  const std::uint64_t base = taken[0].record;
  for (std::uint32_t launch = 0; launch < 4 * perPool; ++launch)
    ASSERT_EQ(taken[launch].record, base + launch * argumentSlotSize) << launch;
  EXPECT_EQ(taken[4 * perPool].record, base) << "launch 513 starts the first pool over";
  EXPECT_NE(taken[perPool].ticketCounter, taken[0].ticketCounter) << "launch 129 uses the second pool";
  EXPECT_EQ(taken[perPool - 1].ticket, perPool - 1);
  EXPECT_NE(taken[perPool - 1].guard, nullptr) << "the last slot carries the pool's guard";
  EXPECT_EQ(taken[perPool - 2].guard, nullptr);
}

struct SplitCase {
  const char* name;
  std::uint32_t gridX;
  std::uint32_t blockX;
  std::vector<std::uint32_t> dispatches;
};

class GridSplit : public KernelLaunch, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(GridSplit, DispatchesCoverTheGridWithTheirOffsets) {
  const SplitCase& c = GetParam();
  KernelCall wide = call({c.gridX, 2, 1}, {c.blockX, 1, 1});
  StreamWork work = stream->getLaunchKernel(wide, KernelArgsLoc::dedicated);
  ASSERT_NE(work.entry, nullptr);
  EXPECT_FALSE(work.ticket);
  EXPECT_NE(work.keepAlive.use_count(), 0);

  // Walk back from the exit: dispatch, offset writer, dispatch, ... A
  // dedicated record is replayed, so the first dispatch has a writer too.
  std::vector<Graph::Node*> dispatches;
  std::vector<Graph::Node*> writers;
  for (Graph::Node* node = work.exit.get(); node;) {
    ASSERT_EQ(node->getKind(), Graph::NodeKind::kernel);
    dispatches.insert(dispatches.begin(), node);
    if (node->dependencies.empty()) break; // a single dispatch needs no writer
    Graph::Node* writer = node->dependencies[0].node.get();
    ASSERT_EQ(writer->getKind(), Graph::NodeKind::host);
    writers.insert(writers.begin(), writer);
    node = writer->dependencies.empty() ? nullptr : writer->dependencies[0].node.get();
  }
  ASSERT_EQ(dispatches.size(), c.dispatches.size());
  const bool split = dispatches.size() > 1;
  EXPECT_EQ(split ? writers.front() : dispatches.front(), work.entry);
  const std::uint64_t record = dispatches[0]->getKernel().kernelArgs;
  Hidden& hidden = *reinterpret_cast<Hidden*>(record + 8);
  // What the last chunk of a previous run left behind.
  if (split) hidden.xBlockOffset = 0xDEAD;
  std::uint32_t offset = 0;
  for (std::size_t index = 0; index < dispatches.size(); ++index) {
    const Graph::KernelNodeInfo& dispatch = dispatches[index]->getKernel();
    EXPECT_EQ(dispatch.gridX, c.dispatches[index]) << index;
    EXPECT_EQ(dispatch.gridY, 2u);
    EXPECT_EQ(dispatch.kernelArgs, record) << "all dispatches share one record";
    EXPECT_LE(std::uint64_t{dispatch.gridX} * dispatch.blockX, std::uint64_t{UINT32_MAX});
    if (split) writers[index]->getHost().function({});
    EXPECT_EQ(hidden.xBlockOffset, offset) << index;
    EXPECT_EQ(hidden.grid[0], c.gridX) << "the hidden block keeps the whole grid";
    offset += dispatch.gridX;
  }
  EXPECT_EQ(offset, c.gridX);
}

/// Each dispatch of a split launch runs with the whole grid's record and
/// the offset word of its own chunk: the offset writers run between them.
TEST_F(KernelLaunch, SplitDispatchesRunInOrderWithTheirOffsets) {
  struct Seen {
    std::mutex mutex;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> dispatches;
  } seen;
  descriptor.address = reinterpret_cast<std::uint64_t>(&seen);
  qvsimRegisterKernelTwinForObject(
      descriptor.address,
      [](const void* kernarg, const hsa_kernel_dispatch_packet_t* packet, void* data) {
        auto& record = *static_cast<Seen*>(data);
        const auto* hidden = reinterpret_cast<const Hidden*>(static_cast<const std::byte*>(kernarg) + 8);
        std::lock_guard lock(record.mutex);
        record.dispatches.emplace_back(packet->grid_size_x, hidden->xBlockOffset);
      },
      &seen);
  KernelCall wide = call({4194304, 1, 1}, {1024, 1, 1});
  stream->enqueue(stream->getLaunchKernel(wide, KernelArgsLoc::streamPools));
  stream->synchronize();
  qvsimUnregisterKernelTwinForObject(descriptor.address);
  using Dispatch = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(seen.dispatches, (std::vector<Dispatch>{{4194303u * 1024u, 0u}, {1024u, 4194303u}}));
}

const SplitCase splitCases[] = {
    {"LargestSingleDispatch", 4194303, 1024, {4194303}},
    {"OneBlockMoreSplitsInTwo", 4194304, 1024, {4194303, 1}},
    {"ThreeChunks", 0xFFFFFFFFu, 2, {2147483647, 2147483647, 1}},
};

INSTANTIATE_TEST_SUITE_P(Streams, GridSplit, ::testing::ValuesIn(splitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KernelLaunch, DeviceLibraryLaunchNodeOwnsItsMemoryOrItsTicket) {
  KernelCall fill = call({4, 1, 1}, {64, 1, 1});
  KernelLaunchNode dedicated = stream->getKernelLaunchNode("test", fill, KernelArgsLoc::dedicated, true, false);
  ASSERT_NE(dedicated.node, nullptr);
  EXPECT_FALSE(dedicated.ticket);
  EXPECT_NE(dedicated.keepAlive.use_count(), 0) << "owns the dedicated buffer";
  EXPECT_EQ(dedicated.node->getKernel().acquireScope, 2u) << "forced system acquire";
  EXPECT_EQ(dedicated.node->getKernel().gridX, 4u);

  KernelLaunchNode pooled = stream->getKernelLaunchNode("test", fill, KernelArgsLoc::streamPools, false, false);
  EXPECT_TRUE(pooled.ticket);
  EXPECT_EQ(pooled.keepAlive.use_count(), 0);
}

// Launch records that are built and then dropped unsubmitted (a copy or
// fill path failing after its launcher ran) must give their tickets back:
// otherwise the pool's round never completes and the stream's next launch
// after the round waits forever.
TEST_F(KernelLaunch, DroppedLaunchRecordsGiveTheirTicketsBack) {
  const std::uint32_t perPool = Stream::ArgumentPools::slotsPerPool;
  KernelCall small = call({1, 1, 1}, {1, 1, 1});
  // Every slot of all four pools, and the first pool's slots once more.
  for (std::uint32_t launch = 0; launch < 5 * perPool; ++launch) {
    if (launch % 2) {
      KernelLaunchNode dropped = stream->getKernelLaunchNode("test", small, KernelArgsLoc::streamPools, false, false);
      ASSERT_TRUE(dropped.ticket);
    } else {
      StreamWork dropped = stream->getLaunchKernel(small, KernelArgsLoc::streamPools);
      ASSERT_TRUE(dropped.ticket);
    }
  }
  stream->synchronize();
}

struct ShapeCase {
  const char* name;
  KernelCall::Extent grid;
  KernelCall::Extent block;
};

class RefusedShape : public KernelLaunch, public ::testing::WithParamInterface<ShapeCase> {};

// Refused with code 1 before any memory is taken: never dispatched with a
// wrapped or truncated shape.
TEST_P(RefusedShape, FailsWithInvalidValue) {
  info.header = 0xFFFFFFFFu;
  KernelCall bad = call(GetParam().grid, GetParam().block);
  try {
    stream->getLaunchKernel(bad, KernelArgsLoc::dedicated);
    ADD_FAILURE() << "launched";
  } catch (const ApiError& error) {
    EXPECT_EQ(error.code, cudaErrorInvalidValue) << error.what();
  }
}

const ShapeCase shapeCases[] = {
    {"ZeroGridZ", {1, 1, 0}, {1, 1, 1}},
    {"ZeroBlockY", {1, 1, 1}, {1, 0, 1}},
    {"BlockXBeyondSixteenBits", {1, 1, 1}, {65536, 1, 1}},
    {"BlockProductWrappingToOne", {1, 1, 1}, {641, 6700417, 1}},
    {"WorkItemsInYBeyondThirtyTwoBits", {1, 4194305, 1}, {1, 1024, 1}},
    {"WorkItemsInZBeyondThirtyTwoBits", {1, 1, 65538}, {1, 1, 65535}},
};

INSTANTIATE_TEST_SUITE_P(Streams, RefusedShape, ::testing::ValuesIn(shapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct AttributeCase {
  const char* name;
  std::uint32_t id;
  std::vector<std::uint8_t> value;
};

class LaunchAttributeRoundTrip : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(LaunchAttributeRoundTrip, GetReturnsWhatSetStored) {
  const AttributeCase& c = GetParam();
  LaunchAttributes attributes;
  attributes.set(c.id, c.value.data());
  std::vector<std::uint8_t> read(64, 0xEE);
  attributes.get(c.id, read.data());
  EXPECT_EQ(std::vector<std::uint8_t>(read.begin(), read.begin() + c.value.size()), c.value);
}

std::vector<std::uint8_t> bytes(std::initializer_list<std::uint8_t> list) { return list; }

const AttributeCase attributeCases[] = {
    {"AccessPolicyWindow", 1, std::vector<std::uint8_t>(32, 0x11)},
    {"Cooperative", 2, bytes({1, 0, 0, 0})},
    {"SynchronizationPolicy", 3, bytes({3, 0, 0, 0})},
    {"ClusterDimension", 4, bytes({2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0})},
    {"ClusterSchedulingPolicy", 5, bytes({1, 0, 0, 0})},
    {"ProgrammaticSerialization", 6, bytes({1, 0, 0, 0})},
    {"ProgrammaticEvent", 7, std::vector<std::uint8_t>(16, 0x22)},
    {"Priority", 8, bytes({5, 0, 0, 0})},
    {"MemSyncDomainMap", 9, bytes({1, 2})},
    {"MemSyncDomain", 10, bytes({1, 0, 0, 0})},
    {"LaunchCompletionEvent", 12, std::vector<std::uint8_t>(16, 0x33)},
    {"SharedMemoryCarveout", 14, bytes({50, 0, 0, 0})},
};

INSTANTIATE_TEST_SUITE_P(Streams, LaunchAttributeRoundTrip, ::testing::ValuesIn(attributeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LaunchAttributeIds, UnknownIdsAreRefusedByTheSetterButPassTheLaunchCheck) {
  LaunchAttributes attributes;
  const std::uint8_t value[64] = {1};
  attributes.set(0, value);
  for (std::uint32_t id : {11u, 13u, 15u}) {
    EXPECT_THROW(attributes.set(id, value), ApiError) << id;
    std::uint8_t out[64];
    EXPECT_THROW(attributes.get(id, out), ApiError) << id;
  }
  cudaLaunchAttribute list[3];
  std::memset(list, 0, sizeof list);
  list[0].id = cudaLaunchAttributeIgnore;
  list[1].id = static_cast<cudaLaunchAttributeID>(11);
  list[2].id = static_cast<cudaLaunchAttributeID>(13);
  EXPECT_NO_THROW(checkLaunchAttributes(3, list));
  list[2].id = cudaLaunchAttributeLaunchCompletionEvent;
  EXPECT_THROW(checkLaunchAttributes(3, list), ApiError);
}

} // namespace
} // namespace quorvane
