// Signals of the simulated HSA runtime: layout, value operations and waits.
#include <chrono>
#include <thread>

#include <qvsim/signal_words.h>

#include "hsa_runtime_fixture.h"

namespace qvsim::test {
namespace {

using SignalTest = HsaRuntimeTest;

// The handle is the address of the amd_signal_t, the value pointer is its value field, and a plain
// write through it is seen by a runtime load.
TEST_F(SignalTest, HandleIsTheAmdSignalAndValuePointerIsItsValue) {
  hsa_signal_t signal = makeSignal(7);
  volatile hsa_signal_value_t* value = nullptr;
  ASSERT_EQ(hsa_amd_signal_value_pointer(signal, &value), HSA_STATUS_SUCCESS);
  auto* amd = reinterpret_cast<amd_signal_t*>(signal.handle);
  EXPECT_EQ(amd->kind, AMD_SIGNAL_KIND_USER);
  EXPECT_EQ(value, &amd->value);
  EXPECT_EQ(*value, 7);
  *value = 3;
  EXPECT_EQ(hsa_signal_load_scacquire(signal), 3);
  EXPECT_EQ(hsa_signal_destroy(signal), HSA_STATUS_SUCCESS);
}

TEST_F(SignalTest, ValueOperations) {
  struct Row {
    const char* name;
    hsa_signal_value_t initial;
    hsa_signal_value_t (*operation)(hsa_signal_t);
    hsa_signal_value_t returned;
    hsa_signal_value_t after;
  };
  // Each row gives an initial value, an operation, what the operation returns, and the value
  // loaded afterwards. Operations that return nothing yield 0. In "cas miss", expected 4 does not
  // match 5, so the value stays 5 and 5 is returned. Subtracting 2 from 0 gives -2.
  const Row rows[] = {
      {"exchange", 5, [](hsa_signal_t s) { return hsa_signal_exchange_scacq_screl(s, 9); }, 5, 9},
      {"cas hit", 5, [](hsa_signal_t s) { return hsa_signal_cas_scacq_screl(s, 5, 1); }, 5, 1},
      {"cas miss", 5, [](hsa_signal_t s) { return hsa_signal_cas_relaxed(s, 4, 1); }, 5, 5},
      {"add", 5, [](hsa_signal_t s) { hsa_signal_add_scacq_screl(s, 3); return hsa_signal_value_t{0}; }, 0, 8},
      {"subtract", 1, [](hsa_signal_t s) { hsa_signal_subtract_scacq_screl(s, 1); return hsa_signal_value_t{0}; }, 0, 0},
      {"subtract below zero", 0, [](hsa_signal_t s) { hsa_signal_subtract_relaxed(s, 2); return hsa_signal_value_t{0}; },
       0, -2},
      {"store", 5, [](hsa_signal_t s) { hsa_signal_store_screlease(s, -1); return hsa_signal_value_t{0}; }, 0, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    hsa_signal_t signal = makeSignal(row.initial);
    EXPECT_EQ(row.operation(signal), row.returned);
    EXPECT_EQ(hsa_signal_load_relaxed(signal), row.after);
    // Each row's signal is destroyed so it does not stay live after the row; the status is not
    // checked here.
    hsa_signal_destroy(signal);
  }
}

TEST_F(SignalTest, LiveCountFollowsCreateAndDestroy) {
  long before = qvsimLiveCount(QVSIM_COUNT_SIGNALS);
  hsa_signal_t signal = makeSignal(0);
  EXPECT_EQ(qvsimLiveCount(QVSIM_COUNT_SIGNALS), before + 1);
  EXPECT_EQ(hsa_signal_destroy(signal), HSA_STATUS_SUCCESS);
  EXPECT_EQ(qvsimLiveCount(QVSIM_COUNT_SIGNALS), before);
  // Destroying the same handle a second time is rejected with HSA_STATUS_ERROR_INVALID_SIGNAL.
  EXPECT_EQ(hsa_signal_destroy(signal), HSA_STATUS_ERROR_INVALID_SIGNAL);
}

TEST_F(SignalTest, BlockedWaitWakesOnStoreFromAnotherThread) {
  struct Row {
    const char* name;
    void (*complete)(hsa_signal_t);
  };
  // Each row drops a signal from 1 to 0 in a different way. The last row makes no runtime call, so
  // the sleeper must notice the plain write.
  const Row rows[] = {
      {"runtime store", [](hsa_signal_t s) { hsa_signal_store_screlease(s, 0); }},
      {"runtime subtract", [](hsa_signal_t s) { hsa_signal_subtract_scacq_screl(s, 1); }},
      {"plain store through the value pointer",
       [](hsa_signal_t s) {
         volatile hsa_signal_value_t* value = nullptr;
         hsa_amd_signal_value_pointer(s, &value);
         *value = 0;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    hsa_signal_t signal = makeSignal(1);
    // The completer starts only once the waiter has had time to go to sleep.
    std::thread completer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      row.complete(signal);
    });
    // The timeout is UINT64_MAX, so only a wake can end the wait; it returns the satisfying value
    // 0.
    EXPECT_EQ(hsa_signal_wait_scacquire(signal, HSA_SIGNAL_CONDITION_LT, 1, UINT64_MAX, HSA_WAIT_STATE_BLOCKED), 0);
    completer.join();
    hsa_signal_destroy(signal);
  }
}

// The SDMA engine completes signals by an atomic on the value word and says
// so; a sleeper on the word wakes then, not when its time-out ends.
TEST_F(SignalTest, SleepOnSignalWordWakesWhenTheWordIsReportedWritten) {
  hsa_signal_t signal = makeSignal(1);
  // The completer writes the value word and then reports the write, as the SDMA engine does.
  auto* word = &reinterpret_cast<amd_signal_t*>(signal.handle)->value;
  const auto start = std::chrono::steady_clock::now();
  std::thread completer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    __atomic_store_n(word, 0, __ATOMIC_RELEASE);
    qvsimSignalWordWritten(word);
  });
  // A minute's time-out: only the wake ends the sleep early.
  constexpr std::uint64_t minute = 60'000'000'000;
  while (__atomic_load_n(word, __ATOMIC_ACQUIRE) != 0) EXPECT_EQ(qvsimSleepOnSignalWord(word, 1, minute), 1);
  completer.join();
  // The bound is 30 s, half of the minute-long timeout, so passing shows that the wake ended the
  // sleep, not the timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  hsa_signal_destroy(signal);
}

TEST_F(SignalTest, SignalWordsOfNoLiveSignalAreIgnored) {
  hsa_signal_t destroyed = makeSignal(1);
  auto* destroyedWord = &reinterpret_cast<amd_signal_t*>(destroyed.handle)->value;
  hsa_signal_destroy(destroyed);
  std::uint64_t plain = 1;
  struct Row {
    const char* name;
    const volatile void* word;
  };
  // Null, a plain local word and a destroyed signal's word are each reported written and slept on;
  // every sleep must return 0.
  const Row rows[] = {{"null", nullptr}, {"plain memory", &plain}, {"a destroyed signal", destroyedWord}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    qvsimSignalWordWritten(row.word);
    EXPECT_EQ(qvsimSleepOnSignalWord(row.word, 1, 60'000'000'000), 0);
  }
}

TEST_F(SignalTest, WaitWithTimeoutReturnsTheUnsatisfiedValue) {
  hsa_signal_t signal = makeSignal(4);
  uint64_t frequency = 0;
  hsa_system_get_info(HSA_SYSTEM_INFO_TIMESTAMP_FREQUENCY, &frequency);
  // The frequency is in ticks per second, so frequency/1000 is about one millisecond. Value 4
  // never equals 0, so the wait times out and returns 4. The GTE 4 and NE 3 waits below are
  // already satisfied and also return 4.
  EXPECT_EQ(hsa_signal_wait_scacquire(signal, HSA_SIGNAL_CONDITION_EQ, 0, frequency / 1000, HSA_WAIT_STATE_BLOCKED), 4);
  EXPECT_EQ(hsa_signal_wait_relaxed(signal, HSA_SIGNAL_CONDITION_GTE, 4, 0, HSA_WAIT_STATE_ACTIVE), 4);
  EXPECT_EQ(hsa_signal_wait_relaxed(signal, HSA_SIGNAL_CONDITION_NE, 3, 0, HSA_WAIT_STATE_ACTIVE), 4);
  hsa_signal_destroy(signal);
}

TEST_F(SignalTest, CreateChecksConsumersAndFailureInjection) {
  hsa_signal_t signal{};
  hsa_agent_t consumers[2] = {cpus_[0], gpus_[1]};
  // The consumers are the CPU agent and the second GPU, both known agents, so creation succeeds.
  ASSERT_EQ(hsa_amd_signal_create(1, 2, consumers, HSA_AMD_SIGNAL_AMD_GPU_ONLY, &signal), HSA_STATUS_SUCCESS);
  hsa_signal_destroy(signal);
  hsa_agent_t unknown[1] = {hsa_agent_t{42}};
  // Handle 42 is no agent of the topology.
  EXPECT_EQ(hsa_amd_signal_create(1, 1, unknown, 0, &signal), HSA_STATUS_ERROR_INVALID_AGENT);
  qvsimInjectFailure("hsa_amd_signal_create", 1, HSA_STATUS_ERROR_OUT_OF_RESOURCES);
  EXPECT_EQ(hsa_amd_signal_create(1, 0, nullptr, 0, &signal), HSA_STATUS_ERROR_OUT_OF_RESOURCES);
}

}  // namespace
}  // namespace qvsim::test
