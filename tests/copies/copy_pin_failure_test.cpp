// A copy that pins pageable memory in place, run by the real device
// library's copy kernel: when the pin's platform call fails, the copy call
// reports the failure itself, and the stream's later work runs and succeeds.
// A graph's copy node pins at each launch: a failed pin fails that copy
// alone, and the stream reports it once. A failed unpin is reported once
// too, and leaves the pages pinnable.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include <cuda_runtime_api.h>
#include <gtest/gtest.h>

#include "copy_test_memory.h"
#include "hsakmt/types.h"
#include "qvsim/control.h"

namespace {

using quorvane::test::MemoryKind;
using quorvane::test::TestMemory;

/// Larger than the stream's staging buffer, so the pageable side is pinned.
constexpr std::size_t pinnedBytes = 3 << 20;

std::vector<std::uint8_t> pattern(std::uint8_t seed) {
  std::vector<std::uint8_t> values(pinnedBytes);
  for (std::size_t i = 0; i < pinnedBytes; ++i) values[i] = static_cast<std::uint8_t>(i * 13 + seed);
  return values;
}

/// A graph of one copy and a host node after it that counts its runs.
class GraphCopy {
public:
  GraphCopy(void* dst, const void* src, std::atomic<int>& followerRuns) {
    EXPECT_EQ(cudaGraphCreate(&graph, 0), cudaSuccess);
    cudaGraphNode_t copy = nullptr;
    EXPECT_EQ(cudaGraphAddMemcpyNode1D(&copy, graph, nullptr, 0, dst, src, pinnedBytes, cudaMemcpyDefault),
              cudaSuccess);
    cudaHostNodeParams count{};
    count.fn = [](void* runs) { static_cast<std::atomic<int>*>(runs)->fetch_add(1); };
    count.userData = &followerRuns;
    cudaGraphNode_t follower = nullptr;
    EXPECT_EQ(cudaGraphAddHostNode(&follower, graph, &copy, 1, &count), cudaSuccess);
    EXPECT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
  }
  ~GraphCopy() {
    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
  }
  GraphCopy(const GraphCopy&) = delete;
  GraphCopy& operator=(const GraphCopy&) = delete;

  cudaError_t launch(cudaStream_t stream) { return cudaGraphLaunch(exec, stream); }

private:
  cudaGraph_t graph = nullptr;
  cudaGraphExec_t exec = nullptr;
};

TEST(CopyPinFailure, AFailedPinFailsItsCopyAndLaterWorkRuns) {
  enum class Path {
    /// cudaMemcpyAsync on a non-blocking stream.
    asynchronous,
    /// cudaMemcpy on the legacy stream.
    synchronous,
    /// A graph's copy node launched on a non-blocking stream.
    graph,
  };
  struct Row {
    const char* name;
    bool toDevice;
    Path path;
  };
  const Row rows[] = {
      {"asynchronous, to the device", true, Path::asynchronous},
      {"asynchronous, from the device", false, Path::asynchronous},
      {"synchronous, to the device", true, Path::synchronous},
      {"synchronous, from the device", false, Path::synchronous},
      {"graph, to the device", true, Path::graph},
      {"graph, from the device", false, Path::graph},
  };
  TestMemory memory;
  auto* host = static_cast<std::uint8_t*>(memory.allocate(MemoryKind::pageable, pinnedBytes));
  auto* gpu = static_cast<std::uint8_t*>(memory.allocate(MemoryKind::device, pinnedBytes));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    cudaStream_t stream = nullptr;
    if (row.path != Path::synchronous) {
      ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
    }
    // Outlives every launch of the graphs that count into it.
    std::atomic<int> followerRuns{0};
    auto copy = [&](void* dst, const void* src) {
      switch (row.path) {
      case Path::asynchronous: return cudaMemcpyAsync(dst, src, pinnedBytes, cudaMemcpyDefault, stream);
      case Path::synchronous: return cudaMemcpy(dst, src, pinnedBytes, cudaMemcpyDefault);
      case Path::graph: return GraphCopy(dst, src, followerRuns).launch(stream);
      }
      return cudaErrorInvalidValue;
    };
    auto synchronize = [&] { return row.path == Path::synchronous ? cudaDeviceSynchronize() : cudaStreamSynchronize(stream); };
    void* dst = row.toDevice ? static_cast<void*>(gpu) : host;
    const void* src = row.toDevice ? static_cast<const void*>(host) : gpu;

    // Nothing of a copy whose pin failed runs: its kernel would read or
    // write pages that are not pinned.
    std::memset(row.toDevice ? host : gpu, 0x5A, pinnedBytes);
    std::memset(row.toDevice ? gpu : host, 0xA5, pinnedBytes);
    if (row.path == Path::graph) {
      // The node pins when the launch runs, and the launch reports nothing
      // itself: the stream's next synchronization does, once, and the node
      // after the copy runs.
      GraphCopy graph(dst, src, followerRuns);
      qvsimInjectFailure("hsaKmtRegisterMemoryWithFlags", 1, HSAKMT_STATUS_ERROR);
      EXPECT_EQ(graph.launch(stream), cudaSuccess);
      EXPECT_EQ(synchronize(), cudaErrorMemoryAllocation);
      qvsimClearFailures();
      EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
      EXPECT_EQ(followerRuns.load(), 1) << "the node after the failed copy did not run";
      EXPECT_EQ(synchronize(), cudaSuccess) << "the failure was reported again";
    } else {
      qvsimInjectFailure("hsaKmtRegisterMemoryWithFlags", 1, HSAKMT_STATUS_ERROR);
      EXPECT_EQ(copy(dst, src), cudaErrorMemoryAllocation);
      qvsimClearFailures();
      EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
      EXPECT_EQ(synchronize(), cudaSuccess) << "the call reported the failure";
    }
    EXPECT_EQ(static_cast<const std::uint8_t*>(dst)[pinnedBytes / 2], 0xA5) << "the failed copy moved data";

    // The same copy again, and one back, move their data.
    const std::vector<std::uint8_t> sent = pattern(row.toDevice ? 1 : 2);
    std::memcpy(row.toDevice ? host : gpu, sent.data(), pinnedBytes);
    EXPECT_EQ(copy(dst, src), cudaSuccess);
    // A launch returns before its copy ran.
    if (row.path == Path::graph) {
      EXPECT_EQ(synchronize(), cudaSuccess);
    }
    std::memset(row.toDevice ? host : gpu, 0, pinnedBytes);
    EXPECT_EQ(copy(const_cast<void*>(src), dst), cudaSuccess);
    EXPECT_EQ(synchronize(), cudaSuccess);
    EXPECT_EQ(synchronize(), cudaSuccess);
    EXPECT_EQ(std::memcmp(row.toDevice ? host : gpu, sent.data(), pinnedBytes), 0) << "data was lost";
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    if (stream) {
      EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    }
  }
}

TEST(CopyPinFailure, AFailedUnpinLeavesThePagesPinnable) {
  TestMemory memory;
  auto* host = static_cast<std::uint8_t*>(memory.allocate(MemoryKind::pageable, pinnedBytes));
  auto* gpu = static_cast<std::uint8_t*>(memory.allocate(MemoryKind::device, pinnedBytes));
  cudaStream_t stream = nullptr, other = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  ASSERT_EQ(cudaStreamCreateWithFlags(&other, cudaStreamNonBlocking), cudaSuccess);
  std::atomic<int> followerRuns{0};

  /// What later uses of the pages do; each moves the buffer's bytes to the
  /// device (or back) and synchronizes.
  struct Use {
    const char* name;
    bool toDevice;
    std::function<cudaError_t()> run;
  };
  auto inStream = [&](cudaStream_t on, void* dst, const void* src) {
    const cudaError_t copied = cudaMemcpyAsync(dst, src, pinnedBytes, cudaMemcpyDefault, on);
    return copied != cudaSuccess ? copied : cudaStreamSynchronize(on);
  };
  const Use uses[] = {
      {"a copy on the stream of the failed one", true, [&] { return inStream(stream, gpu, host); }},
      {"a copy on another stream", true, [&] { return inStream(other, gpu, host); }},
      {"a copy back into the buffer", false, [&] { return inStream(other, host, gpu); }},
      {"a synchronous copy", true, [&] { return cudaMemcpy(gpu, host, pinnedBytes, cudaMemcpyHostToDevice); }},
      {"a copy from the registered buffer", true,
       [&] {
         if (cudaError_t registered = cudaHostRegister(host, pinnedBytes, cudaHostRegisterDefault);
             registered != cudaSuccess)
           return registered;
         const cudaError_t copied = inStream(stream, gpu, host);
         const cudaError_t unregistered = cudaHostUnregister(host);
         return copied != cudaSuccess ? copied : unregistered;
       }},
      {"a graph's copy node", true,
       [&] {
         GraphCopy graph(gpu, host, followerRuns);
         const cudaError_t launched = graph.launch(stream);
         return launched != cudaSuccess ? launched : cudaStreamSynchronize(stream);
       }},
  };

  for (const char* failing : {"hsaKmtUnmapMemoryToGPU", "hsaKmtDeregisterMemory"}) {
    SCOPED_TRACE(failing);
    const std::vector<std::uint8_t> first = pattern(3);
    std::memcpy(host, first.data(), pinnedBytes);
    qvsimInjectFailure(failing, 1, HSAKMT_STATUS_ERROR);
    // A copy from pageable memory returns once its pages are unpinned.
    EXPECT_EQ(cudaMemcpyAsync(gpu, host, pinnedBytes, cudaMemcpyDefault, stream), cudaErrorUnknown);
    qvsimClearFailures();
    EXPECT_EQ(cudaGetLastError(), cudaErrorUnknown);
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess) << "the failure was reported again";

    std::uint8_t seed = 10;
    for (const Use& use : uses) {
      SCOPED_TRACE(use.name);
      const std::vector<std::uint8_t> sent = pattern(++seed);
      std::memcpy(use.toDevice ? host : gpu, sent.data(), pinnedBytes);
      std::memset(use.toDevice ? gpu : host, 0, pinnedBytes);
      EXPECT_EQ(use.run(), cudaSuccess);
      EXPECT_EQ(std::memcmp(use.toDevice ? gpu : host, sent.data(), pinnedBytes), 0) << "the bytes did not arrive";
    }
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  }
  EXPECT_EQ(followerRuns.load(), 2);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(other), cudaSuccess);
}

} // namespace
