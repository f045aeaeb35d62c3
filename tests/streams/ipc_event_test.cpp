// Interprocess events: a handle opened in another process waits for work
// recorded here, through the shared slot block.
#include <cuda_runtime_api.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "engine/ipc_event_block.h"
#include "stream_gate.h"

namespace {

using quorvane::test::StreamGate;

TEST(IpcEvents, ChildProcessWaitsForWorkRecordedInTheParent) {
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  cudaEvent_t event = nullptr;
  ASSERT_EQ(cudaEventCreateWithFlags(&event, cudaEventInterprocess | cudaEventDisableTiming), cudaSuccess);
  cudaIpcEventHandle_t handle{};
  ASSERT_EQ(cudaIpcGetEventHandle(&handle, event), cudaSuccess);
  StreamGate gate;
  gate.block(stream);
  ASSERT_EQ(cudaEventRecord(event, stream), cudaSuccess);
  EXPECT_EQ(cudaEventQuery(event), cudaErrorNotReady);

  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  pid_t child = fork();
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

TEST(IpcEvents, OpenedHandleWaitsThroughTheSharedBlock) {
  cudaStream_t stream = nullptr, waiter = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  ASSERT_EQ(cudaStreamCreateWithFlags(&waiter, cudaStreamNonBlocking), cudaSuccess);
  cudaEvent_t event = nullptr, opened = nullptr;
  ASSERT_EQ(cudaEventCreateWithFlags(&event, cudaEventInterprocess | cudaEventDisableTiming), cudaSuccess);
  cudaIpcEventHandle_t handle{};
  ASSERT_EQ(cudaIpcGetEventHandle(&handle, event), cudaSuccess);
  ASSERT_EQ(cudaIpcOpenEventHandle(&opened, handle), cudaSuccess);
  EXPECT_EQ(cudaStreamWaitEvent(waiter, opened, 0), cudaSuccess) << "never recorded: nothing to wait for";
  StreamGate gate;
  gate.block(stream);
  ASSERT_EQ(cudaEventRecord(event, stream), cudaSuccess);
  EXPECT_EQ(cudaEventQuery(opened), cudaErrorNotReady);
  ASSERT_EQ(cudaStreamWaitEvent(waiter, opened, 0), cudaSuccess);
  quorvane::test::settle();
  EXPECT_EQ(cudaStreamQuery(waiter), cudaErrorNotReady);
  gate.open();
  ASSERT_EQ(cudaStreamSynchronize(waiter), cudaSuccess);
  EXPECT_EQ(cudaEventQuery(opened), cudaSuccess);
  for (cudaEvent_t e : {event, opened}) EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
  for (cudaStream_t s : {stream, waiter}) EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
}

TEST(IpcEvents, DestroyingTheEventWhileItsRecordIsPendingIsSafe) {
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  cudaEvent_t event = nullptr;
  ASSERT_EQ(cudaEventCreateWithFlags(&event, cudaEventInterprocess | cudaEventDisableTiming), cudaSuccess);
  StreamGate gate;
  gate.block(stream);
  ASSERT_EQ(cudaEventRecord(event, stream), cudaSuccess);
  // The record's clean-up still has to clear its slot in the block.
  ASSERT_EQ(cudaEventDestroy(event), cudaSuccess);
  gate.open();
  ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

TEST(IpcEventBlock, PublishingASlotKeepsTheLockUntilUnlock) {
  auto block = quorvane::IpcEventBlock::create();
  block->lock();
  std::uint32_t slot = block->claimSlot();
  ASSERT_EQ(slot, 1u);
  block->setCurrentSlot(slot);
  // Another locker must still be kept out: the lock bit survives the store.
  EXPECT_TRUE(block->word(0).load() & quorvane::IpcEventBlock::lockBit);
  block->unlock();
  EXPECT_EQ(block->word(0).load(), slot);
  EXPECT_FALSE(block->isDone());
  block->completeSlot(slot);
  EXPECT_TRUE(block->isDone());
}

} // namespace
