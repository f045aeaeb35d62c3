/*
 * Turns GPU failures that the HSA runtime reports into reports on standard error, then ends the
 * process. handleSystemEvent builds its text with describeSystemEvent and describeFlags.
 * reportComputeQueueError prints the status and the packet at the queue's read index through
 * describeDispatch. Both paths name the device, print its debug values through the printer that
 * setDeviceDebugValuePrinter stores in a process-wide atomic, flush the profile and abort after a
 * five-second wait. registerSystemEventHandler connects both paths.
 */
#include "diag/system_events.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <quorvane/library_context.h>

#include "code/host_symbol_registry.h"
#include "code/linked_symbol.h"
#include "code/registered_symbols.h"
#include "context/device.h"
#include "foundation/library_context_access.h"
#include "foundation/platform_status.h"
#include "diag/profiler.h"
#include "engine/compute_queue.h"

namespace quorvane {
namespace {

// describeFlags walks these entries in table order. Any set bit that no entry lists is printed in
// hex as unknown.
constexpr FlagName memoryFaultReasons[] = {
    {0x1, "page not present"},
    {0x2, "write to read only"},
    {0x4, "execution from no-execute page"},
    {0x8, "access to host only page"},
    {0x10, "DRAM ECC failure"},
    {0x20, "cannot extract fault address"},
    {0x40, "SRAM EEC failure"},
    {0x80000000, "GPU reset after hang"},
};
// These tables are short, so any other bit set in their fields falls into the unknown-flags line.
constexpr FlagName resetTypes[] = {{0x1, "other"}};
constexpr FlagName resetCauses[] = {{0x1, "hang"}, {0x2, "ECC"}};
constexpr FlagName memoryErrorReasons[] = {{0x1, "memory is in use by hardware and can't be released"}};

// describeSystemEvent returns an empty text for this type, and handleSystemEvent then returns
// success without ending the process.
constexpr int ignoredEventType = 3;

// Null until setDeviceDebugValuePrinter stores a printer. The release store pairs with the acquire
// load in printDebugValues.
constinit std::atomic<DeviceDebugValuePrinter> debugValuePrinter{nullptr};

// snprintf returns the untruncated length, so the copy is clamped to the 255 characters the buffer
// holds; a 300-character result keeps its first 255. A negative return gives an empty string.
std::string format(const char* pattern, auto... values) {
  char text[256];
  int length = std::snprintf(text, sizeof(text), pattern, values...);
  return std::string(text, length < 0 ? 0 : std::min<std::size_t>(length, sizeof(text) - 1));
}

std::string addressLine(std::uint64_t address) {
  return format("Address: 0x%llx\n", static_cast<unsigned long long>(address));
}

/// The device whose HSA agent this is, or -1. The device list is complete
/// before the handler is registered and never changes, so it is read
/// without the context's lock: an event during the initialization must not
/// wait for it.
int ordinalOfAgent(hsa_agent_t agent) {
  // Compares raw agent handles; when no device matches, the caller prints "GPU: unknown".
  for (const auto& device : libraryContext()->devices)
    if (device->agent.handle == agent.handle) return static_cast<int>(device->ordinal);
  return -1;
}

void printDebugValues(int ordinal) {
  DeviceDebugValuePrinter printer = debugValuePrinter.load(std::memory_order_acquire);
  // Reading them may set the device up, which needs the initialization
  // done; a report during it leaves them out rather than wait.
  if (!printer || !libraryContext()->initialized.load(std::memory_order_acquire)) return;
  // An exception from the printer is reported and swallowed, so the report still reaches the
  // abort.
  try {
    printer(ordinal);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Could not read the device user debug values: %s\n", error.what());
  }
}

/// Keeps the process alive five seconds after its report, whatever signals
/// arrive meanwhile, then aborts. The profile's writer has them to write out
/// what it recorded.
[[noreturn]] void abortAfterDelay() {
  // The flush is posted before the wait, so the profile's job thread has the whole five seconds to
  // write.
  flushProfileBeforeAbnormalEnd();
  timespec left{5, 0};
  // nanosleep stores the unslept time back into `left`, so a signal-interrupted sleep resumes with
  // only what remains; any other error ends the wait early.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  std::abort();
}

[[noreturn]] void endProcessForDevice(int ordinal) {
  // A negative ordinal has no device to query, so the debug values are left out.
  if (ordinal < 0) {
    std::fputs("GPU: unknown\n", stderr);
  } else {
    std::fprintf(stderr, "GPU: %i\n", ordinal);
    printDebugValues(ordinal);
  }
  abortAfterDelay();
}

// Falls back to a fixed text when HSA cannot describe the status or gives a null or empty string,
// so %s always gets readable text.
const char* statusText(hsa_status_t status) {
  const char* text = nullptr;
  if (hsa_status_string(status, &text) != HSA_STATUS_SUCCESS || !text || !*text) return "Unknown HSA status";
  return text;
}

} // namespace

// Each matching entry clears its bit from `value`, so after the loop only unnamed bits remain.
// With the memory fault table, 0x5 gives two names and no unknown line; 0x104 gives "Reason
// unknown flags: 0x100" and then "Reason: write to read only".
std::string describeFlags(std::uint64_t value, std::span<const FlagName> table, const char* singular,
                          const char* plural) {
  std::vector<const char*> names;
  for (const FlagName& flag : table) {
    if (value & flag.bit) {
      names.push_back(flag.name);
      value &= ~flag.bit;
    }
  }
  std::string text;
  if (value) text += format("%s unknown flags: 0x%llx\n", singular, static_cast<unsigned long long>(value));
  // The one-line singular form is used for exactly one name. Zero names still take the plural
  // label, so a zero field prints "Reasons:" alone.
  if (names.size() == 1) return text + format("%s: %s\n", singular, names[0]);
  text += format("%s:\n", plural);
  for (const char* name : names) text += format("    %s\n", name);
  return text;
}

std::string describeSystemEvent(const hsa_amd_event_t& event) {
  int type = static_cast<int>(event.event_type);
  if (type == ignoredEventType) return {};
  std::string text = "GPU system event!\n";
  // Each known case adds its flag decoding; memory faults and memory errors also end with the
  // virtual address, hardware exceptions do not.
  switch (type) {
  case HSA_AMD_GPU_MEMORY_FAULT_EVENT:
    return text + "GPU memory fault!!!\n" +
           describeFlags(event.memory_fault.fault_reason_mask, memoryFaultReasons, "Reason", "Reasons") +
           addressLine(event.memory_fault.virtual_address);
  case HSA_AMD_GPU_HW_EXCEPTION_EVENT:
    return text + "GPU hardware exception!!!\n" +
           describeFlags(event.hw_exception.reset_type, resetTypes, "Reset type", "Reset types") +
           describeFlags(event.hw_exception.reset_cause, resetCauses, "Reset cause", "Reset causes");
  case HSA_AMD_GPU_MEMORY_ERROR_EVENT:
    return text + "GPU memory error!!!\n" +
           describeFlags(event.memory_error.error_reason_mask, memoryErrorReasons, "Reason", "Reasons") +
           addressLine(event.memory_error.virtual_address);
  default:
    return text + "An unknown HSA system event occurred!!!\n";
  }
}

// The kernel block comes from the descriptor's recorded register and segment usage. The packet
// block comes from the AQL packet alone, so it is printed even when the kernel is unknown.
std::string describeDispatch(const hsa_kernel_dispatch_packet_t& packet, const KernelDescriptorSymbol* kernel) {
  std::string text;
  if (kernel) {
    text += "Kernel:\n    Name: " + kernel->name + "\n";
    text += format("    SGPR count: %i\n    VGPR count: %i\n", static_cast<int>(kernel->usage.sgprCount),
                   static_cast<int>(kernel->usage.vgprCount));
    text += format("    Group segment size: %zu bytes\n    Private segment size: %zu bytes\n",
                   static_cast<std::size_t>(kernel->usage.groupSegmentSize),
                   static_cast<std::size_t>(kernel->usage.privateSegmentSize));
    text += format("    WGP mode: %s\n", kernel->usage.wgpMode ? "yes" : "no");
  }
  // The packet's dimension count sits in the low two bits of its setup field.
  text += format("AQL packet:\n    Dimensionality: %u\n", static_cast<unsigned>(packet.setup & 3));
  // The workgroup sizes are 16-bit fields, widened so that %u reads a full unsigned.
  text += format("    Block dimensions: {%u, %u, %u} threads\n", unsigned{packet.workgroup_size_x},
                 unsigned{packet.workgroup_size_y}, unsigned{packet.workgroup_size_z});
  text += format("    Grid dimensions: {%u, %u, %u} threads\n", packet.grid_size_x, packet.grid_size_y,
                 packet.grid_size_z);
  text += format("    Group segment size: %u bytes\n    Private segment size: %u bytes\n",
                 packet.group_segment_size, packet.private_segment_size);
  return text;
}

void setDeviceDebugValuePrinter(DeviceDebugValuePrinter printer) noexcept {
  debugValuePrinter.store(printer, std::memory_order_release);
}

// checkHsa raises the initialization error when registration fails, so the compute-queue reporter
// is set only after HSA accepts the handler.
void registerSystemEventHandler() {
  checkHsa(hsa_amd_register_system_event_handler(handleSystemEvent, nullptr), cudaErrorInitializationError,
           "Could not register system event handler");
  Graph::ComputeQueue::setErrorReporter(reportComputeQueueError);
}

hsa_status_t handleSystemEvent(const hsa_amd_event_t* event, void*) {
  std::string text = describeSystemEvent(*event);
  // Only the ignored type gives empty text; every other event is printed and never returns from
  // endProcessForDevice.
  if (text.empty()) return HSA_STATUS_SUCCESS;
  std::fputs(text.c_str(), stderr);
  int type = static_cast<int>(event->event_type);
  bool known = type == HSA_AMD_GPU_MEMORY_FAULT_EVENT || type == HSA_AMD_GPU_HW_EXCEPTION_EVENT ||
               type == HSA_AMD_GPU_MEMORY_ERROR_EVENT;
  // Every payload starts with the agent.
  endProcessForDevice(known ? ordinalOfAgent(event->memory_fault.agent) : -1);
}

void reportComputeQueueError(hsa_status_t status, hsa_queue_t* queue, Graph::ComputeQueue* computeQueue) {
  // Prints the reason, then the device line, then the packet block, then the debug values, before
  // the delayed abort.
  std::fprintf(stderr, "GPU compute queue exception!!!\nReason: %s\n", statusText(status));
  Device* device = computeQueue ? computeQueue->getDevice() : nullptr;
  int ordinal = device ? static_cast<int>(device->ordinal) : -1;
  if (ordinal < 0)
    std::fputs("GPU: unknown\n", stderr);
  else
    std::fprintf(stderr, "GPU: %i\n", ordinal);
  std::uint64_t readIndex = hsa_queue_load_read_index_scacquire(queue);
  const auto* packets = static_cast<const hsa_kernel_dispatch_packet_t*>(queue->base_address);
  // The read index grows without bound, so taking it modulo the queue size finds the packet's slot
  // in the ring at base_address.
  const hsa_kernel_dispatch_packet_t& packet = packets[readIndex % queue->size];
  // The low byte of the header is the packet type; for any other type, no packet block is printed.
  if ((packet.header & 0xff) == HSA_PACKET_TYPE_KERNEL_DISPATCH) {
    const KernelDescriptorSymbol* kernel = nullptr;
    // A kernel object the registry does not know leaves `kernel` null, so only the packet block is
    // printed.
    if (DeviceKernel* found = libraryContext()->kernelRegistry->findByKernelObject(packet.kernel_object))
      kernel = found->descriptor;
    std::fputs(describeDispatch(packet, kernel).c_str(), stderr);
  }
  if (ordinal >= 0) printDebugValues(ordinal);
  abortAfterDelay();
}

} // namespace quorvane
