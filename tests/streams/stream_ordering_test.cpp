// Work on one stream runs in order; streams order against each other through
// events; host functions and callbacks run between the work around them.
#include <cuda.h>
#include <cuda_runtime_api.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <quorvane/library_context.h>

#include "engine/host_chain.h"
#include "engine/scheduler.h"
#include "stream_gate.h"

namespace {

using quorvane::test::RunLog;
using quorvane::test::StreamGate;

struct ProducerRecord {
  std::mutex* mutex;
  std::vector<std::pair<int, int>>* ran;
  int producer;
  int sequence;
};

void recordProducer(void* data) {
  auto& record = *static_cast<ProducerRecord*>(data);
  std::lock_guard<std::mutex> lock(*record.mutex);
  record.ran->push_back({record.producer, record.sequence});
}

TEST(StreamOrdering, EachProducersWorkRunsInItsOrderOnOneStream) {
  constexpr int producers = 8;
  constexpr int perProducer = 500;
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  std::mutex mutex;
  std::vector<std::pair<int, int>> ran;
  std::vector<std::vector<ProducerRecord>> records(producers);
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    records[p].reserve(perProducer);
    threads.emplace_back([&, p] {
      for (int i = 0; i < perProducer; ++i) {
        records[p].push_back({&mutex, &ran, p, i});
        EXPECT_EQ(cudaLaunchHostFunc(stream, recordProducer, &records[p].back()), cudaSuccess);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  ASSERT_EQ(ran.size(), static_cast<std::size_t>(producers * perProducer));
  std::vector<int> next(producers, 0);
  for (auto [producer, sequence] : ran) EXPECT_EQ(sequence, next[producer]++) << "producer " << producer;
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

TEST(StreamOrdering, CallbacksRunAfterEarlierWorkAndBeforeLaterWork) {
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  StreamGate gate;
  RunLog log;
  gate.block(stream);
  log.add(stream, "before");
  struct Seen {
    RunLog* log;
    cudaStream_t handle = nullptr;
    cudaError_t status = cudaErrorUnknown;
  } seen{&log};
  auto callback = [](cudaStream_t handle, cudaError_t status, void* data) {
    auto& record = *static_cast<Seen*>(data);
    record.handle = handle;
    record.status = status;
  };
  ASSERT_EQ(cudaStreamAddCallback(stream, callback, &seen, 0), cudaSuccess);
  log.add(stream, "after");
  quorvane::test::settle();
  EXPECT_TRUE(log.entries().empty()) << "work ran past a held host function";
  gate.open();
  ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"before", "after"}));
  EXPECT_EQ(seen.handle, stream);
  EXPECT_EQ(seen.status, cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

// A callback behind failed work still runs, with that work's error as its
// status: an application that waits for its callback must not wait forever.
// The next synchronization reports the failure, once.
TEST(StreamOrdering, CallbacksBehindFailedWorkRunWithItsError) {
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  struct Seen {
    std::atomic<int> calls{0};
    cudaError_t status = cudaSuccess;
  } seen;
  auto callback = [](cudaStream_t, cudaError_t status, void* data) {
    auto& record = *static_cast<Seen*>(data);
    record.status = status;
    record.calls.fetch_add(1);
  };
  auto failing = [](void*) { throw std::runtime_error("host function failed ahead of the callback"); };
  ASSERT_EQ(cudaLaunchHostFunc(stream, failing, nullptr), cudaSuccess);
  ASSERT_EQ(cudaStreamAddCallback(stream, callback, &seen, 0), cudaSuccess);
  EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorUnknown);
  EXPECT_EQ(seen.calls.load(), 1);
  EXPECT_EQ(seen.status, cudaErrorUnknown);
  EXPECT_EQ(cudaStreamQuery(stream), cudaSuccess) << "the failure was reported again";
  cudaStreamDestroy(stream);
  cudaGetLastError();
}

// A callback's status is that of the work just before it on the stream,
// also when another thread enqueues failed work while the callback is being
// added: a callback that runs behind the failure reports it.
TEST(StreamOrdering, CallbacksAddedWhileAnotherThreadEnqueuesFailedWorkReportIt) {
  constexpr int rounds = 20;
  constexpr int callbacks = 300;
  struct Seen {
    std::atomic<bool> failedRan{false};
    std::atomic<int> missed{0};
  };
  auto callback = [](cudaStream_t, cudaError_t status, void* data) {
    auto& seen = *static_cast<Seen*>(data);
    if (seen.failedRan.load() && status == cudaSuccess) seen.missed.fetch_add(1);
  };
  auto failing = [](void* data) {
    static_cast<Seen*>(data)->failedRan.store(true);
    throw std::runtime_error("failed work enqueued by another thread");
  };
  int missed = 0;
  for (int round = 0; round < rounds; ++round) {
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
    Seen seen;
    std::atomic<int> added{0};
    std::thread other([&] {
      while (added.load() < callbacks / 2) std::this_thread::yield();
      EXPECT_EQ(cudaLaunchHostFunc(stream, failing, &seen), cudaSuccess);
    });
    for (int i = 0; i < callbacks; ++i) {
      EXPECT_EQ(cudaStreamAddCallback(stream, callback, &seen, 0), cudaSuccess);
      added.fetch_add(1);
    }
    other.join();
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorUnknown);
    missed += seen.missed.load();
    cudaStreamDestroy(stream);
  }
  cudaGetLastError();
  EXPECT_EQ(missed, 0) << "callbacks behind the failed work that reported success";
}

TEST(StreamOrdering, CallbackOnTheNullHandleReceivesTheNullHandle) {
  struct Seen {
    cudaStream_t handle = reinterpret_cast<cudaStream_t>(7);
  } seen;
  auto callback = [](cudaStream_t handle, cudaError_t, void* data) { static_cast<Seen*>(data)->handle = handle; };
  ASSERT_EQ(cudaStreamAddCallback(nullptr, callback, &seen, 0), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
  EXPECT_EQ(seen.handle, nullptr);
}

TEST(StreamOrdering, StreamWaitsForAnEventOfAnotherStream) {
  cudaStream_t producer = nullptr, consumer = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&producer, cudaStreamNonBlocking), cudaSuccess);
  ASSERT_EQ(cudaStreamCreateWithFlags(&consumer, cudaStreamNonBlocking), cudaSuccess);
  cudaEvent_t event = nullptr;
  ASSERT_EQ(cudaEventCreateWithFlags(&event, cudaEventDisableTiming), cudaSuccess);
  StreamGate gate;
  RunLog log;
  gate.block(producer);
  log.add(producer, "produced");
  ASSERT_EQ(cudaEventRecord(event, producer), cudaSuccess);
  ASSERT_EQ(cudaStreamWaitEvent(consumer, event, 0), cudaSuccess);
  log.add(consumer, "consumed");
  // Work recorded after the wait is not waited for.
  StreamGate later;
  later.block(producer);
  quorvane::test::settle();
  EXPECT_TRUE(log.entries().empty());
  gate.open();
  ASSERT_EQ(cudaStreamSynchronize(consumer), cudaSuccess);
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"produced", "consumed"}));
  EXPECT_EQ(cudaStreamQuery(producer), cudaErrorNotReady);
  later.open();
  ASSERT_EQ(cudaStreamSynchronize(producer), cudaSuccess);
  EXPECT_EQ(cudaEventDestroy(event), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(producer), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(consumer), cudaSuccess);
}

TEST(StreamOrdering, WaitingOnANeverRecordedEventWaitsForNothing) {
  cudaEvent_t event = nullptr;
  ASSERT_EQ(cudaEventCreate(&event), cudaSuccess);
  ASSERT_EQ(cudaStreamWaitEvent(nullptr, event, 0), cudaSuccess);
  EXPECT_EQ(cudaStreamQuery(nullptr), cudaSuccess);
  EXPECT_EQ(cudaEventDestroy(event), cudaSuccess);
}

TEST(StreamOrdering, QueryAnswersNotReadyWhileWorkIsPendingThenSuccess) {
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  EXPECT_EQ(cudaStreamQuery(stream), cudaSuccess) << "a new stream has nothing pending";
  StreamGate gate;
  gate.block(stream);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(cudaStreamQuery(stream), cudaErrorNotReady);
  EXPECT_EQ(cuStreamQuery(reinterpret_cast<CUstream>(stream)), CUDA_ERROR_NOT_READY);
  // Not ready is an answer, not an error.
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  gate.open();
  ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  EXPECT_EQ(cudaStreamQuery(stream), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

TEST(StreamOrdering, DestroyWithPendingWorkReturnsAtOnceAndTheWorkCompletes) {
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  StreamGate gate;
  RunLog log;
  gate.block(stream);
  log.add(stream, "pending");
  ASSERT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  EXPECT_TRUE(log.entries().empty());
  gate.open();
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"pending"}));
}

TEST(StreamOrdering, DeviceSynchronizeWaitsForEveryStream) {
  std::vector<cudaStream_t> streams(4);
  RunLog log;
  StreamGate gate;
  for (cudaStream_t& stream : streams) {
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
    gate.block(stream);
    log.add(stream, "work");
  }
  std::thread opener([&] {
    quorvane::test::settle();
    gate.open();
  });
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(log.entries().size(), streams.size());
  opener.join();
  ASSERT_EQ(cuCtxSynchronize(), CUDA_SUCCESS);
  for (cudaStream_t stream : streams) EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

TEST(StreamOrdering, ContextEventCoversEveryStreamAndContextWaitHoldsTheLegacyStream) {
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  CUcontext context = nullptr;
  ASSERT_EQ(cuCtxGetCurrent(&context), CUDA_SUCCESS);
  ASSERT_NE(context, nullptr);
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  CUevent event = nullptr;
  ASSERT_EQ(cuEventCreate(&event, CU_EVENT_DISABLE_TIMING), CUDA_SUCCESS);
  StreamGate gate;
  gate.block(stream);
  ASSERT_EQ(cuCtxRecordEvent(context, event), CUDA_SUCCESS);
  EXPECT_EQ(cuEventQuery(event), CUDA_ERROR_NOT_READY);
  ASSERT_EQ(cuCtxWaitEvent(context, event), CUDA_SUCCESS);
  RunLog log;
  log.add(nullptr, "legacy");
  quorvane::test::settle();
  EXPECT_TRUE(log.entries().empty());
  gate.open();
  ASSERT_EQ(cuEventSynchronize(event), CUDA_SUCCESS);
  ASSERT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
  EXPECT_TRUE(log.contains("legacy"));
  EXPECT_EQ(cuEventDestroy(event), CUDA_SUCCESS);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

void throwInChain(void*) { throw std::runtime_error("host function failed in a chain"); }

void countRun(void* counter) { static_cast<std::atomic<int>*>(counter)->fetch_add(1); }

/// A host function that throws fails none of the later work of its stream:
/// that work runs, and the first synchronization that covers the failure
/// reports it, once. A stream that waits for an event of the failed stream
/// takes the failure that stream has not reported, as its own operation's.
/// Rows differ in whether the chain is enqueued before anything runs (else
/// it goes straight to a host queue), and in what stands between the failure
/// and the later host functions.
TEST(StreamOrdering, FailedHostFunctionIsReportedOnceAndLaterWorkRuns) {
  enum class Between { nothing, eventWaitOnTheStream, eventWaitOnAnotherStream, streamQuery };
  struct Case {
    const char* name;
    Between between;
    bool held;
    /// The failure has happened, and been reported, before the event is
    /// recorded.
    bool failedFirst = false;
  };
  const Case cases[] = {
      {"chain enqueued while the stream is held", Between::nothing, true},
      {"chain enqueued behind running work", Between::nothing, false},
      {"event recorded and waited on the same stream", Between::eventWaitOnTheStream, true},
      {"event waited on by a second stream", Between::eventWaitOnAnotherStream, true},
      {"chain behind running work, stream queried between", Between::streamQuery, false},
      {"chain behind running work, event waited on by a second stream", Between::eventWaitOnAnotherStream, false},
      {"event of a stream that has failed already, waited on by a second stream", Between::eventWaitOnAnotherStream,
       false, true},
  };
  constexpr int laterCount = 200;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    cudaStream_t stream = nullptr, second = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
    ASSERT_EQ(cudaStreamCreateWithFlags(&second, cudaStreamNonBlocking), cudaSuccess);
    cudaEvent_t between = nullptr, end = nullptr;
    ASSERT_EQ(cudaEventCreateWithFlags(&between, cudaEventDisableTiming), cudaSuccess);
    ASSERT_EQ(cudaEventCreateWithFlags(&end, cudaEventDisableTiming), cudaSuccess);
    std::atomic<int> before{0}, later{0};
    {
      StreamGate gate;
      if (row.held) gate.block(stream);
      ASSERT_EQ(cudaLaunchHostFunc(stream, countRun, &before), cudaSuccess);
      ASSERT_EQ(cudaLaunchHostFunc(stream, throwInChain, nullptr), cudaSuccess);
      cudaStream_t tail = stream;
      // A query or a wait before the later work that has reported the failure.
      bool reportedBefore = false;
      if (row.between == Between::streamQuery) {
        const cudaError_t query = cudaStreamQuery(stream);
        EXPECT_TRUE(query == cudaErrorNotReady || query == cudaErrorUnknown) << query;
        reportedBefore = query == cudaErrorUnknown;
      } else if (row.between != Between::nothing) {
        if (row.failedFirst) {
          cudaError_t query = cudaSuccess;
          while ((query = cudaStreamQuery(stream)) == cudaErrorNotReady) std::this_thread::yield();
          EXPECT_EQ(query, cudaErrorUnknown);
          reportedBefore = true;
        }
        tail = row.between == Between::eventWaitOnTheStream ? stream : second;
        ASSERT_EQ(cudaEventRecord(between, stream), cudaSuccess);
        ASSERT_EQ(cudaStreamWaitEvent(tail, between, 0), cudaSuccess);
      }
      for (int i = 0; i < laterCount; ++i) ASSERT_EQ(cudaLaunchHostFunc(tail, countRun, &later), cudaSuccess);
      ASSERT_EQ(cudaEventRecord(end, tail), cudaSuccess);
      gate.open();
      EXPECT_EQ(cudaStreamSynchronize(tail), reportedBefore ? cudaSuccess : cudaErrorUnknown)
          << "the chain's failure was lost or reported twice";
      EXPECT_EQ(cudaEventSynchronize(end), cudaSuccess) << "the failure was reported again";
      // One failure, one report: the failed stream does not report again
      // what the stream that waited for it has reported.
      EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    }
    EXPECT_EQ(before.load(), 1);
    EXPECT_EQ(later.load(), laterCount) << "work behind a failed host function did not run";
    cudaGetLastError();
    EXPECT_EQ(cudaEventDestroy(between), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(end), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(second), cudaSuccess);
  }
}

/// Host functions that follow each other on a stream take no completion
/// event each: the stream makes one only once something asks for its last
/// work, and that event still covers every function before it.
TEST(StreamOrdering, ChainedHostFunctionsTakeNoEventEach) {
  constexpr int count = 200;
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  const quorvane::Graph::EventPool& events = quorvane::LibraryContext::get(true)->scheduler->eventPool;
  std::atomic<int> ran{0};
  {
    StreamGate gate;
    gate.block(stream);
    const std::uint64_t before = events.outstanding();
    for (int i = 0; i < count; ++i) ASSERT_EQ(cudaLaunchHostFunc(stream, countRun, &ran), cudaSuccess);
    EXPECT_LT(events.outstanding(), before + count / 4) << "each host function took an event";
    EXPECT_EQ(cudaStreamQuery(stream), cudaErrorNotReady);
    EXPECT_EQ(ran.load(), 0);
    gate.open();
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  }
  EXPECT_EQ(ran.load(), count);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

/// One step of a chain of host functions: notes when it runs out of turn.
struct ChainStep {
  std::atomic<int>* next;
  std::atomic<int>* outOfTurn;
  int index;
};

void runChainStep(void* data) {
  auto& step = *static_cast<ChainStep*>(data);
  if (step.next->load() != step.index) step.outOfTurn->fetch_add(1);
  step.next->store(step.index + 1);
}

/// A step that runs in its turn and then fails.
void failChainStep(void* data) {
  runChainStep(data);
  throw std::runtime_error("a step of the chain failed");
}

/// Host functions of one stream run in their order whether they follow each
/// other, a callback, a timed event record or a wait for another stream's
/// held work, and nothing behind a pending wait runs early. Rows differ in
/// what stands between the two halves of the chain and in the stream's kind.
TEST(StreamOrdering, HostFunctionsRunInOrderWhateverStandsBetweenThem) {
  enum class Between { nothing, callback, timedEventRecord, waitForAHeldStream };
  struct Case {
    const char* name;
    Between between;
    unsigned flags;
  };
  const Case cases[] = {
      {"host functions alone", Between::nothing, cudaStreamNonBlocking},
      {"a callback between", Between::callback, cudaStreamNonBlocking},
      {"a timed event recorded between", Between::timedEventRecord, cudaStreamNonBlocking},
      {"a wait for a held stream between", Between::waitForAHeldStream, cudaStreamNonBlocking},
      {"a wait for a held stream, blocking stream", Between::waitForAHeldStream, cudaStreamDefault},
  };
  constexpr int half = 300;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    cudaStream_t stream = nullptr, other = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, row.flags), cudaSuccess);
    ASSERT_EQ(cudaStreamCreateWithFlags(&other, cudaStreamNonBlocking), cudaSuccess);
    cudaEvent_t event = nullptr;
    ASSERT_EQ(cudaEventCreate(&event), cudaSuccess);
    std::atomic<int> next{0}, outOfTurn{0};
    std::vector<ChainStep> steps;
    for (int i = 0; i < 2 * half; ++i) steps.push_back({&next, &outOfTurn, i});
    StreamGate gate;
    for (int i = 0; i < half; ++i) ASSERT_EQ(cudaLaunchHostFunc(stream, runChainStep, &steps[i]), cudaSuccess);
    switch (row.between) {
    case Between::nothing: break;
    case Between::callback: {
      auto callback = [](cudaStream_t, cudaError_t, void* data) { runChainStep(data); };
      ChainStep& step = steps[half];
      ASSERT_EQ(cudaStreamAddCallback(stream, callback, &step, 0), cudaSuccess);
      break;
    }
    case Between::timedEventRecord: ASSERT_EQ(cudaEventRecord(event, stream), cudaSuccess); break;
    case Between::waitForAHeldStream:
      gate.block(other);
      ASSERT_EQ(cudaEventRecord(event, other), cudaSuccess);
      ASSERT_EQ(cudaStreamWaitEvent(stream, event, 0), cudaSuccess);
      break;
    }
    const int resume = row.between == Between::callback ? half + 1 : half;
    for (int i = resume; i < 2 * half; ++i)
      ASSERT_EQ(cudaLaunchHostFunc(stream, runChainStep, &steps[i]), cudaSuccess);
    if (row.between == Between::waitForAHeldStream) {
      quorvane::test::settle();
      EXPECT_LE(next.load(), half) << "host functions ran past a pending wait";
      gate.open();
    }
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    EXPECT_EQ(next.load(), 2 * half);
    EXPECT_EQ(outOfTurn.load(), 0);
    EXPECT_EQ(cudaEventDestroy(event), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(other), cudaSuccess);
  }
}

/// Host functions posted while their stream is held, more than its host
/// chain has room for, still run in their order, and a failure among them,
/// on the chain or past its room, reaches synchronize while every later one
/// runs.
TEST(StreamOrdering, HostFunctionsBeyondTheChainsRoomKeepOrderAndFailures) {
  struct Case {
    const char* name;
    int failing;  // -1: none
  };
  constexpr int room = static_cast<int>(quorvane::Graph::HostChain::capacity);
  const Case cases[] = {
      {"no failure", -1},
      {"a failure on the chain", room / 2},
      {"a failure past the chain's room", 2 * room},
  };
  constexpr int count = 3 * room;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
    std::atomic<int> next{0}, outOfTurn{0};
    std::vector<ChainStep> steps;
    for (int i = 0; i < count; ++i) steps.push_back({&next, &outOfTurn, i});
    {
      StreamGate gate;
      gate.block(stream);
      for (int i = 0; i < count; ++i)
        ASSERT_EQ(cudaLaunchHostFunc(stream, i == row.failing ? failChainStep : runChainStep, &steps[i]), cudaSuccess);
      gate.open();
      EXPECT_EQ(cudaStreamSynchronize(stream), row.failing < 0 ? cudaSuccess : cudaErrorUnknown);
    }
    EXPECT_EQ(next.load(), count) << "functions were lost";
    EXPECT_EQ(outOfTurn.load(), 0);
    cudaGetLastError();
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  }
}

} // namespace
