// The handle arena: objects of a kind are live handles of that kind only
// until they are destroyed or retired, anything else is refused without
// being read, and a freed slot goes to an object of its own kind and size,
// oldest first and only after many others.
#include "foundation/handle_store.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

namespace quorvane {
namespace {

struct Small : HandleObject<HandleKind::event> {
  std::uint64_t value = 7;
};

struct Other : HandleObject<HandleKind::stream> {
  std::uint64_t words[5] = {};
};

struct alignas(64) Aligned : HandleObject<HandleKind::userObject> {
  std::uint64_t word = 0;
};

class Polymorphic : public HandleObject<HandleKind::graphNode> {
public:
  virtual ~Polymorphic() = default;
};
class Derived final : public Polymorphic {
public:
  std::uint64_t payload[9] = {};
};

TEST(HandleStore, ALiveObjectIsAHandleOfItsKindOnly) {
  auto small = std::make_unique<Small>();
  auto other = std::make_unique<Other>();
  EXPECT_TRUE(isLiveHandle(small.get(), HandleKind::event));
  EXPECT_FALSE(isLiveHandle(small.get(), HandleKind::stream));
  EXPECT_FALSE(isLiveHandle(small.get(), HandleKind::graph));
  EXPECT_TRUE(isLiveHandle(other.get(), HandleKind::stream));
  EXPECT_FALSE(isLiveHandle(other.get(), HandleKind::event));
  EXPECT_EQ(liveHandleObject<Small>(small.get()), small.get());
  EXPECT_EQ(liveHandleObject<Small>(other.get()), nullptr);
  EXPECT_EQ(small->value, 7u);
}

TEST(HandleStore, AnythingButAnObjectStartIsRefusedWithoutBeingRead) {
  auto small = std::make_unique<Small>();
  auto other = std::make_unique<Other>();
  std::uint64_t onStack = 0;
  auto onHeap = std::make_unique<std::uint64_t[]>(4);
  const auto address = reinterpret_cast<std::uintptr_t>(other.get());
  const struct {
    const char* name;
    std::uintptr_t value;
  } rows[] = {
      {"Null", 0},
      {"Small", 2},
      {"Stack", reinterpret_cast<std::uintptr_t>(&onStack)},
      {"Heap", reinterpret_cast<std::uintptr_t>(onHeap.get())},
      {"InsideAnObject", address + 8},
      {"InsideAnObjectMisaligned", address + 3},
      {"JustBeforeAnObject", address - 8},
      {"ArenaStart", handle_store::arena.base.load()},
      {"PastTheCommittedArena", handle_store::arena.base.load() + (std::uintptr_t{1} << 35)},
      {"KernelHalf", 0xFFFF'8000'0000'0000},
      {"AllOnes", ~std::uintptr_t{0}},
  };
  for (const auto& row : rows) {
    for (HandleKind kind : {HandleKind::event, HandleKind::stream, HandleKind::memoryPool})
      EXPECT_FALSE(isLiveHandle(reinterpret_cast<const void*>(row.value), kind)) << row.name;
    EXPECT_FALSE(isLiveHandleValue(row.value, HandleKind::allocationHandle)) << row.name;
    EXPECT_FALSE(retireHandle(reinterpret_cast<const void*>(row.value), HandleKind::event)) << row.name;
  }
}

TEST(HandleStore, ADestroyedObjectIsNoLongerAHandle) {
  auto* small = new Small();
  auto* derived = new Derived();
  Polymorphic* base = derived;
  EXPECT_TRUE(isLiveHandle(base, HandleKind::graphNode));
  delete small;
  delete base;
  EXPECT_FALSE(isLiveHandle(small, HandleKind::event));
  EXPECT_FALSE(isLiveHandle(derived, HandleKind::graphNode));
}

TEST(HandleStore, OnlyTheFirstRetireOfAHandleOwnsTheObject) {
  auto small = std::make_unique<Small>();
  constexpr int threads = 8;
  std::atomic<int> owners{0};
  std::vector<std::thread> racers;
  for (int i = 0; i < threads; ++i)
    racers.emplace_back([&] { owners += retireHandle(small.get(), HandleKind::event); });
  for (auto& racer : racers)
    racer.join();
  EXPECT_EQ(owners.load(), 1);
  EXPECT_FALSE(isLiveHandle(small.get(), HandleKind::event));
  EXPECT_EQ(small->value, 7u) << "a retired object lives on until it is deleted";
}

TEST(HandleStore, OverAlignedObjectsKeepTheirAlignment) {
  std::vector<std::unique_ptr<Aligned>> objects;
  for (int i = 0; i < 10; ++i) {
    objects.push_back(std::make_unique<Aligned>());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(objects.back().get()) % 64, 0u);
    EXPECT_TRUE(isLiveHandle(objects.back().get(), HandleKind::userObject));
  }
}

TEST(HandleStore, AFreedSlotIsReusedOnlyByItsKindAfterManyOthers) {
  std::set<void*> freed;
  for (int i = 0; i < 8; ++i) {
    auto* small = new Small();
    freed.insert(small);
    delete small;
  }
  // Other kinds never get those slots; the same kind only once its pool
  // holds enough other freed slots.
  std::vector<std::unique_ptr<Other>> others;
  for (int i = 0; i < 200; ++i) {
    others.push_back(std::make_unique<Other>());
    EXPECT_EQ(freed.count(others.back().get()), 0u);
  }
  std::vector<std::unique_ptr<Small>> smalls;
  for (int i = 0; i < 8; ++i) {
    smalls.push_back(std::make_unique<Small>());
    EXPECT_EQ(freed.count(smalls.back().get()), 0u) << "reused at once";
  }
}

TEST(HandleStore, CreateDestroyLoopsReuseSlots) {
  const std::uintptr_t before = handle_store::arena.objectLimit.load();
  for (int i = 0; i < 200000; ++i)
    delete new Small();
  EXPECT_LE(handle_store::arena.objectLimit.load() - before, std::uintptr_t{1} << 20);
}

TEST(HandleStore, AValueWithItsGenerationIsRefusedOnceTheSlotIsReused) {
  // Churn until the first object's slot comes back.
  auto* first = new Small();
  const std::uint64_t value = handleValue(first);
  EXPECT_TRUE(isLiveHandleValue(value, HandleKind::event));
  EXPECT_FALSE(isLiveHandleValue(value, HandleKind::stream));
  delete first;
  EXPECT_FALSE(isLiveHandleValue(value, HandleKind::event));
  std::vector<Small*> made;
  Small* reuse = nullptr;
  for (int i = 0; i < 100000 && !reuse; ++i) {
    made.push_back(new Small());
    if (made.back() == first) reuse = made.back();
    if (made.size() > 16) {
      delete made.front();
      made.erase(made.begin());
    }
  }
  ASSERT_NE(reuse, nullptr);
  EXPECT_TRUE(isLiveHandle(reuse, HandleKind::event)) << "a pointer names the slot's new object";
  EXPECT_FALSE(isLiveHandleValue(value, HandleKind::event)) << "a value with the old generation does not";
  EXPECT_TRUE(isLiveHandleValue(handleValue(reuse), HandleKind::event));
  for (Small* small : made)
    delete small;
}

// A test can hand a destroyed object's slot to the next object of its pool
// at once; only a free slot is handed, one at a time per pool.
TEST(HandleStore, AFreedSlotCanBeHandedToTheNextObjectOfItsPool) {
  auto* first = new Small();
  auto live = std::make_unique<Small>();
  EXPECT_FALSE(reuseFreedSlotNext(live.get())) << "a live object's slot is not free";
  EXPECT_FALSE(reuseFreedSlotNext(reinterpret_cast<char*>(live.get()) + 8)) << "the inside of an object";
  std::uint64_t onStack = 0;
  EXPECT_FALSE(reuseFreedSlotNext(&onStack)) << "outside the arena";
  auto* second = new Small();
  delete first;
  delete second;
  ASSERT_TRUE(reuseFreedSlotNext(second));
  EXPECT_FALSE(reuseFreedSlotNext(first)) << "the pool keeps one slot for its next object";
  EXPECT_FALSE(reuseFreedSlotNext(second)) << "taken off the free list";
  auto other = std::make_unique<Other>();
  EXPECT_NE(static_cast<void*>(other.get()), static_cast<void*>(second)) << "another pool";
  std::unique_ptr<Small> reused(new Small());
  EXPECT_EQ(reused.get(), second);
  EXPECT_TRUE(isLiveHandle(reused.get(), HandleKind::event));
  EXPECT_EQ(reused->value, 7u);
  ASSERT_TRUE(reuseFreedSlotNext(first)) << "kept free in its place on the list";
  std::unique_ptr<Small> reusedFirst(new Small());
  EXPECT_EQ(reusedFirst.get(), first);
}

// Test code is compiled without the sanitizers' instrumentation; the
// AddressSanitizer build links its runtime in all the same.
extern "C" void __asan_init() __attribute__((weak));

/// Limits the address space to what is mapped plus 2 GiB, then makes a handle
/// object; exits 0 when it is a live handle.
[[noreturn]] void makeHandleUnderAddressLimit() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  const rlim_t limit = pages * ::sysconf(_SC_PAGESIZE) + (rlim_t{1} << 31);
  const rlimit bound = {limit, limit};
  if (::setrlimit(RLIMIT_AS, &bound) != 0) std::_Exit(2);
  auto small = std::make_unique<Small>();
  std::_Exit(isLiveHandle(small.get(), HandleKind::event) ? 0 : 1);
}

// A process whose address space is limited (an rlimit, or valgrind, which
// refuses the arena's full reservation) still gets handle objects: the arena
// is reserved smaller.
TEST(HandleStore, LimitedAddressSpaceStillGivesHandles) {
  if (__asan_init) GTEST_SKIP() << "AddressSanitizer needs the whole address space";
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no arena yet
  EXPECT_EXIT(makeHandleUnderAddressLimit(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace quorvane
