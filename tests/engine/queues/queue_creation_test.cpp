// Creating hardware queues: the per-device settings that size them, and the
// errors of a failed creation (with nothing left behind).
#include <cstdlib>
#include <string>

#include <veldo/exception.h>

#include "engine/compute_queue.h"
#include "engine/dma_queue.h"
#include "engine/queue_settings.h"
#include "simulated_queues.h"

namespace quorvane::Graph::test {
namespace {

// One row of the settings table: the GPU generation, the four variable values to apply before
// reading, and the settings readQueueSettings must return for them.
struct SettingsCase {
  const char* name;
  IsaGeneration isa;
  const char* computeCount;  // null: unset
  const char* sdmaCount;
  const char* forceSystemScope;
  const char* mostlyDisable;
  QueueSettings expected;
};

// Sets the variable for one scope, or removes it when the value is null; the destructor always
// unsets it, so no row's value reaches the next one.
class ScopedVariable {
public:
  ScopedVariable(const char* name, const char* value) : name(name) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedVariable() { unsetenv(name); }

private:
  const char* name;
};

// The first four rows show the per-generation defaults with every variable unset. The last row
// keeps the gfx1201 ISA but sets all four variables, and gets {7, 0, false, true} instead of the
// default {3, 1, true, false}, so each variable wins over the default, including switching system
// scope off.
TEST(QueueSettings, DefaultsByGenerationAndOverrides) {
  const SettingsCase cases[] = {
      {"gfx90a defaults", {9, 0, 10}, nullptr, nullptr, nullptr, nullptr, {1, 1, false, false}},
      {"gfx900 mostly avoids SDMA", {9, 0, 0}, nullptr, nullptr, nullptr, nullptr, {1, 1, false, true}},
      {"gfx1100 has three compute queues", {11, 0, 0}, nullptr, nullptr, nullptr, nullptr, {3, 1, false, false}},
      {"gfx1201 forces system scope", {12, 0, 1}, nullptr, nullptr, nullptr, nullptr, {3, 1, true, false}},
      {"variables override", {12, 0, 1}, "7", "0", "0", "1", {7, 0, false, true}},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop body, so all four variables are reset at the end of each iteration
    // before the next row applies its own.
    ScopedVariable compute("VELDO_AMD_COMPUTE_QUEUE_COUNT", c.computeCount);
    ScopedVariable sdma("VELDO_AMD_SDMA_QUEUE_COUNT", c.sdmaCount);
    ScopedVariable scope("VELDO_AMD_FORCE_SYSTEM_SCOPE", c.forceSystemScope);
    ScopedVariable mostly("VELDO_AMD_SDMA_QUEUE_MOSTLY_DISABLE", c.mostlyDisable);
    QueueSettings settings = readQueueSettings(c.isa);
    EXPECT_EQ(settings.computeQueueCount, c.expected.computeQueueCount);
    EXPECT_EQ(settings.sdmaQueueCount, c.expected.sdmaQueueCount);
    EXPECT_EQ(settings.forceSystemScope, c.expected.forceSystemScope);
    EXPECT_EQ(settings.sdmaMostlyDisabled, c.expected.sdmaMostlyDisabled);
  }
}

// A compute count of 0 lies below the range [1, 256], so reading fails with an initialization
// error whose message names the variable and the range.
TEST(QueueSettings, CountsOutOfRangeAreRefused) {
  ScopedVariable compute("VELDO_AMD_COMPUTE_QUEUE_COUNT", "0");
  try {
    readQueueSettings({9, 0, 10});
    FAIL() << "no error";
  } catch (const veldo::ErrorCodeException<cudaError>& error) {
    EXPECT_EQ(error.code, cudaErrorInitializationError);
    EXPECT_STREQ(error.message(), "VELDO_AMD_COMPUTE_QUEUE_COUNT is out of range: [1, 256]");
  }
}

// One injected failure: the function to fail, which of its calls fails (calls 1 and 2 of
// hsa_agent_get_info are the minimum and maximum size queries), the status it returns, whether to
// build an SDMA queue, and the expected message prefix.
struct CreationFailureCase {
  const char* name;
  const char* function;
  unsigned nthCall;
  int status;
  bool dma;
  const char* message;
};

TEST(QueueCreation, FailuresNameTheStepAndLeaveNothing) {
  const CreationFailureCase cases[] = {
      {"minimum queue size", "hsa_agent_get_info", 1, HSA_STATUS_ERROR, false,
       "Could not get HSA agent minimum queue size\nHSA Status: "},
      {"maximum queue size", "hsa_agent_get_info", 2, HSA_STATUS_ERROR, false,
       "Could not get HSA agent maximum queue size\nHSA Status: "},
      {"AQL queue", "hsa_queue_create", 1, HSA_STATUS_ERROR_OUT_OF_RESOURCES, false,
       "Could not create HSA queue\nHSA Status: "},
      {"SDMA queue", "hsaKmtCreateQueue", 1, HSAKMT_STATUS_NO_MEMORY, true,
       "Could not create HSAMKT SDMA queue.\nHSAKMT Status: "},
  };
  for (const CreationFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    QueueTarget target = targetFor("gfx1100");
    // Live counts taken before the attempt, so the checks below only see what this construction
    // left behind.
    const long queues = qvsimLiveCount(QVSIM_COUNT_QUEUES);
    const long allocations = qvsimLiveCount(QVSIM_COUNT_ALLOCATIONS);
    qvsimInjectFailure(c.function, c.nthCall, c.status);
    try {
      // Only the constructor is under test; if it succeeds, the queue is destroyed at the end of
      // this branch.
      if (c.dma)
        DmaQueue queue(target);
      else
        ComputeQueue queue(target);
      // ADD_FAILURE, unlike FAIL, lets the row go on, so the leak checks still run.
      ADD_FAILURE() << "no error";
    } catch (const veldo::ErrorCodeException<cudaError>& error) {
      EXPECT_EQ(error.code, cudaErrorInitializationError);
      // rfind with position 0 matches only at the start, so this checks the prefix and ignores the
      // status text that follows it.
      EXPECT_EQ(std::string(error.message()).rfind(c.message, 0), 0u) << error.message();
    }
    // Cleared before the counts are read again so the injection cannot carry over to the next row.
    qvsimClearFailures();
    EXPECT_EQ(qvsimLiveCount(QVSIM_COUNT_QUEUES), queues);
    EXPECT_EQ(qvsimLiveCount(QVSIM_COUNT_ALLOCATIONS), allocations) << "the ring went back";
  }
}

} // namespace
} // namespace quorvane::Graph::test
