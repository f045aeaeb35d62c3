// System events of the simulated HSA runtime, injected through the test control.
#include <thread>

#include "hsa_runtime_fixture.h"
#include "qvsim/hsa_control.h"

namespace qvsim::test {
namespace {

// Holds each delivered event and the id of the thread that delivered it, in the order of arrival.
struct Received {
  std::vector<hsa_amd_event_t> events;
  std::vector<std::thread::id> threads;
};

// Copies the event, since it is checked after the handler returns, and always returns success.
hsa_status_t recordEvent(const hsa_amd_event_t* event, void* data) {
  auto* received = static_cast<Received*>(data);
  received->events.push_back(*event);
  received->threads.push_back(std::this_thread::get_id());
  return HSA_STATUS_SUCCESS;
}

using SystemEventTest = HsaRuntimeTest;

// Three events of different types, each with its own agent, address and reason. The counts are
// checked right after the injections, so each event must have been delivered before its injection
// returned.
TEST_F(SystemEventTest, InjectedEventsReachTheHandlerWithTheirPayload) {
  Received received;
  ASSERT_EQ(hsa_amd_register_system_event_handler(recordEvent, &received), HSA_STATUS_SUCCESS);
  hsa_amd_event_t events[3] = {};
  events[0].event_type = HSA_AMD_GPU_MEMORY_FAULT_EVENT;
  events[0].memory_fault = {gpus_[0], 0x1234000, HSA_AMD_MEMORY_FAULT_PAGE_NOT_PRESENT | HSA_AMD_MEMORY_FAULT_READ_ONLY};
  events[1].event_type = HSA_AMD_GPU_HW_EXCEPTION_EVENT;
  events[1].hw_exception = {gpus_[1], HSA_AMD_HW_EXCEPTION_RESET_TYPE_OTHER, HSA_AMD_HW_EXCEPTION_CAUSE_ECC};
  events[2].event_type = HSA_AMD_GPU_MEMORY_ERROR_EVENT;
  events[2].memory_error = {gpus_[0], 0xdead000, HSA_AMD_MEMORY_ERROR_MEMORY_IN_USE};
  for (const hsa_amd_event_t& event : events) EXPECT_EQ(qvsimInjectSystemEvent(&event), HSA_STATUS_SUCCESS);

  ASSERT_EQ(received.events.size(), 3u);
  EXPECT_EQ(received.events[0].memory_fault.agent.handle, gpus_[0].handle);
  EXPECT_EQ(received.events[0].memory_fault.virtual_address, 0x1234000u);
  // The two fault-reason flags are set together, and their OR is expected to be 3.
  EXPECT_EQ(received.events[0].memory_fault.fault_reason_mask, 3u);
  EXPECT_EQ(received.events[1].event_type, HSA_AMD_GPU_HW_EXCEPTION_EVENT);
  EXPECT_EQ(received.events[1].hw_exception.agent.handle, gpus_[1].handle);
  EXPECT_EQ(received.events[1].hw_exception.reset_cause, HSA_AMD_HW_EXCEPTION_CAUSE_ECC);
  EXPECT_EQ(received.events[2].memory_error.virtual_address, 0xdead000u);
  EXPECT_EQ(received.events[2].memory_error.error_reason_mask, 1u);
  // Every delivery ran on a thread other than the test's.
  for (std::thread::id thread : received.threads) EXPECT_NE(thread, std::this_thread::get_id());
}

TEST_F(SystemEventTest, RegistrationNeedsAHandler) {
  // A null handler is rejected. After that, one injected failure makes a registration with a valid
  // handler return HSA_STATUS_ERROR.
  EXPECT_EQ(hsa_amd_register_system_event_handler(nullptr, nullptr), HSA_STATUS_ERROR_INVALID_ARGUMENT);
  qvsimInjectFailure("hsa_amd_register_system_event_handler", 1, HSA_STATUS_ERROR);
  EXPECT_EQ(hsa_amd_register_system_event_handler(recordEvent, nullptr), HSA_STATUS_ERROR);
}

}  // namespace
}  // namespace qvsim::test
