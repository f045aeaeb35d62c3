#include "foundation/ref_count_object_pool.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// Counts heap allocations made by the current thread while counting is on,
// to show that a warm pool hands objects out without touching the heap.
namespace {
thread_local bool countAllocations = false;
thread_local long allocations = 0;
} // namespace

void* operator new(std::size_t size) {
  if (countAllocations) ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace quorvane {
namespace {

struct PooledThing {
  PooledThing() { ++constructed; }

  /// Drops what a finished operation left behind, as a node drops its payload
  /// and dependencies.
  void recycle() noexcept { payload.reset(); }

  std::atomic<std::uint64_t> refCount{0};
  RefCountObjectPool<PooledThing>* pool = nullptr;
  std::shared_ptr<int> payload;
  /// Set by a holder that claims the object, to catch double hand-outs.
  std::atomic<bool> claimed{false};
  static inline int constructed = 0;
};

using Pool = RefCountObjectPool<PooledThing>;

TEST(RefCountObjectPool, GrowsFrom4096To8192WhenEveryObjectIsOut) {
  Pool pool;
  std::vector<Pool::Ptr> held;
  for (int i = 0; i < 4096; ++i)
    held.push_back(pool.get());
  EXPECT_EQ(pool.getCapacity(), 4096u);
  held.push_back(pool.get());
  EXPECT_EQ(pool.getCapacity(), 8192u);
  EXPECT_EQ(pool.getCreated(), 4097u);
  held.clear();
  EXPECT_EQ(pool.getFreeCount(), 4097u);
  EXPECT_EQ(pool.outstanding(), 0u);
}

TEST(RefCountObjectPool, ReusesTheLastReturnedObjectFirstWithoutRebuildingIt) {
  Pool pool;
  Pool::Ptr a = pool.get();
  Pool::Ptr b = pool.get();
  PooledThing* first = a.get();
  PooledThing* second = b.get();
  int constructedBefore = PooledThing::constructed;
  a = nullptr;
  b = nullptr;
  EXPECT_EQ(pool.get().get(), second);
  Pool::Ptr again = pool.get();
  EXPECT_EQ(again.get(), second) << "the object returned last comes back first";
  Pool::Ptr other = pool.get();
  EXPECT_EQ(other.get(), first);
  EXPECT_EQ(PooledThing::constructed, constructedBefore);
  EXPECT_EQ(again->refCount.load(), 1u);
}

// A bulk get hands out what as many single gets would, in the same order:
// the order single gets give is the reference, taken on a twin pool that
// went through the same returns. Objects are named by when they were made.
TEST(RefCountObjectPool, BulkGetHandsOutWhatSingleGetsWould) {
  struct Case {
    const char* name;
    int returned;
    int wanted;
  } cases[] = {
      {"within the thread's shard", 20, 20},
      {"the shard and then the shared list", 200, 200},
      {"several batches", 700, 700},
      {"fewer than are free", 200, 90},
      {"more than are free: the rest are made", 40, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The creation index of each object handed out; -1 for one made by the get.
    auto handOut = [&c](bool bulk) {
      Pool pool;
      std::vector<Pool::Ptr> made(c.returned);
      for (Pool::Ptr& object : made)
        object = pool.get();
      std::vector<PooledThing*> byIndex;
      for (Pool::Ptr& object : made)
        byIndex.push_back(object.get());
      for (Pool::Ptr& object : made)
        object = nullptr;
      std::vector<Pool::Ptr> got(c.wanted);
      if (bulk) {
        pool.get(got);
      } else {
        for (Pool::Ptr& object : got)
          object = pool.get();
      }
      std::vector<int> indices;
      for (Pool::Ptr& object : got) {
        EXPECT_EQ(object->refCount.load(), 1u);
        EXPECT_FALSE(object->claimed.exchange(true)) << "handed out twice";
        auto found = std::find(byIndex.begin(), byIndex.end(), object.get());
        indices.push_back(found == byIndex.end() ? -1 : static_cast<int>(found - byIndex.begin()));
      }
      for (Pool::Ptr& object : got)
        object->claimed = false;
      return indices;
    };
    EXPECT_EQ(handOut(true), handOut(false));
  }
}

TEST(RefCountObjectPool, ReturnedObjectReleasesItsPayload) {
  Pool pool;
  auto payload = std::make_shared<int>(7);
  {
    Pool::Ptr thing = pool.get();
    thing->payload = payload;
    Pool::Ptr copy = thing;
    EXPECT_EQ(thing->refCount.load(), 2u);
  }
  EXPECT_EQ(payload.use_count(), 1) << "an idle pooled object must not keep its payload alive";
}

TEST(RefCountObjectPool, WarmGetAndPutDoNotAllocate) {
  Pool pool;
  {
    std::vector<Pool::Ptr> warm;
    for (int i = 0; i < 64; ++i)
      warm.push_back(pool.get());
  }
  countAllocations = true;
  allocations = 0;
  for (int i = 0; i < 10000; ++i) {
    Pool::Ptr a = pool.get();
    Pool::Ptr b = pool.get();
    Pool::Ptr c = a;
    a = std::move(b);
  }
  countAllocations = false;
  EXPECT_EQ(allocations, 0);
}

// Reserving tops the free objects up to the count, counting those that came
// back, and grows the shared list past its first capacity.
TEST(RefCountObjectPool, ReservedObjectsAreHandedOutWithoutAllocating) {
  Pool pool(4);
  std::vector<Pool::Ptr> held;
  held.reserve(12);
  for (int i = 0; i < 3; ++i)
    held.push_back(pool.get());
  held.pop_back();
  pool.reserveFree(10);
  EXPECT_EQ(pool.getFreeCount(), 10u);
  EXPECT_EQ(pool.getCreated(), 12u);
  EXPECT_GE(pool.getCapacity(), 12u);
  pool.reserveFree(10);
  EXPECT_EQ(pool.getCreated(), 12u) << "enough were free";

  countAllocations = true;
  allocations = 0;
  for (int i = 0; i < 10; ++i) {
    held.push_back(pool.get());
    EXPECT_EQ(held.back()->refCount.load(), 1u);
    EXPECT_FALSE(held.back()->claimed.exchange(true)) << "handed out twice";
  }
  countAllocations = false;
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(pool.getCreated(), 12u);
  held.clear();
  EXPECT_EQ(pool.outstanding(), 0u);
}

// Filling a span at once hands out the free objects first (the shard, then
// the shared list past it) and creates only the rest, each object once.
TEST(RefCountObjectPool, SpanGetTakesFreeObjectsFirstAndCreatesTheRest) {
  struct Case {
    const char* name;
    std::uint64_t free;
    std::size_t asked;
  };
  const Case cases[] = {
      {"fewer than the shard holds", 20, 10},
      {"past the shard into the shared list", 200, 100},
      {"more than are free", 40, 100},
      {"none free", 0, 5},
  };
  for (const Case& c : cases) {
    Pool pool;
    pool.reserveFree(c.free);
    std::vector<Pool::Ptr> held(c.asked);
    pool.get(held);
    for (const Pool::Ptr& object : held) {
      ASSERT_TRUE(object) << c.name;
      EXPECT_EQ(object->refCount.load(), 1u) << c.name;
      EXPECT_FALSE(object->claimed.exchange(true)) << c.name << ": handed out twice";
    }
    EXPECT_EQ(pool.getCreated(), std::max<std::uint64_t>(c.free, c.asked)) << c.name;
    held.clear();
    EXPECT_EQ(pool.outstanding(), 0u) << c.name;
  }
}

TEST(RefCountObjectPool, LastReleaseOnAnyThreadReturnsTheObject) {
  Pool pool;
  std::vector<Pool::Ptr> shared;
  for (int i = 0; i < 32; ++i)
    shared.push_back(pool.get());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, copies = shared] {
      for (int round = 0; round < 2000; ++round) {
        Pool::Ptr fresh = pool.get();
        Pool::Ptr copy = copies[static_cast<std::size_t>(round) % copies.size()];
      }
    });
  shared.clear();
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(pool.outstanding(), 0u);
  EXPECT_LE(pool.getCreated(), 32u + 8u);
}

/// Objects released on a thread stay in that thread's shard after it exits;
/// other threads must still find them before creating more, and the counts
/// behind the leak report must include them.
TEST(RefCountObjectPool, ObjectsReturnedOnAnExitedThreadAreReusedElsewhere) {
  Pool pool;
  constexpr int count = 200;
  std::vector<Pool::Ptr> held;
  for (int i = 0; i < count; ++i)
    held.push_back(pool.get());
  std::thread([moved = std::move(held)]() mutable { moved.clear(); }).join();
  EXPECT_EQ(pool.getFreeCount(), static_cast<std::uint64_t>(count));
  EXPECT_EQ(pool.outstanding(), 0u);

  std::thread([&] {
    for (int i = 0; i < count; ++i)
      held.push_back(pool.get());
  }).join();
  EXPECT_EQ(pool.getCreated(), static_cast<std::uint64_t>(count)) << "a free object was left behind";
  EXPECT_EQ(pool.outstanding(), static_cast<std::uint64_t>(count));
  held.clear();
  EXPECT_EQ(pool.outstanding(), 0u);
}

/// One thread only gets, another only releases (a submitting thread and the
/// scheduler): objects flow through the shared list, the pool stays near
/// the number in flight, and nothing is lost or handed out twice.
TEST(RefCountObjectPool, ObjectsFlowFromAReleasingThreadToAGettingOne) {
  Pool pool;
  constexpr int rounds = 20000;
  constexpr std::size_t inFlight = 256;
  std::vector<PooledThing*> ring(inFlight, nullptr);
  std::atomic<std::uint64_t> producedCount{0};
  std::atomic<std::uint64_t> consumedCount{0};
  std::thread releaser([&] {
    for (std::uint64_t n = 0; n < rounds; ++n) {
      while (producedCount.load(std::memory_order_acquire) == n) {
      }
      PooledThing* thing = ring[n % inFlight];
      consumedCount.store(n + 1, std::memory_order_release);
      thing->claimed.store(false);
      Pool::Ptr(thing, adoptReference).reset();
    }
  });
  for (std::uint64_t n = 0; n < rounds; ++n) {
    while (n - consumedCount.load(std::memory_order_acquire) >= inFlight) {
    }
    PooledThing* thing = pool.get().detach();
    EXPECT_FALSE(thing->claimed.exchange(true)) << "an object was handed out twice";
    ring[n % inFlight] = thing;
    producedCount.store(n + 1, std::memory_order_release);
  }
  releaser.join();
  EXPECT_EQ(pool.outstanding(), 0u);
  EXPECT_LE(pool.getCreated(), inFlight + 2 * Pool::shardObjects);
}

/// Threads that get and put at once never receive one object together.
TEST(RefCountObjectPool, ConcurrentGetAndPutHandOutEachObjectOnce) {
  Pool pool;
  std::vector<std::thread> threads;
  std::atomic<int> shared{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      std::vector<Pool::Ptr> held;
      for (int round = 0; round < 3000; ++round) {
        // Batches of varying size (some threads hold many) move objects
        // between shards and the shared list, and make others steal.
        for (int i = 0; i < (round * (t + 1)) % 150; ++i) {
          held.push_back(pool.get());
          if (held.back()->claimed.exchange(true)) shared.fetch_add(1);
        }
        for (Pool::Ptr& thing : held)
          thing->claimed.store(false);
        held.clear();
      }
    });
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(shared.load(), 0);
  EXPECT_EQ(pool.outstanding(), 0u);
}

} // namespace
} // namespace quorvane
