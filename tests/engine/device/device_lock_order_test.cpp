// A device's first use racing a first lookup of its code: the set-up holds
// the device's mutex and then takes the runtime registry's, so a lookup must
// set the device up before it takes a registry mutex. A deadlock here fails
// the test through its watchdog instead of hanging the run.
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "code/code_object_registry.h"
#include "device_test_support.h"
#include "elf_writer.h"
#include "watchdog.h"

namespace quorvane::test {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::runWithWatchdog;

// The machine: QVSIM_TOPOLOGY is set for this program (two linked gfx90a,
// one unlinked gfx1100); nothing else sets a device up in this process.
constexpr std::uint8_t gfx90aMachine = 0x3f;
constexpr const char* probeName = "lockOrderProbe";

/// A gfx90a image with one function, so that a new linker places code.
const Bytes& probeImage() {
  static const Bytes image = [] {
    ElfWriter writer(gfx90aMachine);
    std::uint32_t text = writer.addSection(".text", elf::sectionProgBits, elf::flagAlloc | elf::flagExec,
                                           Bytes(64, std::byte{0xEE}), 16);
    writer.addSymbol({probeName, elf::typeFunction, elf::bindGlobal, static_cast<std::uint16_t>(text), 0, 16});
    return writer.build();
  }();
  return image;
}

/// Waits until another thread holds `mutex`, for at most `limit`.
void waitUntilHeldElsewhere(std::recursive_mutex& mutex, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!mutex.try_lock()) return;
    mutex.unlock();
    std::this_thread::sleep_for(1ms);
  }
}

class DeviceLockOrder : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    const Bytes& image = probeImage();
    initializedContext().runtimeCodeObjects->registerImage(image.data(), image.size(), 0, -1);
  }
  CodeObjectRegistry& registry() { return *initializedContext().runtimeCodeObjects; }
};

TEST_F(DeviceLockOrder, LookupWhileSetUpHoldsTheDeviceMutex) {
  Device& device = deviceAt(0);
  ASSERT_FALSE(device.initialized.load() & 1) << "the device must be fresh";
  const LinkedSymbol* found = nullptr;
  runWithWatchdog(60s, [&] {
    // As the set-up does: the device's mutex first, the registry's inside.
    std::unique_lock<std::recursive_mutex> setUpLock(device.mutex);
    std::thread lookup([&] { found = registry().lookupSymbol(0, probeName, 0, false); });
    // A lookup that took the registry's mutex first now waits for the
    // device, and the set-up below would wait for it.
    waitUntilHeldElsewhere(registry().mutex(), 300ms);
    device.lazyInitialize();
    setUpLock.unlock();
    lookup.join();
  });
  EXPECT_TRUE(device.initialized.load() & 1);
  ASSERT_NE(found, nullptr);
  EXPECT_NE(found->address, 0u);
}

TEST_F(DeviceLockOrder, FirstUseRacesFirstLookup) {
  Device& device = deviceAt(1);
  ASSERT_FALSE(device.initialized.load() & 1) << "the device must be fresh";
  const LinkedSymbol* found = nullptr;
  runWithWatchdog(60s, [&] {
    std::thread lookup([&] { found = registry().lookupSymbol(1, probeName, 0, false); });
    device.lazyInitialize();
    lookup.join();
  });
  EXPECT_TRUE(device.initialized.load() & 1);
  ASSERT_NE(found, nullptr);
  EXPECT_NE(found->address, 0u);
}

} // namespace
} // namespace quorvane::test
