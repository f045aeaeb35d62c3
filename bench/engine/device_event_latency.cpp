// Submit-to-wait latency of a completion event through a set-up device's
// queues: a 4-byte SDMA zero fill, and a 64-byte staged copy (host copy
// into a staging slot, then SDMA), each submitted and waited for.
#include <benchmark/benchmark.h>

#include <cstdint>

#include <quorvane/library_context.h>

#include "context/device.h"
#include "engine/event.h"
#include "memory/device_allocators.h"
#include "memory/memory_allocator.h"

namespace {

quorvane::Device* setUpDevice() {
  quorvane::LibraryContext* context = quorvane::LibraryContext::get(true);
  if (context->getInitError() || context->devices.empty()) return nullptr;
  quorvane::Device* device = context->devices[0].get();
  device->lazyInitialize();
  return device;
}

void* deviceBuffer(quorvane::Device& device) {
  static void* buffer = reinterpret_cast<void*>(
      device.allocators->allocator(quorvane::AddressKind::DeviceSmall).allocate(4096, 256));
  return buffer;
}

void zeroFillWait(benchmark::State& state) {
  quorvane::Device* device = setUpDevice();
  if (!device) return state.SkipWithError("no device");
  void* target = deviceBuffer(*device);
  for (auto _ : state) {
    quorvane::Graph::EventPtr event = device->zeroAsync(target, 4);
    event->waitForSuccess();
  }
}
BENCHMARK(zeroFillWait)->UseRealTime();

void stagedCopyWait(benchmark::State& state) {
  quorvane::Device* device = setUpDevice();
  if (!device) return state.SkipWithError("no device");
  void* target = deviceBuffer(*device);
  std::uint8_t source[64] = {1, 2, 3};
  for (auto _ : state) {
    quorvane::Graph::EventPtr event = device->copyAsync(target, source, sizeof source, false);
    event->waitForSuccess();
  }
}
BENCHMARK(stagedCopyWait)->UseRealTime();

} // namespace
