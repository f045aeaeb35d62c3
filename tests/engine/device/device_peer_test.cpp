// Peer access: counted enables and disables, and the mappings the platform
// records for the device's memory.
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/api_error.h"
#include "context/device_seams.h"
#include "device_test_support.h"
#include "memory/device_allocators.h"
#include "memory/memory_allocator.h"
#include "subprocess.h"

namespace quorvane::test {
namespace {

// Only bit 0 of initialized is read as "set up".
bool isSetUp(const Device& device) { return device.initialized.load() & 1; }

/// In a fresh process, where no device has been used yet.
QUORVANE_CHILD_TEST(DevicePeersChild, EnableSetsBothDevicesUp) {
  Device& device = deviceAt(0);
  Device& peer = deviceAt(1);
  ASSERT_FALSE(isSetUp(device));
  ASSERT_FALSE(isSetUp(peer));
  // Returns true here because this is the first enable of the pair.
  EXPECT_TRUE(device.enablePeerAccess(&peer));
  EXPECT_TRUE(isSetUp(device));
  EXPECT_TRUE(isSetUp(peer)) << "the peer's set-up runs on first enable";
  EXPECT_TRUE(device.disablePeerAccess(&peer));
}

QUORVANE_CHILD_TEST(DevicePeersChild, DisableSetsBothDevicesUp) {
  Device& device = deviceAt(1);
  Device& peer = deviceAt(0);
  // A disable that was never matched by an enable returns false, but it still sets both devices
  // up.
  EXPECT_FALSE(device.disablePeerAccess(&peer));
  EXPECT_TRUE(isSetUp(device));
  EXPECT_TRUE(isSetUp(peer));
}

// Each child runs in a fresh process through runSelf, because in this process earlier tests may
// already have set the devices up.
TEST(DevicePeers, PeerAccessSetsBothDevicesUp) {
  for (const char* child :
       {"DevicePeersChild.EnableSetsBothDevicesUp", "DevicePeersChild.DisableSetsBothDevicesUp"}) {
    SCOPED_TRACE(child);
    quorvane::testing::expectChildPassed(quorvane::testing::runSelf(child, {}));
  }
}

// Asks the platform directly, so the answer reflects real mappings rather than what the library
// believes.
bool mapsTo(const void* address, std::uint32_t node) {
  std::vector<std::uint32_t> nodes = platformMappedNodes(address);
  return std::find(nodes.begin(), nodes.end(), node) != nodes.end();
}

TEST(DevicePeers, EnableAndDisableAreCountedAndMapOnFirstEnable) {
  Device& device = deviceAt(0);
  Device& peer = deviceAt(1);
  DeviceBlock block(device, 1 << 20);
  EXPECT_TRUE(device.memory->getMappedNodeIds().empty());
  // With no peer enabled, this maps only to the device's own node, so the block is not yet visible
  // to the peer.
  device.updateAllocationMappings();
  EXPECT_FALSE(mapsTo(block.pointer, peer.kmtNode));

  EXPECT_TRUE(device.enablePeerAccess(&peer));
  EXPECT_TRUE(mapsTo(block.pointer, peer.kmtNode));
  EXPECT_TRUE(mapsTo(block.pointer, device.kmtNode));
  // After the first enable, both nodes are recorded: the device's own node first, then the peer's.
  EXPECT_EQ(device.memory->getMappedNodeIds(), (std::vector<std::uint32_t>{device.kmtNode, peer.kmtNode}));
  // The second enable is counted but returns false, because the mapping already exists.
  EXPECT_FALSE(device.enablePeerAccess(&peer));

  EXPECT_TRUE(device.disablePeerAccess(&peer));
  // The count is now 2. Each of the two disables returns true, the third returns false, and the
  // mapped node list then ends up empty.
  EXPECT_TRUE(device.disablePeerAccess(&peer));
  EXPECT_FALSE(device.disablePeerAccess(&peer));
  EXPECT_TRUE(device.memory->getMappedNodeIds().empty());
}

// Device 2 is the unlinked gfx1100, so it has no peers and enabling access must throw rather than
// return false.
TEST(DevicePeers, DeviceWithoutLinkIsNoPeer) {
  Device& lonely = deviceAt(2);
  EXPECT_TRUE(lonely.peers.empty());
  try {
    lonely.enablePeerAccess(&deviceAt(0));
    ADD_FAILURE() << "expected a failure";
  } catch (const ApiError& error) {
    EXPECT_EQ(error.code, cudaErrorInvalidDevice);
    EXPECT_STREQ(error.what(), "Device is not a peer.");
  }
}

// Two threads enable at once. Whichever comes second must not return before the first has finished
// mapping memory to the peer.
TEST(DevicePeers, SecondEnablerReturnsOnlyOnceMemoryIsMapped) {
  Device& device = deviceAt(1);
  Device& peer = deviceAt(0);
  // Many small blocks make the mapping slow; the data region, mapped last,
  // shows whether it has finished.
  MemoryAllocator& small = device.setUpAllocators().allocator(AddressKind::DeviceSmall);
  std::vector<std::uint64_t> smallBlocks;
  for (int i = 0; i < 2000; ++i) smallBlocks.push_back(small.allocate(4096, 4096));
  MemoryAllocator& data = device.allocators->allocator(AddressKind::DeviceData);
  std::uint64_t last = data.allocate(4096, 4096);
  // Ten rounds give the race more chances to show up.
  for (int round = 0; round < 10; ++round) {
    device.updateAllocationMappings(); // own node only: no peer enabled
    ASSERT_FALSE(mapsTo(reinterpret_cast<void*>(last), peer.kmtNode));
    // A spin barrier so both threads call enablePeerAccess at nearly the same moment.
    std::atomic<int> ready{0};
    bool mappedSeen[2] = {false, false};
    std::thread threads[2];
    for (int i = 0; i < 2; ++i)
      threads[i] = std::thread([&, i] {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        device.enablePeerAccess(&peer);
        // Checked right after each thread's own enable returns, so a thread that returned early
        // sees the data region still unmapped.
        mappedSeen[i] = mapsTo(reinterpret_cast<void*>(last), peer.kmtNode);
      });
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(mappedSeen[0] && mappedSeen[1]) << "round " << round;
    // Both threads enabled, so the count is 2 and both disables must return true before the next
    // round starts unmapped.
    EXPECT_TRUE(device.disablePeerAccess(&peer));
    EXPECT_TRUE(device.disablePeerAccess(&peer));
  }
  data.free(last, 4096);
  for (std::uint64_t block : smallBlocks) small.free(block, 4096);
}

} // namespace
} // namespace quorvane::test
