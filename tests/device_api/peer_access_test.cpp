// Enabling and disabling peer access through both APIs on the known machine:
// devices 0 and 1 are gfx90a joined by XGMI, device 2 is an unlinked gfx1100.
// Each case runs on a thread of its own, so that its current context is the
// one it chose.
#include <functional>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cuda.h>
#include <cuda_runtime_api.h>

#include "foundation/capture_guard.h"
#include "logged_messages.h"
#include "peer_access_support.h"

namespace {

using ::testing::HasSubstr;
using quorvane::testing::loggedSince;
using quorvane::testing::logPosition;

using quorvane::test::accessEnabled;
using quorvane::test::onFreshThread;

// Each case sets its current device, makes one refused call, and then checks three things: the
// returned code, the thread's last error, and a substring of what was logged. The cases share no
// thread, so a device chosen by one case cannot become the current device of the next.
TEST(PeerAccess, RuntimeRefusals) {
  const struct {
    const char* name;
    int current;
    std::function<cudaError_t()> call;
    cudaError_t code;
    const char* message;
  } cases[] = {
      {"peer past the devices", 0, [] { return cudaDeviceEnablePeerAccess(3, 0); },
       cudaErrorInvalidDevice, "peerDevice is out of range"},
      {"negative peer", 0, [] { return cudaDeviceEnablePeerAccess(-1, 0); }, cudaErrorInvalidDevice,
       "peerDevice is out of range"},
      {"flags other than 0", 0, [] { return cudaDeviceEnablePeerAccess(1, 1); }, cudaErrorInvalidValue,
       "flags != 0"},
      {"access to the current device itself", 0, [] { return cudaDeviceEnablePeerAccess(0, 0); },
       cudaErrorInvalidDevice, "Device is not a peer."},
      {"device without a link", 0, [] { return cudaDeviceEnablePeerAccess(2, 0); },
       cudaErrorInvalidDevice, "Device is not a peer."},
      {"device without a link, from it", 2, [] { return cudaDeviceEnablePeerAccess(0, 0); },
       cudaErrorInvalidDevice, "Device is not a peer."},
      {"disable: peer past the devices", 0, [] { return cudaDeviceDisablePeerAccess(3); },
       cudaErrorInvalidDevice, "peerDevice is out of range"},
      {"disable: the current device itself", 1, [] { return cudaDeviceDisablePeerAccess(1); },
       cudaErrorInvalidDevice, "Device is not a peer."},
      {"disable: device without a link", 1, [] { return cudaDeviceDisablePeerAccess(2); },
       cudaErrorInvalidDevice, "Device is not a peer."},
      {"disable: never enabled", 1, [] { return cudaDeviceDisablePeerAccess(0); },
       cudaErrorPeerAccessNotEnabled, "Peer access already disabled."},
  };
  for (const auto& c : cases) {
    // onFreshThread joins its thread before returning, so capturing the loop's `c` by reference
    // stays valid for the whole body.
    onFreshThread([&] {
      // An ASSERT inside the lambda returns only from the lambda, so a failed cudaSetDevice skips
      // this one case and the loop goes on with the next.
      ASSERT_EQ(cudaSetDevice(c.current), cudaSuccess) << c.name;
      // The position is taken right before the call, so the substring match can only be satisfied
      // by what this call logged.
      std::uint32_t position = logPosition();
      EXPECT_EQ(c.call(), c.code) << c.name;
      // The refusal must also be left as the thread's last error; cudaGetLastError reads it and
      // resets it.
      EXPECT_EQ(cudaGetLastError(), c.code) << c.name;
      EXPECT_THAT(loggedSince(position), HasSubstr(c.message)) << c.name;
    });
  }
  // Attribute (0, 1) asks whether device 1 reaches device 0. Attribute (1, 0) covers the opposite
  // direction, which the "flags other than 0" case would have enabled from device 0 had it
  // succeeded.
  EXPECT_EQ(accessEnabled(0, 1), 0) << "no refused call enabled anything";
  EXPECT_EQ(accessEnabled(1, 0), 0);
}

// Exercises the full sequence from device 1: enable succeeds, a second enable is refused, one
// disable ends the access, and a second disable is refused.
TEST(PeerAccess, RuntimeRepeatedEnableIsRefusedAndHoldsNothing) {
  onFreshThread([] {
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    // Device 1 reaching device 0 raises device 0's link for device 1.
    ASSERT_EQ(cudaDeviceEnablePeerAccess(0, 0), cudaSuccess);
    // The enable was made from device 1 towards device 0, so the pair (source 0, destination 1) is
    // the one that turns on.
    EXPECT_EQ(accessEnabled(0, 1), 1);
    EXPECT_EQ(accessEnabled(1, 0), 0) << "access is one-way";
    std::uint32_t position = logPosition();
    EXPECT_EQ(cudaDeviceEnablePeerAccess(0, 0), cudaErrorPeerAccessAlreadyEnabled);
    EXPECT_THAT(loggedSince(position), HasSubstr("Peer access already enabled."));
    EXPECT_EQ(accessEnabled(0, 1), 1);
    EXPECT_EQ(cudaDeviceDisablePeerAccess(0), cudaSuccess);
    // If the refused second enable had been counted, the access would survive this first disable
    // and the attribute would stay 1.
    EXPECT_EQ(accessEnabled(0, 1), 0) << "one disable ends the access: the refused enable holds nothing";
    position = logPosition();
    EXPECT_EQ(cudaDeviceDisablePeerAccess(0), cudaErrorPeerAccessNotEnabled);
    EXPECT_THAT(loggedSince(position), HasSubstr("Peer access already disabled."));
  });
}

TEST(PeerAccess, RefusedWhileCapturing) {
  onFreshThread([] {
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    // Setting the count directly stands for an ongoing global-mode capture, without creating any
    // stream. Both calls below must be refused while the count is nonzero.
    quorvane::globalModeCaptureCount = 1;
    std::uint32_t position = logPosition();
    EXPECT_EQ(cudaDeviceEnablePeerAccess(0, 0), cudaErrorStreamCaptureUnsupported);
    EXPECT_EQ(cudaDeviceDisablePeerAccess(0), cudaErrorStreamCaptureUnsupported);
    // The count is reset before any further checks, so the remaining checks and later tests run
    // with no capture in progress.
    quorvane::globalModeCaptureCount = 0;
    std::string log = loggedSince(position);
    EXPECT_THAT(log, HasSubstr("cudaDeviceEnablePeerAccess: disallowed due to ongoing graph capture"));
    EXPECT_THAT(log, HasSubstr("cudaDeviceDisablePeerAccess: disallowed due to ongoing graph capture"));
    // The refused enable must not have turned on device 1's access to device 0.
    EXPECT_EQ(accessEnabled(0, 1), 0);
  });
}

/// Contexts on devices 0, 1 and 2, another on device 1, and a destroyed one;
/// the thread's current context is `onSecond` (device 1).
struct DriverContexts {
  // onFirst is on device 0, onSecond and alsoOnSecond are on device 1, and unlinked is on device
  // 2. destroyed was on device 0 and keeps its handle after being destroyed.
  CUcontext onFirst = nullptr, onSecond = nullptr, alsoOnSecond = nullptr, unlinked = nullptr;
  CUcontext destroyed = nullptr;

  // contexts[i] is created on devices[i], so onSecond, created last on device 1, is the one made
  // current at the end.
  void create() {
    CUcontext* contexts[] = {&onFirst, &unlinked, &alsoOnSecond, &destroyed, &onSecond};
    const int devices[] = {0, 2, 1, 0, 1};
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(cuCtxCreate(contexts[i], 0, devices[i]), CUDA_SUCCESS);
      CUcontext popped = nullptr;
      // cuCtxCreate makes each new context current by pushing it, so each one is popped at once;
      // this keeps the thread's stack from growing with every creation.
      ASSERT_EQ(cuCtxPopCurrent(&popped), CUDA_SUCCESS) << "creation pushed it";
    }
    ASSERT_EQ(cuCtxSetCurrent(onSecond), CUDA_SUCCESS);
    // The handle is destroyed only after the others exist and the current context is set. It then
    // serves as a stale peer in the refusal cases.
    ASSERT_EQ(cuCtxDestroy(destroyed), CUDA_SUCCESS);
  }
  void destroy() {
    // destroyed is left out because it is already gone. The results are not checked.
    for (CUcontext context : {onFirst, onSecond, alsoOnSecond, unlinked}) cuCtxDestroy(context);
  }
};

// The refusal calls run while the array is being initialized, in the listed order, all with
// onSecond current. The checks come afterwards. "disable: never enabled" relies on none of the
// earlier calls having succeeded.
TEST(PeerAccess, DriverByContext) {
  onFreshThread([] {
    DriverContexts c;
    c.create();
    const struct {
      const char* name;
      CUresult result;
      CUresult code;
    } refusals[] = {
        {"null peer context", cuCtxEnablePeerAccess(nullptr, 0), CUDA_ERROR_INVALID_CONTEXT},
        {"destroyed peer context", cuCtxEnablePeerAccess(c.destroyed, 0), CUDA_ERROR_INVALID_CONTEXT},
        {"the current context itself", cuCtxEnablePeerAccess(c.onSecond, 0), CUDA_ERROR_INVALID_CONTEXT},
        {"flags other than 0", cuCtxEnablePeerAccess(c.onFirst, 1), CUDA_ERROR_INVALID_VALUE},
        {"another context of the same device", cuCtxEnablePeerAccess(c.alsoOnSecond, 0),
         CUDA_ERROR_PEER_ACCESS_UNSUPPORTED},
        {"device without a link", cuCtxEnablePeerAccess(c.unlinked, 0), CUDA_ERROR_PEER_ACCESS_UNSUPPORTED},
        {"disable: null peer context", cuCtxDisablePeerAccess(nullptr), CUDA_ERROR_INVALID_CONTEXT},
        {"disable: the current context itself", cuCtxDisablePeerAccess(c.onSecond),
         CUDA_ERROR_INVALID_CONTEXT},
        {"disable: device without a link", cuCtxDisablePeerAccess(c.unlinked),
         CUDA_ERROR_PEER_ACCESS_NOT_ENABLED},
        {"disable: never enabled", cuCtxDisablePeerAccess(c.onFirst), CUDA_ERROR_PEER_ACCESS_NOT_ENABLED},
    };
    // Both another context on the same device and a context on an unlinked device are reported as
    // unsupported on enable. On disable, the unlinked device is reported only as not enabled.
    for (const auto& r : refusals) EXPECT_EQ(r.result, r.code) << r.name;
    EXPECT_EQ(accessEnabled(0, 1), 0) << "no refused call enabled anything";

    // onSecond (device 1) reaching onFirst (device 0) turns on the pair (source 0, destination 1).
    ASSERT_EQ(cuCtxEnablePeerAccess(c.onFirst, 0), CUDA_SUCCESS);
    EXPECT_EQ(accessEnabled(0, 1), 1);
    EXPECT_EQ(cuCtxEnablePeerAccess(c.onFirst, 0), CUDA_ERROR_PEER_ACCESS_ALREADY_ENABLED);
    EXPECT_EQ(cuCtxDisablePeerAccess(c.onFirst), CUDA_SUCCESS);
    // A single disable suffices, so the refused repeat enable at the line before did not add a
    // second hold.
    EXPECT_EQ(accessEnabled(0, 1), 0) << "the refused enable holds nothing";
    EXPECT_EQ(cuCtxDisablePeerAccess(c.onFirst), CUDA_ERROR_PEER_ACCESS_NOT_ENABLED);
    c.destroy();
  });
}

// Access belongs to the pair of contexts: two contexts of one device enable
// it each for themselves, and it ends when either context of a pair goes.
TEST(PeerAccess, DriverAccessIsEachContextsOwnAndEndsWithEitherContext) {
  // Two contexts on device 1 each hold access to onFirst. The attribute for the device pair stays
  // 1 as long as either context's access remains.
  onFreshThread([] {
    DriverContexts c;
    c.create();
    ASSERT_EQ(cuCtxEnablePeerAccess(c.onFirst, 0), CUDA_SUCCESS);
    // alsoOnSecond is also on device 1, but it has not enabled anything yet, so its own enable
    // succeeds.
    ASSERT_EQ(cuCtxSetCurrent(c.alsoOnSecond), CUDA_SUCCESS);
    EXPECT_EQ(cuCtxEnablePeerAccess(c.onFirst, 0), CUDA_SUCCESS) << "another context's access is not this one's";
    EXPECT_EQ(cuCtxDisablePeerAccess(c.onFirst), CUDA_SUCCESS);
    // Disabling alsoOnSecond's access leaves onSecond's access in place, so device 1 still reaches
    // device 0.
    EXPECT_EQ(accessEnabled(0, 1), 1) << "the first context still reaches the memory";
    // Access is enabled again from alsoOnSecond so that destroying it can be tested.
    ASSERT_EQ(cuCtxEnablePeerAccess(c.onFirst, 0), CUDA_SUCCESS);
    // Switching back first means the context about to be destroyed is not the thread's current
    // one.
    ASSERT_EQ(cuCtxSetCurrent(c.onSecond), CUDA_SUCCESS);
    EXPECT_EQ(cuCtxDestroy(c.alsoOnSecond), CUDA_SUCCESS);
    EXPECT_EQ(accessEnabled(0, 1), 1) << "the destroyed accessor's access ended, not the other's";
    EXPECT_EQ(cuCtxDisablePeerAccess(c.onFirst), CUDA_SUCCESS);
    // Once onSecond's own access is disabled the attribute drops to 0. This shows that
    // alsoOnSecond's access did not outlive it.
    EXPECT_EQ(accessEnabled(0, 1), 0) << "the destroyed context's access was taken back";

    // Destroying the peer ends the access to it.
    ASSERT_EQ(cuCtxEnablePeerAccess(c.onFirst, 0), CUDA_SUCCESS);
    // This time the peer itself, onFirst, is destroyed while onSecond still holds access to it.
    EXPECT_EQ(cuCtxDestroy(c.onFirst), CUDA_SUCCESS);
    EXPECT_EQ(accessEnabled(0, 1), 0);
    // Only the contexts still alive are destroyed here; onFirst and alsoOnSecond are already gone.
    for (CUcontext context : {c.onSecond, c.unlinked}) EXPECT_EQ(cuCtxDestroy(context), CUDA_SUCCESS);
  });
}

} // namespace
