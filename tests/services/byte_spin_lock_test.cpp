#include "core/foundation/byte_spin_lock.h"

#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(ByteSpinLock, ExcludesOtherThreadsFromTheCriticalSection) {
  ByteSpinLock lock;
  long counter = 0; // plain: only the lock keeps increments whole
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50000; ++i) {
        std::lock_guard guard(lock);
        counter = counter + 1;
      }
    });
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(counter, 6 * 50000);
}

TEST(ByteSpinLock, TryLockFailsWhileHeldAndSucceedsAfterRelease) {
  ByteSpinLock lock;
  lock.lock();
  EXPECT_FALSE(lock.try_lock());
  lock.unlock();
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

} // namespace
} // namespace quorvane
