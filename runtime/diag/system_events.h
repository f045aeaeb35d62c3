// GPU failures that reach the runtime from the HSA runtime rather than the
// trap buffer: system events (memory faults, hardware exceptions, memory
// errors) and compute-queue errors. Each report goes to standard error,
// names the device, shows its user debug values, and ends the process five
// seconds later.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <quorvane/export.h>

#include "hsa/aql_packet.h"
#include "hsa/queue.h"
#include "hsa/system_event.h"

namespace quorvane {

namespace Graph {
class ComputeQueue;
}
struct KernelDescriptorSymbol;

/// One named bit of a flag field.
struct FlagName {
  std::uint64_t bit;
  const char* name;
};

/// The lines naming the set bits of `value`: bits no entry names first, then
/// one "<singular>: <name>" line or the plural label and a line per name.
QUORVANE_EXPORT std::string describeFlags(std::uint64_t value, std::span<const FlagName> table, const char* singular,
                                          const char* plural);

/// The report of a system event up to the device line; empty for an event
/// that is ignored (type 3).
QUORVANE_EXPORT std::string describeSystemEvent(const hsa_amd_event_t& event);

/// The kernel block (when `kernel` is known) and the packet block of a
/// failed kernel dispatch.
QUORVANE_EXPORT std::string describeDispatch(const hsa_kernel_dispatch_packet_t& packet,
                                             const KernelDescriptorSymbol* kernel);

/// Registers handleSystemEvent with HSA and makes compute-queue errors end
/// in reportComputeQueueError; code 3 when HSA refuses.
void registerSystemEventHandler();

/// The registered handler: returns only for ignored events.
QUORVANE_EXPORT hsa_status_t handleSystemEvent(const hsa_amd_event_t* event, void* data);

[[noreturn]] QUORVANE_EXPORT void reportComputeQueueError(hsa_status_t status, hsa_queue_t* queue,
                                                          Graph::ComputeQueue* computeQueue);

/// Prints a device's user debug values; set by the entry-point layer that
/// owns them. Without one, the reports leave them out.
using DeviceDebugValuePrinter = void (*)(int ordinal);
QUORVANE_EXPORT void setDeviceDebugValuePrinter(DeviceDebugValuePrinter printer) noexcept;

} // namespace quorvane
