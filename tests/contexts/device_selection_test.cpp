// Choosing the thread's device: set-device, device flags, valid devices,
// device initialization and reset.
#include <cuda.h>
#include <cuda_runtime_api.h>

#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <quorvane/library_context.h>

#include "context/cuda_context.h"
#include "context/device.h"
#include "foundation/thread_state.h"

namespace {

using quorvane::CUDAContext;

/// Runs on a thread of its own, so no context is current at the start.
void onFreshThread(const std::function<void()>& body) { std::thread(body).join(); }

// Marks both devices valid again from a fresh thread, so tests that narrow the valid list leave
// later tests with every device usable.
void enableAllDevices() {
  int all[] = {0, 1};
  onFreshThread([&] { ASSERT_EQ(cudaSetValidDevices(all, 2), cudaSuccess); });
}

TEST(DeviceSelection, SetDeviceReplacesTopOrPushes) {
  onFreshThread([] {
    // The first set-device pushes a context onto an empty stack, and the second replaces the top,
    // so the stack stays at one entry; ordinals 2 and -1 fall outside the two devices.
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    quorvane::ThreadState& state = quorvane::ThreadState::get();
    ASSERT_EQ(state.contextStack.size(), 1u);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    ASSERT_EQ(state.contextStack.size(), 1u);
    int device = -1;
    EXPECT_EQ(cudaGetDevice(&device), cudaSuccess);
    EXPECT_EQ(device, 0);
    EXPECT_EQ(cudaSetDevice(2), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaSetDevice(-1), cudaErrorInvalidDevice);
  });
}

TEST(DeviceSelection, DeviceFlags) {
  onFreshThread([] {
    // Flags 256 are refused as unsupported while 4 is accepted, read back and stored on the
    // current context; a null out-pointer is invalid, and the flags are reset to 0 at the end.
    EXPECT_EQ(cudaSetDeviceFlags(256), cudaErrorNotSupported);
    ASSERT_EQ(cudaSetDeviceFlags(4), cudaSuccess);
    unsigned flags = 0;
    ASSERT_EQ(cudaGetDeviceFlags(&flags), cudaSuccess);
    EXPECT_EQ(flags, 4u);
    EXPECT_EQ(CUDAContext::get(false)->deviceFlags, 4u);
    EXPECT_EQ(cudaGetDeviceFlags(nullptr), cudaErrorInvalidValue);
    ASSERT_EQ(cudaSetDeviceFlags(0), cudaSuccess);
  });
}

TEST(DeviceSelection, InitDeviceStoresFlagsOnlyWithBitZero) {
  quorvane::Device& device = *quorvane::LibraryContext::get(true)->devices[1];
  // With bit 0 of the last argument clear, device flags 8 are not stored but the primary context
  // is still activated; with bit 0 set they are stored, and the test clears them afterwards.
  ASSERT_EQ(cudaInitDevice(1, 8, 0), cudaSuccess);
  EXPECT_EQ(device.deviceFlags, 0u);
  EXPECT_TRUE(device.primaryContext->isActive());
  ASSERT_EQ(cudaInitDevice(1, 8, 1), cudaSuccess);
  EXPECT_EQ(device.deviceFlags, 8u);
  device.deviceFlags = 0;
  EXPECT_EQ(cudaInitDevice(2, 0, 1), cudaErrorInvalidDevice);
}

TEST(DeviceSelection, ValidDevices) {
  onFreshThread([] {
    // An empty list disables every device, so set-device then fails; with a null list, counts -1,
    // 1 and 3 are all invalid.
    ASSERT_EQ(cudaSetValidDevices(nullptr, 0), cudaSuccess);
    EXPECT_EQ(cudaSetDevice(0), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaSetValidDevices(nullptr, -1), cudaErrorInvalidValue);
    EXPECT_EQ(cudaSetValidDevices(nullptr, 1), cudaErrorInvalidValue);
    EXPECT_EQ(cudaSetValidDevices(nullptr, 3), cudaErrorInvalidValue);
  });
  onFreshThread([] {
    int device = -1;
    // A new thread also finds no device, so the empty list applies to the whole process.
    EXPECT_EQ(cudaGetDevice(&device), cudaErrorNoDevice);
  });
  onFreshThread([] {
    int list[] = {1, 5};
    // Ordinal 5 is past the devices, so the whole list is refused and nothing in it is enabled.
    EXPECT_EQ(cudaSetValidDevices(list, 2), cudaErrorInvalidDevice);
    int device = -1;
    EXPECT_EQ(cudaGetDevice(&device), cudaErrorNoDevice) << "the refused list enabled nothing";
    // Count 1 takes only ordinal 1 from the list, and that becomes the device get-device picks.
    EXPECT_EQ(cudaSetValidDevices(list, 1), cudaSuccess);
    EXPECT_EQ(cudaGetDevice(&device), cudaSuccess);
    EXPECT_EQ(device, 1);
    // With a current context the list can no longer change.
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    EXPECT_EQ(cudaSetValidDevices(list, 1), cudaErrorSetOnActiveProcess);
  });
  enableAllDevices();
}

TEST(DeviceSelection, RefusedValidDeviceListChangesNothing) {
  const struct {
    const char* name;
    std::vector<int> list;
  } cases[] = {
      {"negative ordinal alone", {-1}},
      {"negative ordinal after a valid one", {0, -1}},
      {"ordinal past the devices after a valid one", {1, 2}},
      {"ordinal far past the devices", {0, 1000}},
  };
  quorvane::LibraryContext& library = *quorvane::LibraryContext::get(true);
  for (const auto& c : cases) {
    int only[] = {1};
    // Each case starts from a list holding only device 1; after the refused list, bit 0 of each
    // device's enabled mask must still show exactly that.
    onFreshThread([&] { ASSERT_EQ(cudaSetValidDevices(only, 1), cudaSuccess); });
    onFreshThread([&] {
      EXPECT_EQ(cudaSetValidDevices(const_cast<int*>(c.list.data()), static_cast<int>(c.list.size())),
                cudaErrorInvalidDevice)
          << c.name;
    });
    EXPECT_EQ(library.devices[0]->enabled.load() & 1, 0) << c.name;
    EXPECT_EQ(library.devices[1]->enabled.load() & 1, 1) << c.name;
  }
  enableAllDevices();
}

TEST(DeviceSelection, DeviceResetKeepsOtherThreadsContextActive) {
  onFreshThread([] {
    int device = -1;
    ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
    CUDAContext* primary = CUDAContext::get(false);
    // The primary fetched here is not the thread's current context at reset time, so it stays
    // active; once set-device makes it current, the next reset deactivates it.
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    // Not the thread's current context: it stays active.
    EXPECT_TRUE(primary->isActive());
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    EXPECT_FALSE(primary->isActive());
    // The thread's next call works on the rebuilt context.
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_TRUE(primary->isBuilt());
  });
}

} // namespace
