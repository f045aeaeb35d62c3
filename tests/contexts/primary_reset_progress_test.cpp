// A reset of the primary context ends while other threads keep calling, and
// a reset that arrives while another runs returns only once the context has
// been reset. Nothing here is timed: a reset that cannot end shows as one
// that has not ended when the scenario's generous deadline passes.
#include <cuda.h>
#include <cuda_runtime_api.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "watchdog.h"

namespace {

using namespace std::chrono_literals;

/// Holds the first refusal that a polling thread reports until the reset
/// that refused it has ended, and tells whether it did.
class RefusalWitness {
public:
  static void onLog(void* user, CUlogLevel, char* text, size_t length) {
    auto& witness = *static_cast<RefusalWitness*>(user);
    if (std::this_thread::get_id() != witness.poller.load()) return;
    if (std::string(text, length).find("The context is being reset") == std::string::npos) return;
    std::unique_lock lock(witness.mutex);
    if (witness.verdict != Verdict::none) return;
    // The refused call is still inside its entry point: whatever it holds,
    // it holds now. A reset that waits for it cannot end before the deadline.
    const long seen = witness.resetsDone;
    const bool ended = witness.changed.wait_for(lock, 20s, [&] { return witness.resetsDone > seen; });
    witness.verdict = ended ? Verdict::resetEnded : Verdict::resetStuck;
    witness.changed.notify_all();
  }

  void resetDone() {
    std::lock_guard lock(mutex);
    ++resetsDone;
    changed.notify_all();
  }

  enum class Verdict { none, resetEnded, resetStuck };
  Verdict currentVerdict() {
    std::lock_guard lock(mutex);
    return verdict;
  }

  std::atomic<std::thread::id> poller;

private:
  std::mutex mutex;
  std::condition_variable changed;
  long resetsDone = 0;
  Verdict verdict = Verdict::none;
};

TEST(PrimaryContextResetProgress, ARefusedCallHoldsNothingWhileItsFailureIsReported) {
  ASSERT_EQ(cudaFree(nullptr), cudaSuccess);
  RefusalWitness witness;
  CUlogsCallbackHandle handle = nullptr;
  ASSERT_EQ(cuLogsRegisterCallback(&RefusalWitness::onLog, &witness, &handle), CUDA_SUCCESS);
  std::atomic<bool> stop{false};
  int resets = 0;
  quorvane::testing::runWithWatchdog(120s, [&] {
    std::thread poller([&] {
      witness.poller.store(std::this_thread::get_id());
      while (!stop.load()) cudaStreamQuery(nullptr);
    });
    while (witness.poller.load() == std::thread::id()) std::this_thread::yield();
    // Until the poller has been refused once (it almost always is in the
    // first few resets).
    for (; resets < 20000 && witness.currentVerdict() == RefusalWitness::Verdict::none; ++resets) {
      const cudaError_t result = cudaDeviceReset();
      witness.resetDone();
      if (result != cudaSuccess) {
        ADD_FAILURE() << "cudaDeviceReset gave " << result;
        break;
      }
    }
    stop.store(true);
    poller.join();
  });
  cuLogsUnregisterCallback(handle);
  EXPECT_EQ(witness.currentVerdict(), RefusalWitness::Verdict::resetEnded)
      << "after " << resets << " resets: a reset waited for a call that was refused";
  cudaGetLastError();
}

/// A host function that waits until it is let go.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  static void wait(void* user) {
    auto& gate = *static_cast<Gate*>(user);
    std::unique_lock lock(gate.mutex);
    gate.opened.wait(lock, [&] { return gate.open; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    opened.notify_all();
  }
};

/// Whether `pointer` is still memory of the runtime's.
bool isAllocated(void* pointer) {
  cudaPointerAttributes attributes{};
  const cudaError_t result = cudaPointerGetAttributes(&attributes, pointer);
  cudaGetLastError();
  return result == cudaSuccess && attributes.type == cudaMemoryTypeDevice;
}

TEST(PrimaryContextResetProgress, ASecondResetReturnsOnlyOnceTheContextIsReset) {
  ASSERT_EQ(cudaFree(nullptr), cudaSuccess);
  void* memory = nullptr;
  ASSERT_EQ(cudaMalloc(&memory, 1 << 20), cudaSuccess);
  ASSERT_TRUE(isAllocated(memory));
  Gate gate;
  // The first reset waits for the legacy stream, held by this host function.
  ASSERT_EQ(cudaLaunchHostFunc(cudaStreamLegacy, &Gate::wait, &gate), cudaSuccess);
  std::atomic<bool> firstReturned{false}, secondReturned{false};
  bool freedWhenFirstReturned = false, freedWhenSecondReturned = false;
  quorvane::testing::runWithWatchdog(120s, [&] {
    std::thread first([&] {
      EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
      freedWhenFirstReturned = !isAllocated(memory);
      firstReturned.store(true);
    });
    // The first reset has claimed the context once calls on it are refused.
    while (cudaStreamQuery(cudaStreamLegacy) != cudaErrorContextIsDestroyed) std::this_thread::yield();
    cudaGetLastError();
    std::thread second([&] {
      EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
      freedWhenSecondReturned = !isAllocated(memory);
      secondReturned.store(true);
    });
    // A second reset that does not wait returns meanwhile; one that waits is
    // let through once the first can go on.
    for (int step = 0; step < 200 && !secondReturned.load(); ++step) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(firstReturned.load());
    gate.release();
    first.join();
    second.join();
  });
  EXPECT_TRUE(freedWhenFirstReturned);
  EXPECT_TRUE(freedWhenSecondReturned) << "the second reset returned before the context was reset";
}

} // namespace
