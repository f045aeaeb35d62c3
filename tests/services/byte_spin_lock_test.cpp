#include "foundation/byte_spin_lock.h"

#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>
#include <vector>

#include "foundation/read_mostly_lock.h"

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

/// Run under helgrind (the services_locks_over_a_mutex_helgrind test): a
/// std::mutex never announces its end, so a lock of ours made in the memory
/// of one must still be a lock of its own kind to the checker.
TEST(ByteSpinLock, LocksMadeWhereAMutexLayAreLocksOfTheirOwn) {
  constexpr std::size_t size = std::max(sizeof(std::mutex), sizeof(ReadMostlyLock));
  auto runOver = [](auto* lock) {
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 100; ++i) {
          std::lock_guard guard(*lock);
          counter = counter + 1;
        }
      });
    for (auto& thread : threads)
      thread.join();
    return counter;
  };
  // The same storage, each time first a mutex taken and dropped.
  alignas(64) unsigned char storage[size];
  auto afterADeadMutex = [&]<class Lock>(std::type_identity<Lock>) {
    auto* mutex = new (storage) std::mutex;
    mutex->lock();
    mutex->unlock();
    std::destroy_at(mutex);
    auto* lock = new (storage) Lock;
    EXPECT_EQ(runOver(lock), 200);
    std::destroy_at(lock);
  };
  afterADeadMutex(std::type_identity<ByteSpinLock>{});
  afterADeadMutex(std::type_identity<ReadMostlyLock>{});
}

} // namespace
} // namespace quorvane
