/*
 * Tests the HSA signal record helpers on the simulated platform: create, read, store, the staged
 * waits and destroy. qvsimLiveCount tracks how many signals exist, which catches leaks and double
 * destroys. HSA is started once for the whole suite. Failures injected with qvsimInjectFailure are
 * cleared after every case, so one case's fault never reaches the next. Waiting cases use a
 * producer thread that stores values after pauses, and each producer is joined before its signal
 * is destroyed.
 */
#include "foundation/hsa_signal.h"
#include "foundation/hsa_signal_stages.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <qvsim/control.h>
#include <veldo/exception.h>

#include "foundation/ref_count_object_pool.h"
#include "hsa/hsa.h"

namespace quorvane {
namespace {

using ApiError = veldo::ErrorCodeException<cudaError>;

/// HSA is started once for the program, on the simulated platform.
class HsaSignalTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_EQ(hsa_init(), HSA_STATUS_SUCCESS); }
  static void TearDownTestSuite() { hsa_shut_down(); }
  // Runs even when a case leaves through an exception before clearing its own injected failures.
  void TearDown() override { qvsimClearFailures(); }

  /// Sets the value from another thread after a pause long enough for a
  /// waiter to reach its blocking stage.
  static std::thread storeLater(hsa_signal_t signal, std::vector<hsa_signal_value_t> values) {
    // The values vector is copied into the lambda, so the thread does not depend on the caller's
    // locals.
    return std::thread([signal, values] {
      for (hsa_signal_value_t value : values) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        hsa_signal_store_screlease(signal, value);
      }
    });
  }
};

TEST_F(HsaSignalTest, NewSignalIsZeroAndItsValueIsReadThroughThePointer) {
  long before = qvsimLiveCount(QVSIM_COUNT_SIGNALS);
  HsaSignalRecord record;
  createHsaSignal(record, nullptr, nullptr);
  ASSERT_NE(record.value, nullptr);
  EXPECT_EQ(qvsimLiveCount(QVSIM_COUNT_SIGNALS), before + 1);
  EXPECT_EQ(readHsaSignal(record), 0);
  waitHsaSignal(record, 0); // complete already: returns at once
  hsa_signal_store_screlease(record.signal, 7);
  EXPECT_EQ(readHsaSignal(record), 7);
  destroyHsaSignal(record);
  EXPECT_EQ(qvsimLiveCount(QVSIM_COUNT_SIGNALS), before);
}

TEST_F(HsaSignalTest, WaitReturnsOnceTheValueReachesTheThreshold) {
  struct Case {
    const char* name;
    hsa_signal_value_t initial;
    std::int64_t threshold;
    std::vector<hsa_signal_value_t> later;
  };
  // A wait ends once the value is at or below the threshold. In the last row, 5 waits with
  // threshold 2: the stores of 4 and 3 leave it waiting, and only 2 ends it.
  const Case cases[] = {
      {"event completes", 1, 0, {0}},
      {"drops below zero", 1, 0, {-1}},
      {"counts down past the threshold", 5, 2, {4, 3, 2}},
  };
  struct Wait {
    const char* name;
    bool (*wait)(const HsaSignalRecord&, std::int64_t);
  };
  // Captureless lambdas convert to the plain function pointers in Wait, so both entry points run
  // the same cases.
  const Wait waits[] = {
      {"spin, yield, block", [](const HsaSignalRecord& r, std::int64_t t) { return waitHsaSignal(r, t); }},
      {"block at once", [](const HsaSignalRecord& r, std::int64_t t) { return blockOnHsaSignal(r, t); }},
  };
  for (const Wait& w : waits) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(w.name) + ": " + c.name);
      HsaSignalRecord record;
      createHsaSignal(record, nullptr, nullptr);
      hsa_signal_store_screlease(record.signal, c.initial);
      std::thread producer = storeLater(record.signal, c.later);
      EXPECT_TRUE(w.wait(record, c.threshold));
      // The value seen after the wait equals the last store, which shows the wait did not return
      // on an intermediate value.
      EXPECT_EQ(readHsaSignal(record), c.later.back());
      // Joined before destroy, so the producer never stores into a destroyed signal.
      producer.join();
      destroyHsaSignal(record);
    }
  }
}

/// A signal of its own with value 1, as a pending event has.
struct PendingSignal {
  PendingSignal() {
    createHsaSignal(record, nullptr, nullptr);
    hsa_signal_store_screlease(record.signal, 1);
  }
  ~PendingSignal() { destroyHsaSignal(record); }
  HsaSignalRecord record;
};

TEST_F(HsaSignalTest, BlockedWaitEndsOnAStoreThatWakesNobody) {
  // Host completions store the value straight into memory, without the HSA
  // call that wakes sleepers: a blocked wait must still see it.
  PendingSignal pending;
  HsaSignalRecord& record = pending.record;
  // A spin does not block: with value 1 above threshold 0 it gives up and returns false.
  EXPECT_FALSE(spinOnHsaSignal(record, 0));
  std::thread completer([&record] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    storeHsaSignal(record, 0);
  });
  EXPECT_TRUE(blockOnHsaSignal(record, 0));
  // Once the blocked wait returns, the value is already 0, so a spin succeeds at once.
  EXPECT_TRUE(spinOnHsaSignal(record, 0));
  completer.join();
}

TEST_F(HsaSignalTest, BlockedWaitGivesUpWhenItsCheckSaysSo) {
  PendingSignal pending;
  std::atomic<int> checks{0};
  // The callback counts its calls through the context pointer, cast back from const void*. It
  // returns true on the third call, which tells the blocked wait to give up.
  SignalWaitCheck check{1000, [](const void* context) {
                          auto& count = *static_cast<std::atomic<int>*>(const_cast<void*>(context));
                          return ++count == 3;
                        },
                        &checks};
  EXPECT_FALSE(blockOnHsaSignal(pending.record, 0, &check)) << "the value never dropped";
  // Exactly three checks: the wait stops calling the check once it has said to give up.
  EXPECT_EQ(checks.load(), 3);
}

TEST_F(HsaSignalTest, SignalWithAConsumerNamesTheHostAgentToo) {
  std::vector<hsa_agent_t> agents;
  hsa_iterate_agents(
      [](hsa_agent_t agent, void* data) {
        static_cast<std::vector<hsa_agent_t>*>(data)->push_back(agent);
        return HSA_STATUS_SUCCESS;
      },
      &agents);
  // Two agents are needed because createHsaSignal is handed two agents from the platform's
  // enumeration.
  ASSERT_GE(agents.size(), 2u);
  HsaSignalRecord record;
  createHsaSignal(record, &agents[1], &agents[0]);
  EXPECT_EQ(readHsaSignal(record), 0);
  destroyHsaSignal(record);
}

TEST_F(HsaSignalTest, SignalNotOwnedIsLeftAlone) {
  HsaSignalRecord record;
  createHsaSignal(record, nullptr, nullptr);
  long live = qvsimLiveCount(QVSIM_COUNT_SIGNALS);
  HsaSignalRecord borrowed = record;
  // The copy shares the original's handle. With notOwned set, destroy leaves the signal alone, so
  // only the second destroy lowers the live count.
  borrowed.notOwned = 1;
  destroyHsaSignal(borrowed);
  EXPECT_EQ(qvsimLiveCount(QVSIM_COUNT_SIGNALS), live);
  destroyHsaSignal(record);
  EXPECT_EQ(qvsimLiveCount(QVSIM_COUNT_SIGNALS), live - 1);
}

TEST_F(HsaSignalTest, PlatformFailuresCarryTheHsaStatus) {
  const hsa_status_t status = HSA_STATUS_ERROR_OUT_OF_RESOURCES;
  const char* statusText = nullptr;
  ASSERT_EQ(hsa_status_string(status, &statusText), HSA_STATUS_SUCCESS);
  struct Case {
    const char* function;
    const char* message;
  };
  const Case cases[] = {
      {"hsa_amd_signal_create", "Could not create HSA signal"},
      {"hsa_amd_signal_value_pointer", "Could not get HSA signal value address"},
      {"hsa_signal_destroy", "Could not destroy HSA signal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    long before = qvsimLiveCount(QVSIM_COUNT_SIGNALS);
    qvsimInjectFailure(c.function, 1, status);
    HsaSignalRecord record;
    try {
      createHsaSignal(record, nullptr, nullptr);
      // Destroy is inside the try, so the hsa_signal_destroy case reaches its failing call. In the
      // two create cases the exception comes first.
      destroyHsaSignal(record);
      ADD_FAILURE() << "expected an exception";
    } catch (const ApiError& error) {
      EXPECT_EQ(error.code, cudaErrorUnknown);
      EXPECT_EQ(std::string(error.what()), std::string(c.message) + "\nHSA Status: " + statusText);
    }
    qvsimClearFailures();
    // The live-count check after this requires that a failed create leave no signal behind. Only
    // after a failed destroy does a signal still exist, and it is destroyed again here once the
    // failures are cleared.
    if (record.value) destroyHsaSignal(record); // the destroy that failed
    EXPECT_EQ(qvsimLiveCount(QVSIM_COUNT_SIGNALS), before) << "no signal leaks on failure";
  }
}

/// A pooled completion event: its signal is made once and survives reuse.
struct PooledEvent {
  PooledEvent() { createHsaSignal(signal, nullptr, nullptr); }
  ~PooledEvent() { destroyHsaSignal(signal); }
  std::atomic<std::uint64_t> refCount{0};
  RefCountObjectPool<PooledEvent>* pool = nullptr;
  HsaSignalRecord signal;
};

TEST_F(HsaSignalTest, PooledEventKeepsItsSignalAcrossReuse) {
  long before = qvsimLiveCount(QVSIM_COUNT_SIGNALS);
  {
    RefCountObjectPool<PooledEvent> pool;
    std::uint64_t handle;
    {
      auto event = pool.get();
      // The handle is saved while the event is held. Leaving the scope hands the event back to the
      // pool.
      handle = event->signal.signal.handle;
    }
    auto again = pool.get();
    EXPECT_EQ(again->signal.signal.handle, handle);
    // The second get reused the first event, so only one was ever made and only one signal exists.
    EXPECT_EQ(pool.getCreated(), 1u);
    EXPECT_EQ(qvsimLiveCount(QVSIM_COUNT_SIGNALS), before + 1);
  }
  // Destroying the pool destroys the event, and with it its signal.
  EXPECT_EQ(qvsimLiveCount(QVSIM_COUNT_SIGNALS), before);
}

} // namespace
} // namespace quorvane
