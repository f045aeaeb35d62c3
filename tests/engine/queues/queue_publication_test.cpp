// Publication across queues: a writer that must wait for an engine first
// publishes every queue with unpublished packets, so that work written in the
// same scheduler cycle cannot hold it up for good; and SDMA polls end for
// every completed value, also below zero.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/compute_queue.h"
#include "engine/dma_queue.h"
#include "engine/unpublished_queues.h"
#include "sdma_expectations.h"
#include "simulated_queues.h"

namespace quorvane::Graph::test {
namespace {

/// An event that `producer` completes with a barrier packet left unpublished.
EventPtr unpublishedCompletion(ComputeQueue& producer) {
  EventPtr event = armedEvent();
  producer.addBarrier(0, 0, {}, EventPtr(event), 0, 0);
  return event;
}

/// The same on an SDMA queue (an empty fill).
EventPtr unpublishedCompletion(DmaQueue& producer) {
  EventPtr event = armedEvent();
  producer.addFill({}, {}, EventPtr(event));
  return event;
}

TEST(QueuePublication, FullComputeRingPublishesOtherQueues) {
  ComputeQueue producer(targetFor("gfx90a"));
  ComputeQueue consumer(targetFor("gfx90a"));
  std::vector<EventPtr> waits = {unpublishedCompletion(producer)};
  const std::uint32_t size = consumer.getHsaQueue()->size;
  EventPtr last;
  consumer.addBarrier(0, 0, waits, EventPtr(), 0, 0);
  for (std::uint32_t i = 0; i < size + 8; ++i) {
    last = armedEvent();
    consumer.addBarrier(0, 0, {}, EventPtr(last), 0, 0);
  }
  // Only a ring that published the producer while it waited gets here.
  EXPECT_GT(producer.getPublishedIndex(), 0u);
  consumer.publish();
  waitDone(*last);
}

TEST(QueuePublication, SdmaWaitForSpacePublishesOtherQueues) {
  ComputeQueue producer(targetFor("gfx90a"));
  DmaQueue consumer(targetFor("gfx90a"));
  std::vector<EventPtr> waits = {unpublishedCompletion(producer)};
  std::vector<std::uint32_t> target(4, 0);
  consumer.addFill({addressOf(target.data()), 7, 4}, waits, EventPtr());
  // More than a ring's worth of fills behind the poll.
  while (consumer.getWriteIndex() < DmaQueue::ringDwords + 1024) consumer.fillConstant(addressOf(&target[1]), 9, 4);
  EventPtr last = armedEvent();
  consumer.addFill({addressOf(&target[2]), 11, 4}, {}, EventPtr(last));
  consumer.publish();
  waitDone(*last);
  EXPECT_EQ(target[0], 7u);
  EXPECT_EQ(target[2], 11u);
}

TEST(QueuePublication, FirstTimedDispatchPublishesOtherQueues) {
  DmaQueue producer(targetFor("gfx1100"));
  ComputeQueue consumer(targetFor("gfx1100"));
  std::vector<EventPtr> waits = {unpublishedCompletion(producer)};
  consumer.addBarrier(0, 0, waits, EventPtr(), 0, 0);
  EventPtr timed = armedEvent(true);
  // The profiling switch comes in behind the barrier on the SDMA queue's
  // event; publishing both queues runs it.
  consumer.addBarrier(0, 0, {}, EventPtr(timed), 0, 0);
  EXPECT_TRUE(consumer.isProfiling());
  consumer.publish();
  producer.publish();
  waitDone(*timed);
}

TEST(QueuePublication, PublishAllRingsEveryWrittenQueue) {
  ComputeQueue compute(targetFor("gfx90a"));
  DmaQueue dma(targetFor("gfx900"));
  EventPtr a = unpublishedCompletion(compute);
  EventPtr b = unpublishedCompletion(dma);
  EXPECT_EQ(compute.getPublishedIndex(), 0u);
  EXPECT_EQ(dma.getPublishedBytes(), 0u);
  UnpublishedQueues::publishAll();
  EXPECT_EQ(compute.getPublishedIndex(), compute.getWriteIndex());
  EXPECT_EQ(dma.getPublishedBytes(), dma.getWriteIndex() * 4);
  EXPECT_EQ(dma.getWriteIndex(), 64u) << "padded to the minimum per doorbell";
  waitDone(*a);
  waitDone(*b);
}

TEST(QueuePublication, SdmaPollEndsForEveryCompletedValue) {
  // 0 is a normal completion; below 0 is a completion applied twice, which
  // must not stall the ring.
  for (std::int64_t value : {0, -1, -2, -1000000}) {
    SCOPED_TRACE(value);
    DmaQueue queue(targetFor("gfx90a"));
    std::vector<EventPtr> waits = {armedEvent()};
    Event& wait = *waits[0];
    std::uint32_t target = 0;
    EventPtr out = armedEvent();
    queue.addFill({addressOf(&target), 0x5A5A5A5A, 4}, waits, EventPtr(out));
    queue.publish();
    __atomic_store_n(wait.value, value, __ATOMIC_RELEASE);
    waitDone(*out);
    EXPECT_EQ(target, 0x5A5A5A5Au);
  }
}

TEST(QueuePublication, QueueOutlivesAPublishAllThatTookIt) {
  // A publishAll on another thread takes the queue out of the list and then
  // publishes it: a destructor running meanwhile must wait for that call.
  struct FakeQueue {
    std::atomic<bool> publishing{false};
    std::atomic<bool> forgotten{false};
    bool forgottenWhilePublishing = false;
    bool listed = false;
  } fake;
  UnpublishedQueues::enter(
      &fake,
      [](void* self) {
        auto& queue = *static_cast<FakeQueue*>(self);
        queue.publishing = true;
        for (int i = 0; i < 200 && !queue.forgotten; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        queue.forgottenWhilePublishing = queue.forgotten;
      },
      fake.listed);
  std::thread publisher([] { UnpublishedQueues::publishAll(); });
  while (!fake.publishing) std::this_thread::yield();
  UnpublishedQueues::forget(&fake, fake.listed);
  fake.forgotten = true;
  publisher.join();
  EXPECT_FALSE(fake.forgottenWhilePublishing) << "the queue was gone before its publish call ended";
}

} // namespace
} // namespace quorvane::Graph::test
