// Interprocess events: a handle opened in another process waits for work
// recorded here, through the shared slot block.
#include <cuda_runtime_api.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/ipc_event_block.h"
#include "logged_errors.h"
#include "stream_gate.h"
#include "subprocess.h"

namespace {

using quorvane::test::StreamGate;

/// Instantiates `graph`, launches it once on `stream` and lets both go; the
/// launch keeps what it needs.
void launchOnce(cudaGraph_t graph, cudaStream_t stream) {
  cudaGraphExec_t exec = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
  ASSERT_EQ(cudaGraphLaunch(exec, stream), cudaSuccess);
  EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
  EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
}

using AddEventNode = cudaError_t (*)(cudaGraphNode_t*, cudaGraph_t, const cudaGraphNode_t*, size_t, cudaEvent_t);

/// A graph of one event node, added by `add`, launched once on `stream`.
void launchEventNode(AddEventNode add, cudaEvent_t event, cudaStream_t stream) {
  cudaGraph_t graph = nullptr;
  ASSERT_EQ(cudaGraphCreate(&graph, 0), cudaSuccess);
  cudaGraphNode_t node = nullptr;
  ASSERT_EQ(add(&node, graph, nullptr, 0, event), cudaSuccess);
  launchOnce(graph, stream);
}

/// A graph whose one call `step` was captured on a stream of its own,
/// launched once on `stream`.
template <class Step> void launchCaptured(Step step, cudaStream_t stream) {
  cudaStream_t capturing = nullptr;
  cudaGraph_t graph = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&capturing, cudaStreamNonBlocking), cudaSuccess);
  ASSERT_EQ(cudaStreamBeginCapture(capturing, cudaStreamCaptureModeRelaxed), cudaSuccess);
  EXPECT_EQ(step(capturing), cudaSuccess);
  ASSERT_EQ(cudaStreamEndCapture(capturing, &graph), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(capturing), cudaSuccess);
  launchOnce(graph, stream);
}

/// Makes a pipe each way, then forks; -1 when any of it failed.
pid_t forkWithPipes(int (&toChild)[2], int (&toParent)[2]) {
  if (pipe(toChild) != 0 || pipe(toParent) != 0) return -1;
  return fork();
}

/// One way of putting a record of, or a wait on, an event into a stream.
struct EventRoute {
  const char* name;
  void (*apply)(cudaEvent_t event, cudaStream_t stream);
};

std::string routeName(const testing::TestParamInfo<EventRoute>& info) { return info.param.name; }

const EventRoute recordRoutes[] = {
    {"StreamRecord",
     [](cudaEvent_t event, cudaStream_t stream) { ASSERT_EQ(cudaEventRecord(event, stream), cudaSuccess); }},
    {"GraphRecordNode",
     [](cudaEvent_t event, cudaStream_t stream) { launchEventNode(cudaGraphAddEventRecordNode, event, stream); }},
    {"CapturedExternalRecord",
     [](cudaEvent_t event, cudaStream_t stream) {
       launchCaptured(
           [&](cudaStream_t capturing) { return cudaEventRecordWithFlags(event, capturing, cudaEventRecordExternal); },
           stream);
     }},
};

const EventRoute waitRoutes[] = {
    {"StreamWait",
     [](cudaEvent_t event, cudaStream_t stream) { ASSERT_EQ(cudaStreamWaitEvent(stream, event, 0), cudaSuccess); }},
    {"GraphWaitNode",
     [](cudaEvent_t event, cudaStream_t stream) { launchEventNode(cudaGraphAddEventWaitNode, event, stream); }},
    {"CapturedExternalWait",
     [](cudaEvent_t event, cudaStream_t stream) {
       launchCaptured(
           [&](cudaStream_t capturing) { return cudaStreamWaitEvent(capturing, event, cudaEventWaitExternal); },
           stream);
     }},
};

/// Graph-made records and waits go through the shared block exactly as the
/// stream's own do.
class IpcEventRecords : public testing::TestWithParam<EventRoute> {};
class IpcEventWaits : public testing::TestWithParam<EventRoute> {};

TEST_P(IpcEventRecords, ChildProcessWaitsForWorkRecordedInTheParent) {
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  cudaEvent_t event = nullptr;
  ASSERT_EQ(cudaEventCreateWithFlags(&event, cudaEventInterprocess | cudaEventDisableTiming), cudaSuccess);
  cudaIpcEventHandle_t handle{};
  ASSERT_EQ(cudaIpcGetEventHandle(&handle, event), cudaSuccess);
  StreamGate gate;
  gate.block(stream);
  GetParam().apply(event, stream);
  EXPECT_EQ(cudaEventQuery(event), cudaErrorNotReady);

  int toChild[2], toParent[2];
  pid_t child = forkWithPipes(toChild, toParent);
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only the shared block is used here: no runtime call that needs the
    // parent's threads.
    char go = 0;
    if (read(toChild[0], &go, 1) != 1) _exit(10);
    auto block = quorvane::IpcEventBlock::attach(*reinterpret_cast<const std::int32_t*>(handle.reserved));
    if (block->isDone()) _exit(11);
    std::uint32_t slot = block->acquireCurrentSlot();
    if (!slot) _exit(12);
    if (write(toParent[1], "w", 1) != 1) _exit(14);
    block->waitSlot(slot);
    _exit(block->isDone() ? 0 : 13);
  }
  // A child that ends early ends the parent's read too.
  close(toParent[1]);
  ASSERT_EQ(write(toChild[1], "g", 1), 1);
  // The child waits on the slot before the work may finish.
  char waiting = 0;
  ASSERT_EQ(read(toParent[0], &waiting, 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  gate.open();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(cudaEventSynchronize(event), cudaSuccess);
  EXPECT_EQ(cudaEventQuery(event), cudaSuccess);
  for (int end : {toChild[0], toChild[1], toParent[0]}) close(end);
  EXPECT_EQ(cudaEventDestroy(event), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

TEST_P(IpcEventWaits, OpenedHandleWaitsThroughTheSharedBlock) {
  cudaStream_t stream = nullptr, waiter = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  ASSERT_EQ(cudaStreamCreateWithFlags(&waiter, cudaStreamNonBlocking), cudaSuccess);
  cudaEvent_t event = nullptr, opened = nullptr;
  ASSERT_EQ(cudaEventCreateWithFlags(&event, cudaEventInterprocess | cudaEventDisableTiming), cudaSuccess);
  cudaIpcEventHandle_t handle{};
  ASSERT_EQ(cudaIpcGetEventHandle(&handle, event), cudaSuccess);
  ASSERT_EQ(cudaIpcOpenEventHandle(&opened, handle), cudaSuccess);
  GetParam().apply(opened, waiter);
  ASSERT_EQ(cudaStreamSynchronize(waiter), cudaSuccess) << "never recorded: nothing to wait for";
  StreamGate gate;
  gate.block(stream);
  ASSERT_EQ(cudaEventRecord(event, stream), cudaSuccess);
  EXPECT_EQ(cudaEventQuery(opened), cudaErrorNotReady);
  GetParam().apply(opened, waiter);
  quorvane::test::settle();
  EXPECT_EQ(cudaStreamQuery(waiter), cudaErrorNotReady);
  gate.open();
  ASSERT_EQ(cudaStreamSynchronize(waiter), cudaSuccess);
  EXPECT_EQ(cudaEventQuery(opened), cudaSuccess);
  for (cudaEvent_t e : {event, opened}) EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
  for (cudaStream_t s : {stream, waiter}) EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
}

TEST_P(IpcEventRecords, DestroyingTheEventWhileItsRecordIsPendingIsSafe) {
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  cudaEvent_t event = nullptr;
  ASSERT_EQ(cudaEventCreateWithFlags(&event, cudaEventInterprocess | cudaEventDisableTiming), cudaSuccess);
  StreamGate gate;
  gate.block(stream);
  GetParam().apply(event, stream);
  // The record's clean-up still has to clear its slot in the block.
  ASSERT_EQ(cudaEventDestroy(event), cudaSuccess);
  gate.open();
  ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

/// A handle whose exporter ended is refused: its pending record would never
/// complete, so a wait on it would never end. Rows differ in whether this
/// process still keeps the block's segment attached (the handle was opened
/// while the exporter ran) or the segment went with the exporter.
TEST(IpcEventHandle, HandleOfAProcessThatEndedIsRefused) {
  struct Case {
    const char* name;
    bool openedWhileAlive;
  };
  const Case cases[] = {{"segment still attached here", true}, {"segment gone with the exporter", false}};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    int toChild[2], toParent[2];
    pid_t child = forkWithPipes(toChild, toParent);
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The exporter records work that stays pending, publishes the block's
      // id and ends when told: only the shared block is used here.
      auto block = quorvane::IpcEventBlock::create();
      block->lock();
      std::uint32_t slot = block->claimSlot();
      if (!slot) _exit(10);
      block->setCurrentSlot(slot);
      block->unlock();
      std::int32_t id = block->getId();
      if (write(toParent[1], &id, sizeof(id)) != sizeof(id)) _exit(11);
      char go = 0;
      if (read(toChild[0], &go, 1) != 1) _exit(12);
      _exit(0);
    }
    close(toParent[1]);
    std::int32_t id = -1;
    ASSERT_EQ(read(toParent[0], &id, sizeof(id)), ssize_t(sizeof(id)));
    cudaIpcEventHandle_t handle{};
    std::memcpy(handle.reserved, &id, sizeof(id));
    cudaEvent_t early = nullptr;
    if (row.openedWhileAlive) {
      EXPECT_EQ(cudaIpcOpenEventHandle(&early, handle), cudaSuccess);
    }
    ASSERT_EQ(write(toChild[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::uint32_t position = quorvane::test::logPosition();
    cudaEvent_t late = nullptr;
    EXPECT_EQ(cudaIpcOpenEventHandle(&late, handle), cudaErrorOperatingSystem);
    EXPECT_EQ(cudaGetLastError(), cudaErrorOperatingSystem);
    EXPECT_THAT(quorvane::test::loggedSince(position),
                ::testing::HasSubstr("cudaIpcOpenEventHandle: IPC event handle's exporting process has ended."));
    if (late) cudaEventDestroy(late);
    if (early) {
      EXPECT_EQ(cudaEventDestroy(early), cudaSuccess);
    }
    for (int end : {toChild[0], toChild[1], toParent[0]}) close(end);
  }
}

/// The exporter child's settings: "<handle pipe>,<go pipe>,<pending>,<locked>".
constexpr const char* exporterVariable = "QUORVANE_IPC_EVENT_EXPORTER";

/// Waits up to `seconds` for `fd` to turn readable.
bool readable(int fd, int seconds) {
  pollfd ready{fd, POLLIN, 0};
  return poll(&ready, 1, seconds * 1000) == 1;
}

/// Runs in a child process: records an interprocess event, with the work
/// before the record blocked for good (`pending`) or none, hands its handle
/// to the parent, takes the event's lock if `locked`, and ends when told,
/// leaving all of it behind.
QUORVANE_CHILD_TEST(IpcEventExporterChild, RecordsAndEndsWhenTold) {
  const char* setting = std::getenv(exporterVariable);
  ASSERT_NE(setting, nullptr) << "the parent gives the pipes and the case";
  int out = -1, go = -1, pending = 0, locked = 0;
  ASSERT_EQ(std::sscanf(setting, "%d,%d,%d,%d", &out, &go, &pending, &locked), 4);
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  cudaEvent_t event = nullptr;
  ASSERT_EQ(cudaEventCreateWithFlags(&event, cudaEventInterprocess | cudaEventDisableTiming), cudaSuccess);
  if (pending) {
    ASSERT_EQ(cudaLaunchHostFunc(stream, [](void*) { for (;;) pause(); }, nullptr), cudaSuccess);
  }
  ASSERT_EQ(cudaEventRecord(event, stream), cudaSuccess);
  ASSERT_EQ(cudaEventQuery(event), pending ? cudaErrorNotReady : cudaSuccess);
  cudaIpcEventHandle_t handle{};
  ASSERT_EQ(cudaIpcGetEventHandle(&handle, event), cudaSuccess);
  std::int32_t id = 0;
  std::memcpy(&id, handle.reserved, sizeof(id));
  if (locked) quorvane::IpcEventBlock::attach(id)->lock();
  ASSERT_EQ(write(out, &id, sizeof(id)), ssize_t(sizeof(id)));
  readable(go, 30);
  _exit(0);
}

/// An event opened while its exporter ran: once the exporter has ended, a
/// wait (or a loop of queries) on a record it left pending fails (code 304)
/// instead of lasting forever, and a lock it left held is taken over.
TEST(IpcEventHandle, WaitsEndOnceTheExporterHasEnded) {
  struct Case {
    const char* name;
    bool pending;
    bool locked;
    cudaError_t expected;
  };
  const Case cases[] = {
      {"record pending", true, false, cudaErrorOperatingSystem},
      {"record pending, lock held", true, true, cudaErrorOperatingSystem},
      {"lock held, nothing pending", false, true, cudaSuccess},
  };
  struct Wait {
    const char* name;
    cudaError_t (*run)(cudaEvent_t event, cudaStream_t stream);
  };
  const Wait waits[] = {
      {"event synchronize", [](cudaEvent_t event, cudaStream_t) { return cudaEventSynchronize(event); }},
      {"event queries until done",
       [](cudaEvent_t event, cudaStream_t) {
         cudaError_t result;
         while ((result = cudaEventQuery(event)) == cudaErrorNotReady)
           std::this_thread::sleep_for(std::chrono::microseconds(100));
         return result;
       }},
      {"stream wait, then stream synchronize",
       [](cudaEvent_t event, cudaStream_t stream) {
         cudaError_t result = cudaStreamWaitEvent(stream, event, 0);
         return result != cudaSuccess ? result : cudaStreamSynchronize(stream);
       }},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    const std::string setting = std::to_string(toParent[1]) + "," + std::to_string(toChild[0]) + "," +
                                std::to_string(int(row.pending)) + "," + std::to_string(int(row.locked));
    std::atomic<bool> ended{false};
    quorvane::testing::ChildResult result;
    std::thread exporter([&] {
      result = quorvane::testing::runSelf("IpcEventExporterChild.RecordsAndEndsWhenTold", {{exporterVariable, setting}});
      ended = true;
    });
    std::int32_t id = -1;
    while (!readable(toParent[0], 1) && !ended) {
    }
    const bool handed = !ended || readable(toParent[0], 0);
    if (handed) {
      EXPECT_EQ(read(toParent[0], &id, sizeof(id)), ssize_t(sizeof(id)));
    }
    cudaIpcEventHandle_t handle{};
    std::memcpy(handle.reserved, &id, sizeof(id));
    cudaEvent_t opened = nullptr;
    EXPECT_EQ(cudaIpcOpenEventHandle(&opened, handle), cudaSuccess);
    // Lets a regressed wait end: the test then fails instead of hanging.
    quorvane::IpcEventBlockPtr rescue;
    if (opened) rescue = quorvane::IpcEventBlock::attach(id);
    EXPECT_EQ(write(toChild[1], "g", 1), 1);
    exporter.join();
    EXPECT_TRUE(result.exited && result.exitCode == 0) << result.output;
    for (int end : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(end);
    if (!opened) continue;

    for (const Wait& wait : waits) {
      SCOPED_TRACE(wait.name);
      cudaStream_t stream = nullptr;
      ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
      const std::uint32_t position = quorvane::test::logPosition();
      auto waiting = std::async(std::launch::async, wait.run, opened, stream);
      if (waiting.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the wait did not end";
        if (std::uint32_t slot = rescue->word(0).load()) rescue->completeSlot(slot);
        rescue->word(quorvane::IpcEventBlock::lockWord).store(0);
      }
      EXPECT_EQ(waiting.get(), row.expected);
      if (row.expected != cudaSuccess) {
        EXPECT_THAT(quorvane::test::loggedSince(position),
                    ::testing::HasSubstr(quorvane::IpcEventBlock::exporterEndedText));
      }
      cudaGetLastError();
      EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    }
    EXPECT_EQ(cudaEventDestroy(opened), cudaSuccess);
  }
}

/// Slots left pending by a process that ended never complete: once no slot
/// is free, a record takes them back, all but the current one, whose waiters
/// must still fail.
TEST(IpcEventBlock, FullBlockTakesBackTheSlotsOfAnEndedRecorder) {
  using quorvane::IpcEventBlock;
  auto block = IpcEventBlock::create();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto attached = IpcEventBlock::attach(block->getId());
    attached->lock();
    while (attached->claimSlot() != 0) {
    }
    attached->setCurrentSlot(1);
    attached->unlock();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  block->lock();
  EXPECT_EQ(block->claimSlot(), 2u);
  EXPECT_EQ(block->claimSlot(), 3u) << "every abandoned slot was taken back";
  EXPECT_EQ(block->word(1).load(), IpcEventBlock::pendingBit) << "the current slot stays pending";
  block->unlock();
}

INSTANTIATE_TEST_SUITE_P(Routes, IpcEventRecords, testing::ValuesIn(recordRoutes), routeName);
INSTANTIATE_TEST_SUITE_P(Routes, IpcEventWaits, testing::ValuesIn(waitRoutes), routeName);

TEST(IpcEventBlock, PublishingASlotKeepsTheLockUntilUnlock) {
  using quorvane::IpcEventBlock;
  auto block = IpcEventBlock::create();
  block->lock();
  std::uint32_t slot = block->claimSlot();
  ASSERT_EQ(slot, 1u);
  EXPECT_EQ(block->word(IpcEventBlock::ownerWord(slot)).load(), std::uint32_t(getpid()));
  block->setCurrentSlot(slot);
  // Another locker must still be kept out: the lock survives the store.
  EXPECT_EQ(block->word(IpcEventBlock::lockWord).load(), std::uint32_t(getpid()));
  block->unlock();
  EXPECT_EQ(block->word(IpcEventBlock::lockWord).load(), 0u);
  EXPECT_EQ(block->word(0).load(), slot);
  EXPECT_FALSE(block->isDone());
  block->completeSlot(slot);
  EXPECT_TRUE(block->isDone());
}

} // namespace
