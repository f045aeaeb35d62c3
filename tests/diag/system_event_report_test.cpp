// The reports of HSA system events and compute-queue errors: their texts
// from synthetic events and packets, and the whole report of an event the
// simulated HSA runtime delivers to a child process, which it ends.
#include "diag/system_events.h"

#include <csignal>
#include <cstdlib>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cuda.h>
#include <qvsim/hsa_control.h>

#include "code/linked_symbol.h"
#include "core/device.h"
#include "core/foundation/library_context_access.h"
#include "subprocess.h"

namespace quorvane {
namespace {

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
  ignored.event_type = static_cast<hsa_amd_event_type_t>(3);
  hsa_amd_event_t unknown{};
  unknown.event_type = static_cast<hsa_amd_event_type_t>(9);

  struct Case {
    const char* name;
    hsa_amd_event_t event;
    const char* text;
  };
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
  for (const Case& c : cases) EXPECT_EQ(describeSystemEvent(c.event), c.text) << c.name;
}

TEST(SystemEventText, IgnoredEventsReturnToHsa) {
  hsa_amd_event_t ignored{};
  ignored.event_type = static_cast<hsa_amd_event_type_t>(3);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(handleSystemEvent(&ignored, nullptr), HSA_STATUS_SUCCESS);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(QueueErrorText, KernelBlockOnlyForAKnownKernel) {
  hsa_kernel_dispatch_packet_t packet{};
  packet.header = HSA_PACKET_TYPE_KERNEL_DISPATCH;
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

const char* childRole() { return std::getenv("QUORVANE_DIAG_TEST_CHILD"); }

/// The whole report of an event HSA delivers: it names the device and ends
/// the process.
TEST(SystemEventReport, AMemoryFaultOnADeviceEndsTheProcess) {
  struct Case {
    const char* role;
    const char* expected;
  };
  const Case cases[] = {
      {"fault on device 1",
       "GPU system event!\nGPU memory fault!!!\nReasons:\n    page not present\n    write to read only\n"
       "Address: 0x1000\nGPU: 1\n"},
      {"fault on another agent",
       "GPU system event!\nGPU memory fault!!!\nReason: page not present\nAddress: 0x2000\nGPU: unknown\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role);
    auto result = testing::runSelf("SystemEventChild.*", {{"QUORVANE_DIAG_TEST_CHILD", c.role},
                                                          {"QVSIM_TOPOLOGY", "gpu name=gfx90a count=2"}});
    EXPECT_FALSE(result.exited);
    EXPECT_EQ(result.signal, SIGABRT);
    EXPECT_THAT(result.output, ::testing::HasSubstr(c.expected));
  }
}

TEST(SystemEventReport, AnIgnoredEventLeavesTheProgramRunning) {
  auto result = testing::runSelf("SystemEventChild.*", {{"QUORVANE_DIAG_TEST_CHILD", "ignored"}});
  EXPECT_TRUE(result.exited && result.exitCode == 0) << result.output;
  EXPECT_THAT(result.output, ::testing::Not(::testing::HasSubstr("GPU system event")));
}

TEST(SystemEventChild, Run) {
  const char* role = childRole();
  if (!role) GTEST_SKIP() << "run by the SystemEventReport tests";
  int count = 0;
  ASSERT_EQ(cuDeviceGetCount(&count), CUDA_SUCCESS);
  std::string name = role;
  hsa_amd_event_t event{};
  if (name == "fault on device 1") {
    event = memoryFault(0x3, 0x1000, libraryContext()->getDevice(1)->agent.handle);
  } else if (name == "fault on another agent") {
    event = memoryFault(0x1, 0x2000, 0x5151);
  } else {
    event.event_type = static_cast<hsa_amd_event_type_t>(3);
  }
  qvsimInjectSystemEvent(&event);
}

} // namespace
} // namespace quorvane
