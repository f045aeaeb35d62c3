// A device sets itself up on first use: queues, staging, the device
// variable, the trap handler; a failed attempt and nested calls.
#include <cstdlib>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include <quorvane/device_library.h>

#include "code/code_object_registry.h"
#include "code/device_linker.h"
#include "device_test_support.h"
#include "diag/trap_buffer.h"
#include "diag/trap_handler_table.h"
#include "engine/compute_queue.h"
#include "engine/dma_queue.h"
#include "memory/device_allocators.h"
#include "qvsim/control.h"

namespace quorvane::test {
namespace {

// The machine: QVSIM_TOPOLOGY is set for this program (two linked gfx90a,
// one unlinked gfx1100).

TEST(DeviceSetUp, RetryAfterFailedSetUpKeepsWhatEarlierHoldersSee) {
  // Device 1 is the second gfx90a, so this test does not depend on device 0's state.
  Device& device = deviceAt(1);
  // The simulator's live queue count before set-up, so the difference counts only this device's
  // queues.
  long queuesBefore = qvsimLiveCount(QVSIM_COUNT_QUEUES);
  // A staging size of 3 makes set-up throw after the SDMA queue is already built, as the size-1
  // dmaQueueList check below shows.
  setenv("VELDO_STREAMLESS_COPY_BUFFER_SIZE", "3", 1);
  try {
    device.lazyInitialize();
    ADD_FAILURE() << "a staging size of 3 must fail the set-up";
  } catch (const veldo::Exception& error) {
    EXPECT_NE(std::string(error.what()).find("VELDO_STREAMLESS_COPY_BUFFER_SIZE"), std::string::npos);
  }
  // Removed before the retry so the second attempt uses the default staging size.
  unsetenv("VELDO_STREAMLESS_COPY_BUFFER_SIZE");
  EXPECT_FALSE(device.initialized.load() & 1);
  ASSERT_EQ(device.dmaQueueList.size(), 1u);
  // The queue and allocators from the failed attempt are kept to check that the retry reuses them
  // instead of rebuilding them.
  Graph::DmaQueue* heldQueue = device.dmaQueueList[0];
  DeviceAllocators* heldAllocators = device.allocators.get();

  device.lazyInitialize();
  EXPECT_TRUE(device.initialized.load() & 1);
  EXPECT_EQ(device.dmaQueueList[0], heldQueue);
  EXPECT_EQ(device.dmaQueues[0].get(), heldQueue);
  EXPECT_EQ(device.allocators.get(), heldAllocators);
  // One compute and one SDMA queue, built once.
  EXPECT_EQ(qvsimLiveCount(QVSIM_COUNT_QUEUES) - queuesBefore, 2);
}

TEST(DeviceSetUp, GuardOfOneDeviceDoesNotSkipAnother) {
  Device& settingUp = deviceAt(0);
  Device& other = deviceAt(2);
  // As if this thread were inside device 0's set-up.
  settingUp.setUpThread.store(std::this_thread::get_id());
  other.lazyInitialize();
  settingUp.lazyInitialize(); // nested: returns at once
  // Cleared so later tests can still set device 0 up.
  settingUp.setUpThread.store(std::thread::id{});
  EXPECT_TRUE(other.initialized.load() & 1);
  EXPECT_FALSE(settingUp.initialized.load() & 1);
}

// name labels the instantiation, ordinal picks the device, and computeQueues is the expected count
// after set-up.
struct SetUpCase {
  const char* name;
  int ordinal;
  std::size_t computeQueues;
};

class DeviceSetUpCases : public ::testing::TestWithParam<SetUpCase> {};

TEST_P(DeviceSetUpCases, BuildsQueuesStagingAndDeviceVariable) {
  Device& device = deviceAt(GetParam().ordinal);
  // Two threads at once build it once.
  std::thread racer([&] { device.lazyInitialize(); });
  device.lazyInitialize();
  racer.join();
  EXPECT_TRUE(device.initialized.load() & 1);
  EXPECT_EQ(device.computeQueues.size(), GetParam().computeQueues);
  EXPECT_EQ(device.dmaQueues.size(), 1u);
  // 0x1000000 is 16 MiB, the default staging size.
  EXPECT_EQ(device.stagingBuffer.size, 0x1000000u);
  EXPECT_NE(device.stagingBuffer.pointer, nullptr);
  // With an SDMA queue, no event thread pool is created.
  EXPECT_EQ(device.eventThreadPool, nullptr);
  ASSERT_NE(device.trapBuffer, nullptr);

  LibraryContext& context = initializedContext();
  // getDeviceLinker and lookupSymbol are called with the registry's recursive mutex held.
  std::lock_guard<std::recursive_mutex> lock(context.runtimeCodeObjects->mutex());
  DeviceLinker& linker = context.runtimeCodeObjects->getDeviceLinker(static_cast<int>(device.ordinal), false);
  const LinkedSymbol* symbol = linker.lookupSymbol("__quorvane_library_device_context", 0, false);
  ASSERT_NE(symbol, nullptr);
  // The symbol is an 8-byte variable at libraryDeviceContextPointer, and the device code reads the
  // context block through it.
  EXPECT_EQ(symbol->address, reinterpret_cast<std::uint64_t>(device.libraryDeviceContextPointer));
  EXPECT_EQ(symbol->size, 8u);
  // The word holds the address of the zeroed 256-byte block.
  std::uint64_t word = 0;
  std::memcpy(&word, device.libraryDeviceContextPointer, 8);
  EXPECT_EQ(word, reinterpret_cast<std::uint64_t>(device.libraryDeviceContext));
  std::uint8_t zeros[256] = {};
  EXPECT_EQ(std::memcmp(device.libraryDeviceContext, zeros, 256), 0);
}

// gfx90a is ordinal 0 with one compute queue; gfx1100 is ordinal 2 with three.
INSTANTIATE_TEST_SUITE_P(Devices, DeviceSetUpCases,
                         ::testing::Values(SetUpCase{"gfx90a", 0, 1}, SetUpCase{"gfx1100", 2, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceSetUp, TrapHandlerInstalledInFrontOfTheRecordedOnePerGpu) {
  LibraryContext& context = initializedContext();
  for (int ordinal = 0; ordinal < 3; ++ordinal) {
    Device& device = deviceAt(ordinal);
    device.lazyInitialize();
    TrapHandlerRecord record;
    // The context's record of the handler the HSA runtime gave for this node.
    ASSERT_TRUE(context.trapHandlers->find(device.kmtNode, record));
    void* code = nullptr;
    std::uint64_t codeSize = 0;
    void* buffer = nullptr;
    std::uint64_t bufferSize = 0;
    // Queries the handler the simulated platform currently has for the node.
    ASSERT_EQ(qvsimTrapHandler(device.kmtNode, &code, &codeSize, &buffer, &bufferSize), 1);
    TrapHandlerCode library = device.deviceLibrary->trapHandlerCode();
    ASSERT_GE(library.size, 16u);
    EXPECT_EQ(reinterpret_cast<std::uint64_t>(code), record.installedCode);
    // The installed code is the library's handler followed by the recorded one, so the sizes add
    // up.
    EXPECT_EQ(codeSize, library.size + record.recordedCodeSize);
    // The HSA runtime's buffer stays the one it gave.
    EXPECT_EQ(buffer, record.recordedBuffer);
    EXPECT_EQ(bufferSize, record.recordedBufferSize);

    const auto* words = static_cast<const std::uint32_t*>(code);
    const auto* libraryWords = static_cast<const std::uint32_t*>(library.code);
    auto report = device.allocators->trapArea().address;
    // Words 1 and 3 carry the trap area address split into halves, while words 0 and 2 keep the
    // library's values. For example, address 0x7F0012345000 gives word 1 = 0x12345000 and word 3 =
    // 0x7F00.
    EXPECT_EQ(words[0], libraryWords[0]);
    EXPECT_EQ(words[1], static_cast<std::uint32_t>(report));
    EXPECT_EQ(words[2], libraryWords[2]);
    EXPECT_EQ(words[3], static_cast<std::uint32_t>(report >> 32));
    EXPECT_EQ(std::memcmp(static_cast<const char*>(code) + 16, static_cast<const char*>(library.code) + 16,
                          library.size - 16),
              0);
    // The recorded handler starts right after the library code, at offset library.size.
    EXPECT_EQ(std::memcmp(static_cast<const char*>(code) + library.size, record.recordedCode,
                          record.recordedCodeSize),
              0);
    // The trap buffer reads reports at the same address that was patched into the code.
    EXPECT_EQ(device.trapBuffer->address(), reinterpret_cast<TrapReport*>(report));
  }
}

} // namespace
} // namespace quorvane::test
