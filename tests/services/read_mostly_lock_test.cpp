/*
 * Tests ReadMostlyLock through std::shared_lock and std::lock_guard, so it must offer both the
 * shared and the exclusive lock calls. Readers must be able to hold it together. A writer must
 * wait out every reader, and readers must wait out a writer. Under contention, readers must never
 * see a write half done, and no writer update may be lost.
 */
#include "foundation/read_mostly_lock.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using namespace std::chrono_literals;

TEST(ReadMostlyLock, ReadersShareTheLock) {
  ReadMostlyLock lock;
  std::shared_lock first(lock);
  auto second = std::async(std::launch::async, [&] {
    std::shared_lock reader(lock);
    return true;
  });
  // The second reader locks on another thread while the first holds the lock, and it becomes ready
  // only if it was not made to wait.
  EXPECT_EQ(second.wait_for(10s), std::future_status::ready) << "a second reader waited for the first";
}

TEST(ReadMostlyLock, AWriterWaitsForReadersAndReadersForAWriter) {
  ReadMostlyLock lock;
  std::atomic<bool> writerIn{false};
  // Stays set: on a loaded machine the writer may be in and out again
  // before this thread looks.
  std::atomic<bool> writerEntered{false};
  std::thread writer;
  {
    std::shared_lock reader(lock);
    writer = std::thread([&] {
      std::lock_guard exclusive(lock);
      writerIn = true;
      writerEntered = true;
      std::this_thread::sleep_for(20ms);
      writerIn = false;
    });
    // The pause gives the writer time to try for the lock; while the reader holds it, the writer
    // must still be out.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(writerIn) << "the writer entered while a reader held the lock";
  }
  // The second reader is taken only after the writer got in, so it usually contends with a held
  // exclusive lock.
  while (!writerEntered)
    std::this_thread::yield();
  {
    std::shared_lock reader(lock);
    EXPECT_FALSE(writerIn) << "a reader entered while the writer held the lock";
  }
  writer.join();
}

/// Writers keep two values equal; readers on many threads must never see
/// them differ, and writers must not lose updates.
TEST(ReadMostlyLock, ReadersNeverSeeAHalfDoneWrite) {
  ReadMostlyLock lock;
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t)
    readers.emplace_back([&] {
      while (!stop) {
        std::shared_lock reader(lock);
        // a and b are plain integers read under the shared lock, so any difference means a
        // writer's two increments overlapped a reader.
        if (a != b) ++torn;
      }
    });
  std::vector<std::thread> writers;
  for (int t = 0; t < 2; ++t)
    writers.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        std::lock_guard exclusive(lock);
        ++a;
        ++b;
      }
    });
  for (auto& thread : writers)
    thread.join();
  stop = true;
  for (auto& thread : readers)
    thread.join();
  EXPECT_EQ(torn.load(), 0);
  // Two writers each add 20000, and all of them must land.
  EXPECT_EQ(a, 40000u);
  EXPECT_EQ(b, 40000u);
}

} // namespace
} // namespace quorvane
