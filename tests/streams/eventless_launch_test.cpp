// Kernel launches take no completion event each: the stream holds its last
// dispatch and gives it an event only once something asks for its last work.
// That event still covers every launch before it, a failure ahead of the
// launches still reaches whoever waits, and a launch the scheduler cannot
// place fails alone.
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <cuda_runtime_api.h>

#include <gtest/gtest.h>
#include <quorvane/library_context.h>

#include "code/kernel_call.h"
#include "code/registered_symbols.h"
#include "context/device.h"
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

/// A failure ahead of eventless launches reaches whatever waits for the
/// stream's work, once, though the last work (the launches, which run) has
/// no event of its own: the marker that stands for it reports the failure
/// its stream holds. Rows differ in the waiter, in whether the failing
/// function goes through the scheduler (held stream) or straight to a host
/// queue, and in the stream's kind.
TEST(EventlessLaunch, FailureAheadOfTheLaunchesReachesTheWaiterOnce) {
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
      for (int i = 0; i < launches; ++i) kernel.launch(stream);
      if (row.waiter == Waiter::recordedEvent) {
        ASSERT_EQ(cudaEventRecord(event, stream), cudaSuccess);
      }
      gate.open();
      switch (row.waiter) {
      case Waiter::synchronize: EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorUnknown); break;
      case Waiter::query: EXPECT_EQ(queryUntilDone(stream), cudaErrorUnknown); break;
      case Waiter::recordedEvent: EXPECT_EQ(cudaEventSynchronize(event), cudaErrorUnknown); break;
      }
      EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess) << "the failure was reported again";
    }
    EXPECT_EQ(kernel.ran.load(), launches) << "a launch behind the failure did not run";
    cudaGetLastError();
    EXPECT_EQ(cudaEventDestroy(event), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  }
}

/// A launch behind pending work takes no event, yet when the scheduler
/// cannot place it (here its device offers no queues for the moment) it is
/// a failed operation of its stream like any other: the stream's next
/// synchronization reports it, once, and returns only after the work before
/// it has run; the operation enqueued right after it runs. Rows differ in
/// that operation and in the stream's kind.
TEST(EventlessLaunch, ALaunchThatCannotBePlacedFailsAloneAndIsReportedOnce) {
  enum class Next { launch, hostFunction };
  struct Case {
    const char* name;
    Next next;
    unsigned flags;
  };
  const Case cases[] = {
      {"a launch follows", Next::launch, cudaStreamNonBlocking},
      {"a host function follows", Next::hostFunction, cudaStreamNonBlocking},
      {"a launch follows on a blocking stream", Next::launch, cudaStreamDefault},
  };
  Graph::Scheduler& scheduler = *LibraryContext::get(true)->scheduler;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, row.flags), cudaSuccess);
    Device& device = *reinterpret_cast<Stream*>(stream)->getDevice();
    CountedKernel unplaced;
    CountedKernel next;
    test::RunLog log;
    // The stream's argument pools exist before the device's queues go.
    unplaced.launch(stream);
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    {
      test::StreamGate gate;
      gate.block(stream);
      const std::uint64_t failuresBefore = scheduler.getStatistics().failures;
      device.queuesPublished.store(0);
      unplaced.launch(stream);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (scheduler.getStatistics().failures == failuresBefore && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
      device.queuesPublished.store(1);
      ASSERT_GT(scheduler.getStatistics().failures, failuresBefore) << "the launch was placed";
      if (row.next == Next::launch)
        next.launch(stream);
      else
        log.add(stream, "after the unplaced launch");
      gate.open();
      EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorUnknown);
      EXPECT_TRUE(gate.passed()) << "synchronizing returned while the work before the failed launch still ran";
      EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess) << "the failure was reported again";
    }
    EXPECT_EQ(unplaced.ran.load(), 1) << "the launch that could not be placed ran";
    if (row.next == Next::launch) {
      EXPECT_EQ(next.ran.load(), 1) << "the launch after the unplaced one did not run";
    } else {
      EXPECT_TRUE(log.contains("after the unplaced launch")) << "the host function after it did not run";
    }
    cudaGetLastError();
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  }
}

void succeedHostFunction(void*) {}

/// A graph of one captured host function, launched twice on `stream`.
void launchCapturedHostFunction(cudaStream_t stream) {
  cudaStream_t capturing = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&capturing, cudaStreamNonBlocking), cudaSuccess);
  ASSERT_EQ(cudaStreamBeginCapture(capturing, cudaStreamCaptureModeRelaxed), cudaSuccess);
  EXPECT_EQ(cudaLaunchHostFunc(capturing, succeedHostFunction, nullptr), cudaSuccess);
  cudaGraph_t graph = nullptr;
  ASSERT_EQ(cudaStreamEndCapture(capturing, &graph), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(capturing), cudaSuccess);
  cudaGraphExec_t exec = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(cudaGraphLaunch(exec, stream), cudaSuccess);
  EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
  EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
}

/// A failed host function is reported by its own stream, once, and by
/// nothing else: fresh streams, the legacy stream among them (which waits
/// for the work of every blocking stream), run launches, host functions and
/// graphs cleanly, while the failed stream lives and after it is gone. Rows
/// differ in how the failing function reaches its host queue and in the
/// failed stream's kind.
TEST(EventlessLaunch, FailedHostFunctionStaysWithItsStream) {
  struct Case {
    const char* name;
    bool held;
    unsigned flags;
  };
  const Case cases[] = {
      {"held, through the scheduler", true, cudaStreamNonBlocking},
      {"posted to a host queue", false, cudaStreamNonBlocking},
      {"blocking stream, held", true, cudaStreamDefault},
      {"blocking stream", false, cudaStreamDefault},
  };
  struct Fresh {
    const char* name;
    /// False for the legacy default stream.
    bool create;
    unsigned flags;
  };
  const Fresh freshStreams[] = {
      {"non-blocking", true, cudaStreamNonBlocking}, {"blocking", true, cudaStreamDefault}, {"legacy", false, 0}};
  auto expectCleanRuns = [&](const std::string& when) {
    for (const Fresh& fresh : freshStreams) {
      SCOPED_TRACE(when + ", fresh " + fresh.name + " stream");
      cudaStream_t stream = nullptr;
      if (fresh.create) {
        ASSERT_EQ(cudaStreamCreateWithFlags(&stream, fresh.flags), cudaSuccess);
      }
      // Launches and graphs go to stream objects; the legacy stream takes
      // host work.
      const int launches = stream ? 4 : 0;
      CountedKernel kernel;
      for (int i = 0; i < launches; ++i) kernel.launch(stream);
      if (stream) launchCapturedHostFunction(stream);
      test::RunLog log;
      log.add(stream, "after the launches");
      EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
      EXPECT_EQ(queryUntilDone(stream), cudaSuccess);
      EXPECT_EQ(kernel.ran.load(), launches);
      EXPECT_TRUE(log.contains("after the launches"));
      if (stream) {
        EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
      }
    }
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    cudaStream_t failed = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&failed, row.flags), cudaSuccess);
    {
      test::StreamGate gate;
      if (row.held) gate.block(failed);
      ASSERT_EQ(cudaLaunchHostFunc(failed, failHostFunction, nullptr), cudaSuccess);
      gate.open();
      EXPECT_EQ(cudaStreamSynchronize(failed), cudaErrorUnknown);
    }
    expectCleanRuns("failed stream alive");
    EXPECT_EQ(cudaStreamSynchronize(failed), cudaSuccess) << "the failure was reported again";
    EXPECT_EQ(cudaStreamDestroy(failed), cudaSuccess);
    expectCleanRuns("failed stream destroyed");
    cudaGetLastError();
  }
}

/// A launch onto an idle stream is placed by its launcher when no scheduler
/// cycle runs, a launch behind pending work by the scheduler's thread:
/// threads that launch and synchronize in turns, next to threads that launch
/// in bursts, make both kinds of cycle run side by side. Every launch runs
/// once, and each synchronize returns only after its stream's launches ran.
TEST(EventlessLaunch, LaunchesFromManyThreadsEachRunOnceWhoeverPlacesThem) {
  constexpr int threads = 6;
  constexpr int rounds = 500;
  constexpr int burst = 8;
  std::vector<std::unique_ptr<CountedKernel>> kernels;
  for (int i = 0; i < threads; ++i) kernels.push_back(std::make_unique<CountedKernel>());
  std::atomic<int> early{0};
  auto work = [&](int index) {
    cudaStream_t stream = nullptr;
    if (cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking) != cudaSuccess) return;
    CountedKernel& kernel = *kernels[index];
    // Even threads synchronize after each launch, odd ones after a burst.
    const int perRound = index % 2 == 0 ? 1 : burst;
    for (int round = 0; round < rounds; ++round) {
      for (int i = 0; i < perRound; ++i) kernel.launch(stream);
      if (cudaStreamSynchronize(stream) != cudaSuccess || kernel.ran.load() != (round + 1) * perRound) ++early;
    }
    cudaStreamDestroy(stream);
  };
  std::vector<std::thread> launchers;
  for (int i = 0; i < threads; ++i) launchers.emplace_back(work, i);
  for (std::thread& launcher : launchers) launcher.join();
  EXPECT_EQ(early.load(), 0) << "a synchronize returned before its launches ran, or failed";
  for (int i = 0; i < threads; ++i)
    EXPECT_EQ(kernels[i]->ran.load(), rounds * (i % 2 == 0 ? 1 : burst)) << "thread " << i;
}

} // namespace
} // namespace quorvane
