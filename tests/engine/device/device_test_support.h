// Shared pieces of the device set-up tests: the initialized context, its
// devices, and what the simulated platform recorded.
#pragma once

#include <cstdint>
#include <vector>

#include <quorvane/library_context.h>

#include "context/device.h"
#include "engine/event.h"

namespace quorvane::test {

/// The library context after initialization; fails the test when it failed.
LibraryContext& initializedContext();
Device& deviceAt(int ordinal);

/// The nodes the platform maps the range containing `address` to.
std::vector<std::uint32_t> platformMappedNodes(const void* address);

/// Waits for the event (blocking; a deadlock shows as the test's time-out).
void waitFor(const Graph::EventPtr& event);

/// A block of device-local memory for the test's data, recorded as an
/// application allocation.
struct DeviceBlock {
  DeviceBlock(Device& device, std::uint64_t size);
  ~DeviceBlock();
  DeviceBlock(const DeviceBlock&) = delete;
  DeviceBlock& operator=(const DeviceBlock&) = delete;
  Device& device;
  std::uint64_t size;
  void* pointer;
};

/// Fills `size` bytes with a pattern that differs at every offset.
std::vector<std::uint8_t> patternBytes(std::uint64_t size, std::uint8_t seed);

} // namespace quorvane::test
