// Holds on array handles against a concurrent free: the free takes the
// handle at once (lookups and a second free fail) but the object and its
// memory stay until the last hold is gone. The memory is real heap memory,
// so a read after its free shows under AddressSanitizer.
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/api_error.h"
#include "foundation/isa_table.h"
#include "memory/cuda_array.h"

namespace quorvane {
namespace {

const IsaLimits& limits() { return *getIsaByName("gfx90a").limits; }
const cudaChannelFormatDesc oneByte{8, 0, 0, 0, cudaChannelFormatKindUnsigned};

class HeapMemory final : public ArrayMemory {
public:
  std::uint64_t allocate(std::uint64_t size, std::uint64_t) override {
    return reinterpret_cast<std::uint64_t>(std::malloc(size));
  }
  void free(std::uint64_t address) noexcept override { std::free(reinterpret_cast<void*>(address)); }
};

HeapMemory heap;

CUDAArray* newArray() {
  auto array = std::make_unique<CUDAArray>();
  array->init(limits(), heap, 0, 64, 4, 0, oneByte);
  registerArray(*array);
  return array.release();
}

MipmappedArray* newMipmappedArray() {
  auto array = std::make_unique<MipmappedArray>();
  array->init(limits(), heap, 0, 4, 64, 64, 0, oneByte);
  registerMipmappedArray(*array);
  return array.release();
}

int codeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ApiError& error) {
    return error.code;
  }
  return 0;
}

/// Frees `take()`'s object on another thread while the test holds `held`:
/// the handle reads as gone at once (`looksUp` fails, a second free too),
/// but the free must not finish until the hold is dropped.
template <class Use, class Take>
void expectFreeWaitsFor(Use held, Take take, const void* handle, const std::function<void()>& looksUp) {
  std::atomic<bool> freed{false};
  std::thread freeing([&] {
    delete take();
    freed = true;
  });
  while (codeOf(looksUp) == 0) std::this_thread::yield();
  // Time for a free that does not wait to finish; it must not.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(freed);
  EXPECT_EQ(codeOf(looksUp), 400);
  EXPECT_EQ(codeOf([&] { takeArray(handle); }), 400) << "a second free finds the handle gone";
  EXPECT_EQ(codeOf([&] { takeMipmappedArray(handle); }), 400);
  // The held object and its memory are still whole.
  std::memset(reinterpret_cast<void*>(held->address), 0x5a, 64);
  held = Use{};
  freeing.join();
  EXPECT_TRUE(freed);
}

TEST(ArrayHandles, FreeWaitsForTheLastHoldOnAnArray) {
  CUDAArray* array = newArray();
  ArrayUse first = useArray(array);
  ArrayUse second = useArray(array);
  second = ArrayUse{};  // holds count: one dropped, one left
  expectFreeWaitsFor(std::move(first), [&] { return takeArray(array); }, array, [&] { useArray(array); });
  EXPECT_EQ(codeOf([&] { useArray(array); }), 400);
}

TEST(ArrayHandles, FreeOfAMipmappedArrayWaitsForHoldsOnItsLevels) {
  MipmappedArray* mipmapped = newMipmappedArray();
  const void* level = &mipmapped->levels[2];
  EXPECT_EQ(codeOf([&] { takeArray(level); }), 1) << "a level is not freed alone";
  expectFreeWaitsFor(useArray(level), [&] { return takeMipmappedArray(mipmapped); }, mipmapped,
                     [&] { useMipmappedArray(mipmapped); });
  EXPECT_EQ(codeOf([&] { useArray(level); }), 400);
}

TEST(ArrayHandles, FreeOfAMipmappedArrayWaitsForHoldsOnItself) {
  MipmappedArray* mipmapped = newMipmappedArray();
  MipmappedArrayUse held = useMipmappedArray(mipmapped);
  std::atomic<bool> freed{false};
  std::thread freeing([&] {
    delete takeMipmappedArray(mipmapped);
    freed = true;
  });
  while (codeOf([&] { useMipmappedArray(mipmapped); }) == 0) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(freed);
  std::memset(reinterpret_cast<void*>(held->levels[0].address), 0x5a, 64);
  held = MipmappedArrayUse{};
  freeing.join();
  EXPECT_TRUE(freed);
}

TEST(ArrayHandles, ReadsRacingAFreeNeverTouchFreedMemory) {
  for (int round = 0; round < 2000; ++round) {
    CUDAArray* array = newArray();
    std::atomic<bool> go{false};
    std::thread reader([&] {
      while (!go) {
      }
      try {
        const ArrayUse use = useArray(array);
        std::vector<unsigned char> copy(use->pitch * use->height);
        std::memcpy(copy.data(), reinterpret_cast<const void*>(use->address), copy.size());
      } catch (const ApiError& error) {
        EXPECT_EQ(error.code, 400);
      }
    });
    go = true;
    delete takeArray(array);
    reader.join();
  }
}

} // namespace
} // namespace quorvane
