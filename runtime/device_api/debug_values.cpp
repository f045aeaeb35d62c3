/*
 * Reads the 32 user debug values from a device's debug block and either returns them or prints
 * them. Both entry points initialize the library, turn a negative device into the device of the
 * calling thread's current context, set that device up so its block exists, then copy the values
 * out in one memcpy. At static initialization a printer is also registered, so the fault reports
 * of the layer below can print the values.
 */
#include "device_api/debug_values.h"

#include <cstdio>
#include <cstring>

#include "context/cuda_context.h"
#include "context/cuda_context_device_services.h"
#include "context/cuda_context_registry.h"
#include "context/device.h"
#include "context/context_use.h"
#include "foundation/initialized_context.h"
#include "foundation/thread_state.h"
#include "diag/system_events.h"

namespace veldo {
namespace {

constexpr std::size_t debugValueCount = 32;

/// The fault reports of the layer below show the values through this.
[[maybe_unused]] const bool printerRegistered = (quorvane::setDeviceDebugValuePrinter(printDeviceUserDebugValues), true);

int resolveOrdinal(int device) {
  if (device >= 0) return device;
  return static_cast<int>(quorvane::ContextUse::current(quorvane::currentThreadState())->device->ordinal);
}

std::vector<std::uint64_t> readValues(int ordinal) {
  quorvane::Device& device = *quorvane::initializedLibraryContext().getDevice(ordinal);
  quorvane::ContextDeviceServices& services = quorvane::contextDeviceServices();
  // The block exists only once the device is set up.
  services.setUp(device);
  std::uint64_t block = services.userDebugBlock(device);
  std::vector<std::uint64_t> values(debugValueCount);
  // Host-coherent memory that device code may be writing: copied at once.
  std::memcpy(values.data(), reinterpret_cast<const void*>(block), debugValueCount * sizeof(std::uint64_t));
  return values;
}

} // namespace

std::vector<std::uint64_t> getDeviceUserDebugValues(int device) {
  quorvane::initializedLibraryContext();
  return readValues(resolveOrdinal(device));
}

void printDeviceUserDebugValues(int device) {
  quorvane::initializedLibraryContext();
  int ordinal = resolveOrdinal(device);
  std::vector<std::uint64_t> values = readValues(ordinal);
  // highest is the last non-zero index. Zeros between non-zero values are printed, trailing ones
  // are not: with values 5, 0, 7 and then zeros, entries 0 to 2 are printed.
  int highest = -1;
  for (std::size_t i = 0; i < values.size(); ++i)
    if (values[i] != 0) highest = static_cast<int>(i);
  std::fputs(highest < 0 ? "No non-zero device user debug values" : "Device user debug values", stderr);
  // Only a negative device argument adds the resolved ordinal to the heading.
  if (device < 0) std::fprintf(stderr, " for device %i", ordinal);
  if (highest < 0) {
    std::fputs("\n", stderr);
    return;
  }
  std::fputs(":\n", stderr);
  for (int i = 0; i <= highest; ++i)
    std::fprintf(stderr, "    %i: 0x%016llx (%llu)\n", i, static_cast<unsigned long long>(values[i]),
                 static_cast<unsigned long long>(values[i]));
}

} // namespace veldo
