// Imports of another device's memory and peer access: opening from a peer
// enables access until the close, and access enabled later maps the imports
// too.
#include <algorithm>
#include <vector>

#include <cuda_runtime.h>

#include "device_test_support.h"
#include "memory_api_test_support.h"

namespace quorvane::test {
namespace {

// Returns true when the device's kmtNode is among the nodes the platform reports for the page at
// `address`. The tests use it to see on which devices an import is mapped.
bool mapsTo(const void* address, int ordinal) {
  const std::vector<std::uint32_t> nodes = platformMappedNodes(address);
  return std::find(nodes.begin(), nodes.end(), deviceAt(ordinal).kmtNode) != nodes.end();
}

// Reads cudaDevP2PAttrAccessSupported from `source` to `destination`. The tests compare it before
// and after opens and closes to see whether those calls changed access between the pair.
int accessSupported(int source, int destination) {
  // Left at -1 if the query fails, so a failed query matches neither 0 nor 1 in the callers'
  // checks.
  int value = -1;
  EXPECT_EQ(cudaDeviceGetP2PAttribute(&value, cudaDevP2PAttrAccessSupported, source, destination), cudaSuccess);
  return value;
}

/// Device memory of `ordinal` and its handle.
struct Exported {
  void* memory = nullptr;
  cudaIpcMemHandle_t handle{};
  // Makes `ordinal` current so the 8192 bytes are allocated there, then exports them. Failures are
  // only recorded, so a later open may see an empty handle.
  explicit Exported(int ordinal) {
    EXPECT_EQ(cudaSetDevice(ordinal), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&memory, 8192), cudaSuccess);
    EXPECT_EQ(cudaIpcGetMemHandle(&handle, memory), cudaSuccess);
  }
  ~Exported() { cudaFree(memory); }
};

// An import opened on the owning device is mapped only there. Enabling peer access afterwards must
// add the peer's node to that import, not just to later ones.
TEST(IpcMemoryPeers, AccessEnabledLaterReachesOpenImports) {
  const PeerDevices devices;
  ASSERT_GE(devices.peer, 0) << "the topology needs a linked pair";
  Exported exported(devices.first);
  void* imported = nullptr;
  // The constructor left the owner current, so the import is opened on the device that holds the
  // memory.
  ASSERT_EQ(cudaIpcOpenMemHandle(&imported, exported.handle, cudaIpcMemLazyEnablePeerAccess), cudaSuccess);
  EXPECT_TRUE(mapsTo(imported, devices.first));
  // No peer access exists yet, so the peer's node must be absent.
  EXPECT_FALSE(mapsTo(imported, devices.peer));

  ASSERT_EQ(cudaSetDevice(devices.peer), cudaSuccess);
  // The enable is issued with the peer current and names the owner, after the import already
  // exists.
  ASSERT_EQ(cudaDeviceEnablePeerAccess(devices.first, 0), cudaSuccess);
  EXPECT_TRUE(mapsTo(imported, devices.peer));
  EXPECT_TRUE(mapsTo(imported, devices.first));
  // Peer access is disabled again before the import is closed, leaving the pair without access.
  EXPECT_EQ(cudaDeviceDisablePeerAccess(devices.first), cudaSuccess);
  EXPECT_EQ(cudaIpcCloseMemHandle(imported), cudaSuccess);
}

TEST(IpcMemoryPeers, OpeningFromAPeerEnablesAccessUntilTheLastClose) {
  const PeerDevices devices;
  ASSERT_GE(devices.peer, 0) << "the topology needs a linked pair";
  Exported exported(devices.first);
  ASSERT_EQ(cudaSetDevice(devices.peer), cudaSuccess);
  // Access must start at 0, so the 1 seen later can only come from the opens.
  ASSERT_EQ(accessSupported(devices.first, devices.peer), 0);
  void *imported = nullptr, *again = nullptr;
  ASSERT_EQ(cudaIpcOpenMemHandle(&imported, exported.handle, cudaIpcMemLazyEnablePeerAccess), cudaSuccess);
  // A second open of the same handle on the same device. Access must survive until both are
  // closed.
  ASSERT_EQ(cudaIpcOpenMemHandle(&again, exported.handle, cudaIpcMemLazyEnablePeerAccess), cudaSuccess);
  EXPECT_TRUE(mapsTo(imported, devices.peer));
  EXPECT_EQ(accessSupported(devices.first, devices.peer), 1);
  EXPECT_EQ(cudaIpcCloseMemHandle(again), cudaSuccess);
  EXPECT_EQ(accessSupported(devices.first, devices.peer), 1) << "one open is left";
  EXPECT_EQ(cudaIpcCloseMemHandle(imported), cudaSuccess);
  // The close of the last open takes access back to its starting value.
  EXPECT_EQ(accessSupported(devices.first, devices.peer), 0) << "the open's enable was taken back";
}

TEST(IpcMemoryPeers, OpenFromADeviceThatCannotReachTheMemoryLeavesNothing) {
  const PeerDevices devices;
  ASSERT_GE(devices.unlinked, 0) << "the topology needs an unlinked device";
  Exported exported(devices.first);
  ASSERT_EQ(cudaSetDevice(devices.unlinked), cudaSuccess);
  void* imported = nullptr;
  // A device without a link to the owner is refused with cudaErrorInvalidDevice.
  EXPECT_EQ(cudaIpcOpenMemHandle(&imported, exported.handle, cudaIpcMemLazyEnablePeerAccess), cudaErrorInvalidDevice);
  ASSERT_EQ(cudaSetDevice(devices.first), cudaSuccess);
  ASSERT_EQ(cudaIpcOpenMemHandle(&imported, exported.handle, cudaIpcMemLazyEnablePeerAccess), cudaSuccess);
  EXPECT_EQ(cudaIpcCloseMemHandle(imported), cudaSuccess);
  // If the refused open had also taken a reference, this second close would still succeed.
  // cudaErrorInvalidValue shows the one successful open held the only reference.
  EXPECT_EQ(cudaIpcCloseMemHandle(imported), cudaErrorInvalidValue) << "the refused open holds no reference";
}

} // namespace
} // namespace quorvane::test
