/*
 * Checks currentThreadSlot: threads that are alive at the same time, the main thread included,
 * hold distinct slots; repeated calls on one thread return the same slot; and a thread started
 * after the others have exited gets a slot no higher than the lowest they held. Eight workers wait
 * on a shared future, so all of them are alive while the slots are compared.
 */
#include "foundation/thread_slot.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(ThreadSlot, LiveThreadsHoldDistinctSlotsAndExitedOnesGiveThemBack) {
  constexpr int threads = 8;
  std::vector<std::uint32_t> slots(threads);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ready{0};
  std::vector<std::thread> live;
  for (int t = 0; t < threads; ++t)
    live.emplace_back([&, t] {
      slots[t] = currentThreadSlot();
      EXPECT_EQ(currentThreadSlot(), slots[t]) << "a thread's slot is stable";
      ++ready;
      released.wait();
    });
  // Each worker stores its slot before incrementing ready, so once ready reaches 8 every slot
  // entry has been written.
  while (ready < threads)
    std::this_thread::yield();
  std::set<std::uint32_t> distinct(slots.begin(), slots.end());
  distinct.insert(currentThreadSlot());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(threads + 1));
  release.set_value();
  for (auto& thread : live)
    thread.join();

  // Slots are taken lowest first, so later threads reuse the freed ones
  // instead of drifting into shards that others hold.
  std::uint32_t later = 0;
  std::thread([&] { later = currentThreadSlot(); }).join();
  EXPECT_LE(later, *std::min_element(slots.begin(), slots.end()));
}

} // namespace
} // namespace quorvane
