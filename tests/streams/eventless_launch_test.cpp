// Kernel launches take no completion event each: the stream holds its last
// dispatch and gives it an event only once something asks for its last work.
// That event still covers every launch before it, and a failure ahead of the
// launches still reaches whoever waits.
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <cuda_runtime_api.h>

#include <gtest/gtest.h>
#include <quorvane/library_context.h>

#include "code/kernel_call.h"
#include "code/registered_symbols.h"
#include "engine/scheduler.h"
#include "engine/stream.h"
#include "qvsim/kernel_twin.h"
#include "stream_gate.h"

namespace quorvane {
namespace {

/// A kernel without code whose twin counts its dispatches.
class CountedKernel {
public:
  CountedKernel() {
    descriptor.usage = KernelResourceUsage{0, 0, 16, 16, false};
    descriptor.address = reinterpret_cast<std::uint64_t>(this);
    info.header = 1024;
    kernel = DeviceKernel{&descriptor, &descriptor, &info};
    qvsimRegisterKernelTwinForObject(
        descriptor.address,
        [](const void*, const hsa_kernel_dispatch_packet_t*, void* data) {
          static_cast<CountedKernel*>(data)->ran.fetch_add(1);
        },
        this);
  }
  ~CountedKernel() { qvsimUnregisterKernelTwinForObject(descriptor.address); }
  CountedKernel(const CountedKernel&) = delete;
  CountedKernel& operator=(const CountedKernel&) = delete;

  /// One block of 64 threads with 8 argument bytes, on `stream`.
  void launch(cudaStream_t stream) {
    KernelCall call;
    call.kernel = &kernel;
    call.grid = {1, 1, 1};
    call.block = {64, 1, 1};
    call.argumentBytes.assign(8, std::byte{0});
    reinterpret_cast<Stream*>(stream)->launchKernel(call, nullptr, 0, nullptr);
  }

  std::atomic<int> ran{0};

private:
  KernelDescriptorSymbol descriptor{};
  KernelInfo info{};
  DeviceKernel kernel{};
};

const Graph::EventPool& eventPool() { return LibraryContext::get(true)->scheduler->eventPool; }

TEST(EventlessLaunch, LaunchesTakeNoEventEachYetTheLastEventCoversThemAll) {
  constexpr int count = 200;
  for (unsigned flags : {cudaStreamNonBlocking, cudaStreamDefault}) {
    SCOPED_TRACE(flags == cudaStreamDefault ? "blocking stream" : "non-blocking stream");
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, flags), cudaSuccess);
    CountedKernel kernel;
    {
      test::StreamGate gate;
      gate.block(stream);
      const std::uint64_t before = eventPool().outstanding();
      for (int i = 0; i < count; ++i) kernel.launch(stream);
      // Only the argument pools' guards: one per pool the launches reached.
      EXPECT_LT(eventPool().outstanding(), before + count / 16) << "each launch took an event";
      EXPECT_EQ(cudaStreamQuery(stream), cudaErrorNotReady);
      EXPECT_EQ(kernel.ran.load(), 0) << "a launch ran past the held stream";
      // Launches behind the query's marker follow it the same way.
      for (int i = 0; i < count; ++i) kernel.launch(stream);
      gate.open();
      ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    }
    EXPECT_EQ(kernel.ran.load(), 2 * count) << "synchronizing returned before every launch ran";
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  }
}

void failHostFunction(void*) { throw std::runtime_error("host function failed ahead of launches"); }

/// The stream's status once its work is done (NotReady after 30 s).
cudaError_t queryUntilDone(cudaStream_t stream) {
  cudaError_t status = cudaErrorNotReady;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (status == cudaErrorNotReady && std::chrono::steady_clock::now() < deadline) {
    status = cudaStreamQuery(stream);
    std::this_thread::yield();
  }
  return status;
}

/// Launches behind failed work fail, none runs, and each eventless launch
/// hands the failure to the next and to the marker that stands for the
/// last one, whatever waits for it. (Work the scheduler placed before its
/// dependency failed runs: the queue waits only for the signal's value.)
/// Rows differ in the waiter, in whether the failing function goes through
/// the scheduler (held stream) or straight to a host queue, and in the
/// stream's kind.
TEST(EventlessLaunch, FailureAheadOfTheLaunchesReachesEveryWaiter) {
  enum class Waiter { synchronize, query, recordedEvent };
  struct Case {
    const char* name;
    Waiter waiter;
    bool held;
    unsigned flags;
  };
  const Case cases[] = {
      {"stream synchronized, held", Waiter::synchronize, true, cudaStreamNonBlocking},
      {"stream synchronized, posted failure", Waiter::synchronize, false, cudaStreamNonBlocking},
      {"stream synchronized, blocking stream", Waiter::synchronize, true, cudaStreamDefault},
      {"stream queried until done", Waiter::query, false, cudaStreamNonBlocking},
      {"event recorded behind the launches", Waiter::recordedEvent, true, cudaStreamNonBlocking},
  };
  constexpr int launches = 40;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, row.flags), cudaSuccess);
    cudaEvent_t event = nullptr;
    ASSERT_EQ(cudaEventCreateWithFlags(&event, cudaEventDisableTiming), cudaSuccess);
    CountedKernel kernel;
    {
      test::StreamGate gate;
      if (row.held) gate.block(stream);
      ASSERT_EQ(cudaLaunchHostFunc(stream, failHostFunction, nullptr), cudaSuccess);
      gate.open();
      ASSERT_EQ(queryUntilDone(stream), cudaErrorUnknown);
      for (int i = 0; i < launches; ++i) kernel.launch(stream);
      switch (row.waiter) {
      case Waiter::synchronize: EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorUnknown); break;
      case Waiter::query: EXPECT_EQ(queryUntilDone(stream), cudaErrorUnknown); break;
      case Waiter::recordedEvent:
        ASSERT_EQ(cudaEventRecord(event, stream), cudaSuccess);
        EXPECT_EQ(cudaEventSynchronize(event), cudaErrorUnknown);
        break;
      }
      cudaStreamSynchronize(stream);
    }
    EXPECT_EQ(kernel.ran.load(), 0) << "a launch behind the failure ran";
    cudaGetLastError();
    EXPECT_EQ(cudaEventDestroy(event), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  }
}

} // namespace
} // namespace quorvane
