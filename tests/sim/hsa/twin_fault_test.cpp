// Twins that fault or trap on the simulated GPU: the dispatch ends as the
// GPU's own fault (a memory-fault system event, the installed trap
// handler's buffer, or HSA's queue error), on whichever compute thread the
// faulting group ran, and never as a host crash. A twin that throws ends
// its dispatch with HSA's queue error. Resident groups all run at once, and
// one that faults releases those waiting for it.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <future>
#include <mutex>
#include <stdexcept>

#include "hsa_runtime_fixture.h"
#include "hsakmt/debug.h"
#include "qvsim/control.h"
#include "qvsim/kernel_twin.h"

namespace qvsim::test {
namespace {

constexpr uint64_t groupCount = 64;

/// What a twin does in the group `faultingGroup` of `groupCount`; the others
/// count.
/// Resident groups first wait until all of them arrived (more groups than
/// compute threads, so only resident groups can all arrive) or the run
/// was stopped.
struct TwinPlan {
  enum class Action { read, write, trap, fail };
  TwinPlan(Action planned, uint64_t group, void* at, bool asResident = false)
      : action(planned), faultingGroup(group), address(at), resident(asResident) {}
  Action action;
  uint64_t faultingGroup;
  void* address;
  bool resident;
  std::atomic<uint64_t> groupsRun{0};
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t arrived = 0;
  bool stopped = false;
};

void runPlannedGroup(uint64_t group, void* data) {
  auto& plan = *static_cast<TwinPlan*>(data);
  if (group == plan.faultingGroup) {
    switch (plan.action) {
      case TwinPlan::Action::read: (void)*static_cast<volatile int*>(plan.address); break;
      case TwinPlan::Action::write: *static_cast<volatile char*>(plan.address) = 1; break;
      case TwinPlan::Action::trap: qvsimTwinTrap(2, 1u << 5); break;
      case TwinPlan::Action::fail: throw std::runtime_error("planned failure");
    }
  }
  if (plan.resident) {
    std::unique_lock lock(plan.mutex);
    ++plan.arrived;
    plan.changed.notify_all();
    plan.changed.wait(lock, [&] { return plan.arrived == groupCount || plan.stopped; });
    if (plan.stopped) return;
  }
  plan.groupsRun.fetch_add(1);
}

void plannedTwin(const void* kernarg, const hsa_kernel_dispatch_packet_t*, void*) {
  auto* plan = *static_cast<TwinPlan* const*>(kernarg);
  if (!plan->resident) {
    qvsimRunWorkGroupsSpread(groupCount, runPlannedGroup, plan);
    return;
  }
  qvsimRunWorkGroupsResident(groupCount, runPlannedGroup, [](void* data) {
    auto& plan = *static_cast<TwinPlan*>(data);
    std::lock_guard lock(plan.mutex);
    plan.stopped = true;
    plan.changed.notify_all();
  }, plan);
}

struct Outcome {
  std::promise<hsa_status_t> queueError;
  std::future<hsa_status_t> queueErrorResult = queueError.get_future();
};

void recordTwinQueueError(hsa_status_t status, hsa_queue_t*, void* data) {
  static_cast<Outcome*>(data)->queueError.set_value(status);
}

/// System events of the test, in arrival order (a handler stays registered
/// until the runtime shuts down).
std::vector<hsa_amd_event_t> faultEvents;

hsa_status_t recordFaultEvent(const hsa_amd_event_t* event, void*) {
  faultEvents.push_back(*event);
  return HSA_STATUS_SUCCESS;
}

class TwinFaultTest : public HsaRuntimeTest {
 protected:
  /// Dispatches the plan on the first GPU; the dispatch's completion value.
  hsa_signal_value_t dispatch(TwinPlan& plan, Outcome& outcome) {
    hsa_queue_t* queue = nullptr;
    EXPECT_EQ(hsa_queue_create(gpus_[0], 64, HSA_QUEUE_TYPE_SINGLE, recordTwinQueueError, &outcome, UINT32_MAX,
                               UINT32_MAX, &queue),
              HSA_STATUS_SUCCESS);
    FakeKernel kernel(31);
    qvsimRegisterKernelTwinForObject(kernel.object(), plannedTwin, nullptr);
    hsa_signal_t done = makeSignal(1);
    TwinPlan* argument = &plan;
    auto packet = dispatchPacket(kernel.object(), &argument, 64, 1, 1, 1, 1, 1, done);
    QueueProducer(queue).submit(&packet);
    // Either the dispatch completes or its queue reports an error.
    while (hsa_signal_load_scacquire(done) != 0 &&
           outcome.queueErrorResult.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    }
    const hsa_signal_value_t value = hsa_signal_load_scacquire(done);
    qvsimUnregisterKernelTwinForObject(kernel.object());
    EXPECT_EQ(hsa_queue_destroy(queue), HSA_STATUS_SUCCESS);
    hsa_signal_destroy(done);
    return value;
  }
};

TEST_F(TwinFaultTest, InvalidAccessesBecomeMemoryFaultEventsAndStopTheQueue) {
  void* readOnly = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(readOnly, MAP_FAILED);
  struct Row {
    const char* name;
    TwinPlan::Action action;
    void* address;
    uint32_t reasons;
  };
  const Row rows[] = {
      {"read of an unmapped page", TwinPlan::Action::read, reinterpret_cast<void*>(0x1000),
       HSA_AMD_MEMORY_FAULT_PAGE_NOT_PRESENT},
      {"write to a read-only page", TwinPlan::Action::write, readOnly, HSA_AMD_MEMORY_FAULT_READ_ONLY},
  };
  ASSERT_EQ(hsa_amd_register_system_event_handler(recordFaultEvent, nullptr), HSA_STATUS_SUCCESS);
  // Twice over: the compute threads outlive a dispatch, and a thread that
  // took a fault must catch the next one too.
  for (int round = 0; round < 2; ++round) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      faultEvents.clear();
      Outcome outcome;
      TwinPlan plan{row.action, 40, row.address};
      EXPECT_EQ(dispatch(plan, outcome), 1);
      EXPECT_EQ(outcome.queueErrorResult.get(), HSA_STATUS_ERROR_MEMORY_APERTURE_VIOLATION);
      ASSERT_EQ(faultEvents.size(), 1u);
      EXPECT_EQ(faultEvents[0].event_type, HSA_AMD_GPU_MEMORY_FAULT_EVENT);
      EXPECT_EQ(faultEvents[0].memory_fault.agent.handle, gpus_[0].handle);
      EXPECT_EQ(faultEvents[0].memory_fault.virtual_address, reinterpret_cast<uint64_t>(row.address));
      EXPECT_EQ(faultEvents[0].memory_fault.fault_reason_mask, row.reasons);
      EXPECT_LT(plan.groupsRun.load(), 64u);
    }
  }
  munmap(readOnly, 4096);
}

TEST_F(TwinFaultTest, ATrapWithOnlyHsasHandlerIsAQueueError) {
  Outcome outcome;
  TwinPlan plan{TwinPlan::Action::trap, 10, nullptr};
  EXPECT_EQ(dispatch(plan, outcome), 1);
  EXPECT_EQ(outcome.queueErrorResult.get(), HSA_STATUS_ERROR_EXCEPTION);
}

TEST_F(TwinFaultTest, ATrapFillsTheBufferOfTheHandlerInstalledInFrontAndEndsTheDispatch) {
  alignas(8) static unsigned char report[66136];
  std::memset(report, 0, sizeof report);
  // The handler's words 1 and 3 hold its trap buffer's address.
  uint32_t code[16] = {0xBF800000u};
  const auto address = reinterpret_cast<uint64_t>(report);
  code[1] = static_cast<uint32_t>(address);
  code[3] = static_cast<uint32_t>(address >> 32);
  const uint32_t node = qvsimGpu(0)->node;
  void *ownCode = nullptr, *ownBuffer = nullptr;
  uint64_t ownCodeSize = 0, ownBufferSize = 0;
  ASSERT_EQ(qvsimTrapHandler(node, &ownCode, &ownCodeSize, &ownBuffer, &ownBufferSize), 1);
  ASSERT_EQ(hsaKmtSetTrapHandler(node, code, sizeof code, ownBuffer, ownBufferSize), HSAKMT_STATUS_SUCCESS);
  // The host side: takes the report as the runtime's polling thread does.
  std::atomic<bool> taken{false};
  std::thread host([&] {
    std::atomic_ref<uint32_t> status(*reinterpret_cast<uint32_t*>(report));
    for (int i = 0; i < 3000 && status.load() != 2; ++i) usleep(10000);
    taken = status.exchange(0) == 2;
  });
  Outcome outcome;
  TwinPlan plan{TwinPlan::Action::trap, 10, nullptr};
  EXPECT_EQ(dispatch(plan, outcome), 0);
  host.join();
  EXPECT_TRUE(taken);
  uint64_t exec = 0;
  uint32_t ttmp1 = 0;
  std::memcpy(&exec, report + 16, 8);
  std::memcpy(&ttmp1, report + 28, 4);
  EXPECT_EQ(exec, 1u << 5);
  EXPECT_EQ((ttmp1 >> 16) & 0xFF, 2u);
  EXPECT_LT(plan.groupsRun.load(), 64u);
  EXPECT_EQ(hsaKmtSetTrapHandler(node, ownCode, ownCodeSize, ownBuffer, ownBufferSize), HSAKMT_STATUS_SUCCESS);
}

TEST_F(TwinFaultTest, AThrowingGroupEndsTheDispatchWithAQueueError) {
  Outcome outcome;
  TwinPlan plan{TwinPlan::Action::fail, 0, nullptr};
  EXPECT_EQ(dispatch(plan, outcome), 1);
  EXPECT_EQ(outcome.queueErrorResult.get(), HSA_STATUS_ERROR_EXCEPTION);
  EXPECT_LT(plan.groupsRun.load(), groupCount);
}

TEST_F(TwinFaultTest, ResidentGroupsAllRunAtOnce) {
  Outcome outcome;
  TwinPlan plan{TwinPlan::Action::read, groupCount, nullptr, true};  // faults nowhere
  EXPECT_EQ(dispatch(plan, outcome), 0);
  EXPECT_EQ(plan.groupsRun.load(), groupCount);
}

TEST_F(TwinFaultTest, AResidentGroupThatFaultsOrThrowsReleasesTheOthers) {
  struct Row {
    const char* name;
    TwinPlan::Action action;
    hsa_status_t queueError;
  };
  const Row rows[] = {{"an invalid access", TwinPlan::Action::read, HSA_STATUS_ERROR_MEMORY_APERTURE_VIOLATION},
                      {"an exception", TwinPlan::Action::fail, HSA_STATUS_ERROR_EXCEPTION}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Outcome outcome;
    TwinPlan plan{row.action, 17, reinterpret_cast<void*>(0x1000), true};
    EXPECT_EQ(dispatch(plan, outcome), 1);
    EXPECT_EQ(outcome.queueErrorResult.get(), row.queueError);
    EXPECT_EQ(plan.groupsRun.load(), 0u);
  }
}

TEST_F(TwinFaultTest, AHostFaultOutsideTwinsStaysTheHostsCrash) {
  Outcome outcome;
  TwinPlan plan{TwinPlan::Action::read, groupCount, nullptr};  // installs the fault handler, faults nowhere
  EXPECT_EQ(dispatch(plan, outcome), 0);
  EXPECT_EXIT((void)*static_cast<volatile int*>(reinterpret_cast<void*>(0x1000)), testing::KilledBySignal(SIGSEGV),
              "");
}

}  // namespace
}  // namespace qvsim::test
