// The reports of HSA system events and compute-queue errors: their texts
// from synthetic events and packets, and the whole report of an event the
// simulated HSA runtime delivers to a child process, which it ends.
#include "diag/system_events.h"

#include <csignal>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cuda.h>
#include <qvsim/control.h>
#include <qvsim/hsa_control.h>
#include <quorvane/library_context.h>

#include "code/code_object_registry.h"
#include "code/elf_image.h"
#include "code/elf_kinds.h"
#include "code/host_symbol_registry.h"
#include "code/linked_symbol.h"
#include "code/registered_symbols.h"
#include "context/device.h"
#include "foundation/isa_table.h"
#include "foundation/library_context_access.h"
#include "engine/compute_queue.h"
#include "subprocess.h"

namespace quorvane {
namespace {

// The agent handle defaults to 0; childEvent passes a real device agent or an arbitrary handle
// instead.
hsa_amd_event_t memoryFault(std::uint32_t reasons, std::uint64_t address, std::uint64_t agent = 0) {
  hsa_amd_event_t event{};
  event.event_type = HSA_AMD_GPU_MEMORY_FAULT_EVENT;
  event.memory_fault.agent.handle = agent;
  event.memory_fault.fault_reason_mask = reasons;
  event.memory_fault.virtual_address = address;
  return event;
}

TEST(SystemEventText, EachEventTypeReportsItsFlagsByName) {
  hsa_amd_event_t hardware{};
  hardware.event_type = HSA_AMD_GPU_HW_EXCEPTION_EVENT;
  hardware.hw_exception.reset_type = HSA_AMD_HW_EXCEPTION_RESET_TYPE_OTHER;
  hardware.hw_exception.reset_cause = HSA_AMD_HW_EXCEPTION_CAUSE_ECC;
  hsa_amd_event_t memoryError{};
  memoryError.event_type = HSA_AMD_GPU_MEMORY_ERROR_EVENT;
  memoryError.memory_error.error_reason_mask = 1;
  memoryError.memory_error.virtual_address = 0xabc000;
  hsa_amd_event_t ignored{};
  // Type 3 is one that describeSystemEvent returns empty text for; type 9 below gets the
  // unknown-event text.
  ignored.event_type = static_cast<hsa_amd_event_type_t>(3);
  hsa_amd_event_t unknown{};
  unknown.event_type = static_cast<hsa_amd_event_type_t>(9);

  struct Case {
    const char* name;
    hsa_amd_event_t event;
    const char* text;
  };
  // A single named reason prints "Reason:", and more than one prints a "Reasons:" list. Bits
  // without a name go on their own line first, so 0x100 yields that line and an empty list.
  // 0x80000000|0x10|0x200 names two reasons and reports 0x200 as unknown.
  const Case cases[] = {
      {"one reason", memoryFault(0x1, 0x1000),
       "GPU system event!\nGPU memory fault!!!\nReason: page not present\nAddress: 0x1000\n"},
      {"two reasons", memoryFault(0x3, 0x7f0000001000),
       "GPU system event!\nGPU memory fault!!!\nReasons:\n    page not present\n    write to read only\n"
       "Address: 0x7f0000001000\n"},
      // The unknown bits end their own line, before the label.
      {"unknown reason", memoryFault(0x100, 0),
       "GPU system event!\nGPU memory fault!!!\nReason unknown flags: 0x100\nReasons:\nAddress: 0x0\n"},
      {"hang and a known bit", memoryFault(0x80000000u | 0x10 | 0x200, 8),
       "GPU system event!\nGPU memory fault!!!\nReason unknown flags: 0x200\nReasons:\n    DRAM ECC failure\n"
       "    GPU reset after hang\nAddress: 0x8\n"},
      {"hardware exception", hardware,
       "GPU system event!\nGPU hardware exception!!!\nReset type: other\nReset cause: ECC\n"},
      {"memory error", memoryError,
       "GPU system event!\nGPU memory error!!!\nReason: memory is in use by hardware and can't be released\n"
       "Address: 0xabc000\n"},
      {"ignored", ignored, ""},
      {"unknown type", unknown, "GPU system event!\nAn unknown HSA system event occurred!!!\n"},
  };
  // The case name is streamed so a failure shows which event broke.
  for (const Case& c : cases) EXPECT_EQ(describeSystemEvent(c.event), c.text) << c.name;
}

TEST(SystemEventText, IgnoredEventsReturnToHsa) {
  hsa_amd_event_t ignored{};
  ignored.event_type = static_cast<hsa_amd_event_type_t>(3);
  ::testing::internal::CaptureStderr();
  // An ignored event returns success to the runtime and writes nothing to stderr, even with null
  // user data.
  EXPECT_EQ(handleSystemEvent(&ignored, nullptr), HSA_STATUS_SUCCESS);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(QueueErrorText, KernelBlockOnlyForAKnownKernel) {
  hsa_kernel_dispatch_packet_t packet{};
  packet.header = HSA_PACKET_TYPE_KERNEL_DISPATCH;
  // setup carries the dimension count printed as Dimensionality.
  packet.setup = 2;
  packet.workgroup_size_x = 64;
  packet.workgroup_size_y = 2;
  packet.workgroup_size_z = 1;
  packet.grid_size_x = 4096;
  packet.grid_size_y = 4;
  packet.grid_size_z = 1;
  packet.group_segment_size = 512;
  packet.private_segment_size = 16;
  KernelDescriptorSymbol kernel{};
  kernel.name = "scale.kd";
  // With a descriptor, the kernel block's group segment size is its 256, not the packet's 512, and
  // the packet block still follows unchanged.
  kernel.usage = KernelResourceUsage{16, 256, 24, 40, false};
  const std::string packetBlock =
      "AQL packet:\n    Dimensionality: 2\n    Block dimensions: {64, 2, 1} threads\n"
      "    Grid dimensions: {4096, 4, 1} threads\n    Group segment size: 512 bytes\n"
      "    Private segment size: 16 bytes\n";
  EXPECT_EQ(describeDispatch(packet, nullptr), packetBlock);
  EXPECT_EQ(describeDispatch(packet, &kernel),
            "Kernel:\n    Name: scale.kd\n    SGPR count: 24\n    VGPR count: 40\n"
            "    Group segment size: 256 bytes\n    Private segment size: 16 bytes\n    WGP mode: no\n" +
                packetBlock);
}

// Set only in children started by startChildReport or runSelf, so the parent's run skips the
// child's work.
const char* reportChildRole() { return std::getenv("QUORVANE_DIAG_TEST_CHILD"); }

/// The whole reports, from events the simulated HSA runtime delivers and
/// queue errors it raises in a child process, which they end.
struct ChildReportCase {
  // Selects the event or queue error the child raises, in childEvent or raiseQueueError.
  const char* role;
  // Checked as a substring of the child's output, so the text around the report is free.
  const char* expected;
};

/// A child reporting as `role`. Each child lives five seconds after its
/// report, so the children of a test run side by side.
std::future<testing::ChildResult> startChildReport(const char* role) {
  // std::launch::async starts each child at once on its own thread. The topology gives two gfx90a
  // devices, so device 1 exists for the device-1 cases.
  return std::async(std::launch::async, [role] {
    return testing::runSelf("ReportChild.*",
                            {{"QUORVANE_DIAG_TEST_CHILD", role}, {"QVSIM_TOPOLOGY", "gpu name=gfx90a count=2"}});
  });
}

// All children are started before any is awaited, then collected in case order, so their waits
// overlap.
void expectChildReports(const std::vector<ChildReportCase>& cases) {
  std::vector<std::future<testing::ChildResult>> children;
  for (const ChildReportCase& c : cases) children.push_back(startChildReport(c.role));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].role);
    testing::ChildResult result = children[i].get();
    // A child that exits normally never reached the report's abort; its output is printed to show
    // why.
    EXPECT_FALSE(result.exited) << result.output;
    EXPECT_EQ(result.signal, SIGABRT);
    EXPECT_THAT(result.output, ::testing::HasSubstr(cases[i].expected));
  }
}

// The 0x5151 agent matches no device and prints "GPU: unknown". A reset cause of hang|ECC gives a
// plural list. The error mask 0x7 splits into one named bit and unknown flags 0x6.
TEST(SystemEventReport, EachEventNamesItsDeviceAndEndsTheProcess) {
  expectChildReports({
      {"fault on device 1",
       "GPU system event!\nGPU memory fault!!!\nReasons:\n    page not present\n    write to read only\n"
       "Address: 0x1000\nGPU: 1\nNo non-zero device user debug values\n"},
      {"fault on another agent",
       "GPU system event!\nGPU memory fault!!!\nReason: page not present\nAddress: 0x2000\nGPU: unknown\n"},
      {"hardware exception on device 0",
       "GPU system event!\nGPU hardware exception!!!\nReset type: other\nReset causes:\n    hang\n    ECC\n"
       "GPU: 0\nNo non-zero device user debug values\n"},
      {"memory error on device 1",
       "GPU system event!\nGPU memory error!!!\nReason unknown flags: 0x6\n"
       "Reason: memory is in use by hardware and can't be released\nAddress: 0xdead000\nGPU: 1\n"},
      {"unknown event type", "GPU system event!\nAn unknown HSA system event occurred!!!\nGPU: unknown\n"},
  });
}

// The ignored child must pass its test and print no report at all.
TEST(SystemEventReport, AnIgnoredEventLeavesTheProgramRunning) {
  auto result = testing::runSelf("ReportChild.*", {{"QUORVANE_DIAG_TEST_CHILD", "ignored"}});
  testing::expectChildPassed(result);
  EXPECT_THAT(result.output, ::testing::Not(::testing::HasSubstr("GPU system event")));
}

// Shared by the three queue-error children, all raised on device 0 with an aperture violation.
constexpr const char* apertureReason =
    "GPU compute queue exception!!!\n"
    "Reason: HSA_STATUS_ERROR_MEMORY_APERTURE_VIOLATION: A packet accessed memory outside its apertures.\n"
    "GPU: 0\n";
// Mirrors the fields raiseQueueError writes: setup 3, block 8x4x2, grid 64x8x2, 128 and 32 bytes.
constexpr const char* packetBlock =
    "AQL packet:\n    Dimensionality: 3\n    Block dimensions: {8, 4, 2} threads\n"
    "    Grid dimensions: {64, 8, 2} threads\n    Group segment size: 128 bytes\n"
    "    Private segment size: 32 bytes\n";

TEST(QueueErrorReport, TheFailedPacketIsDescribedFromTheQueue) {
  std::string debugValues = "No non-zero device user debug values\n";
  // With kernel object 0x1234 only the packet block is expected; a barrier packet gets neither a
  // kernel nor a packet block.
  std::string unknownKernel = apertureReason + std::string(packetBlock) + debugValues;
  std::string barrier = apertureReason + debugValues;
  // Started before the other two so all three children run at once; it is collected after them.
  std::future<testing::ChildResult> knownKernel = startChildReport("queue error in a known kernel");
  expectChildReports({{"queue error in an unknown kernel", unknownKernel.c_str()},
                      {"queue error on a barrier", barrier.c_str()}});

  // The kernel block's values are the descriptor's; the child names the
  // kernel before the error.
  testing::ChildResult result = knownKernel.get();
  EXPECT_EQ(result.signal, SIGABRT) << result.output;
  constexpr std::string_view marker = "failing kernel: ";
  // The child prints the chosen kernel's name after this marker, since the parent cannot know
  // which runtime kernel was found.
  std::size_t nameAt = result.output.find(marker);
  ASSERT_NE(nameAt, std::string::npos) << result.output;
  nameAt += marker.size();
  // Takes the text from just after the marker up to the end of that line.
  std::string name = result.output.substr(nameAt, result.output.find('\n', nameAt) - nameAt);
  // The descriptor's register counts are not fixed here, so only the text up to "SGPR count" and
  // from "WGP mode" on is matched.
  EXPECT_THAT(result.output, ::testing::HasSubstr(apertureReason + std::string("Kernel:\n    Name: ") + name +
                                                  "\n    SGPR count: "));
  EXPECT_THAT(result.output, ::testing::HasSubstr("    WGP mode: no\n" + std::string(packetBlock) + debugValues));
}

hsa_amd_event_t childEvent(const std::string& role) {
  hsa_amd_event_t event{};
  // Reads device agents from the library context, so it needs the devices that cuDeviceGetCount
  // set up in the child.
  auto agentOf = [](int ordinal) { return libraryContext()->getDevice(ordinal)->agent; };
  if (role == "fault on device 1") return memoryFault(0x3, 0x1000, agentOf(1).handle);
  if (role == "fault on another agent") return memoryFault(0x1, 0x2000, 0x5151);
  if (role == "hardware exception on device 0") {
    event.event_type = HSA_AMD_GPU_HW_EXCEPTION_EVENT;
    event.hw_exception.agent = agentOf(0);
    event.hw_exception.reset_type = HSA_AMD_HW_EXCEPTION_RESET_TYPE_OTHER;
    // Two causes are set at once to make the report print its plural list.
    event.hw_exception.reset_cause =
        static_cast<hsa_amd_hw_exception_reset_cause_t>(HSA_AMD_HW_EXCEPTION_CAUSE_GPU_HANG | HSA_AMD_HW_EXCEPTION_CAUSE_ECC);
  } else if (role == "memory error on device 1") {
    event.event_type = HSA_AMD_GPU_MEMORY_ERROR_EVENT;
    event.memory_error.agent = agentOf(1);
    // Bit 0 is a named reason; 0x6 is reported as unknown flags.
    event.memory_error.error_reason_mask = 0x7;
    event.memory_error.virtual_address = 0xdead000;
  } else if (role == "unknown event type") {
    event.event_type = static_cast<hsa_amd_event_type_t>(9);
  } else {
    // Any other role, "ignored" among them, gets the type 3 that handleSystemEvent returns from.
    event.event_type = static_cast<hsa_amd_event_type_t>(3);
  }
  return event;
}

/// The descriptor address of a kernel of the runtime's own device library,
/// resolved on device 0; its name goes to the output for the parent.
std::uint64_t runtimeKernelObject() {
  LibraryContext& context = *libraryContext();
  // Each image is parsed before its machine id and symbols are read; images for another ISA than
  // device 0's are skipped.
  for (const auto& image : context.runtimeCodeObjects->images()) {
    image->parse();
    if (image->machineId() != context.getDevice(0)->isa->elfMachine) continue;
    for (const auto& [symbolName, symbol] : image->symbols()) {
      if (symbol.kind != ElfSymbolKind::KernelDescriptor) continue;
      // Drops the last three characters, the descriptor suffix, to get the kernel name the
      // registry is keyed by.
      std::string name = symbolName.substr(0, symbolName.size() - 3);
      // Registering the kernel and asking for device 0's copy resolves the descriptor whose
      // address the packet needs.
      RegisteredKernel* kernel =
          context.kernelRegistry->getOrCreate(name, image->scope(), context.applicationCodeObjects.get(), nullptr);
      DeviceKernel* onDevice = kernel->getDeviceKernel(0);
      // Printed to stderr, which reaches the parent in the child's output.
      std::fprintf(stderr, "failing kernel: %s\n", onDevice->descriptor->name.c_str());
      return onDevice->descriptor->address;
    }
  }
  // No kernel of device 0's ISA was found; 0 makes the later report lack a kernel block.
  ADD_FAILURE() << "no runtime kernel for device 0";
  return 0;
}

/// Puts a packet in the first slot of a stopped compute queue of device 0,
/// then has the simulated packet processor fail the queue.
void raiseQueueError(const std::string& role) {
  Device& device = *libraryContext()->getDevice(0);
  Graph::QueueTarget target;
  target.device = &device;
  target.agent = device.agent;
  // Never destroyed: the report ends the process.
  auto* queue = new Graph::ComputeQueue(target);
  hsa_queue_t* hsaQueue = queue->getHsaQueue();
  // The queue is paused before the slot is written, so the packet processor does not take a
  // half-filled packet.
  qvsimPauseQueue(hsaQueue->base_address);
  auto* packet = static_cast<hsa_kernel_dispatch_packet_t*>(hsaQueue->base_address);
  packet->setup = 3;
  packet->workgroup_size_x = 8;
  packet->workgroup_size_y = 4;
  packet->workgroup_size_z = 2;
  packet->grid_size_x = 64;
  packet->grid_size_y = 8;
  packet->grid_size_z = 2;
  packet->group_segment_size = 128;
  packet->private_segment_size = 32;
  // Either a real descriptor address or 0x1234, which the expected text treats as an unknown
  // kernel.
  packet->kernel_object = role == "queue error in a known kernel" ? runtimeKernelObject() : 0x1234;
  std::uint16_t type = role == "queue error on a barrier" ? HSA_PACKET_TYPE_BARRIER_AND : HSA_PACKET_TYPE_KERNEL_DISPATCH;
  // The header is stored last with release order, so the fields above are visible before the slot
  // reads as a valid packet.
  __atomic_store_n(&packet->header, type, __ATOMIC_RELEASE);
  // The simulated runtime raises the error on the queue; its report is expected to abort the
  // child.
  ASSERT_EQ(qvsimRaiseQueueError(hsaQueue, HSA_STATUS_ERROR_MEMORY_APERTURE_VIOLATION), HSA_STATUS_SUCCESS);
}

QUORVANE_CHILD_TEST(ReportChild, Run) {
  const char* role = reportChildRole();
  ASSERT_NE(role, nullptr) << "the parent names the child's role";
  int count = 0;
  // Brings up the library and its devices before any agent is looked up or an event is injected.
  ASSERT_EQ(cuDeviceGetCount(&count), CUDA_SUCCESS);
  std::string name = role;
  if (name.starts_with("queue error")) {
    raiseQueueError(name);
  } else {
    hsa_amd_event_t event = childEvent(name);
    qvsimInjectSystemEvent(&event);
  }
  // Only the ignored role may return and let the child pass.
  if (name == "ignored") return;
  // The report runs on a thread of the HSA runtime and ends the process.
  std::this_thread::sleep_for(std::chrono::seconds(30));
  // Reached only if no report ended the process during the sleep.
  ADD_FAILURE() << "still running";
}

} // namespace
} // namespace quorvane
