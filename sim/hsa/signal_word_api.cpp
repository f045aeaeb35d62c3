// The SDMA engine's view of signals by their value word (qvsim/signal_words.h).
#include <qvsim/signal_words.h>

#include <cstddef>

#include "agent_visibility.h"
#include "futex.h"
#include "signal.h"
#include "signal_arena.h"

using namespace qvsim;
using namespace qvsim::hsa;

namespace {

/// The live signal whose value is at `word`, or null.
Signal* signalOfWord(const volatile void* word) {
  const auto address = reinterpret_cast<uintptr_t>(word);
  if (address < offsetof(amd_signal_t, value)) return nullptr;
  // The AMD record leads the signal, so its handle is the signal's address.
  return signalFromHandle(hsa_signal_t{address - offsetof(amd_signal_t, value)});
}

}  // namespace

extern "C" {

void qvsimSignalWordWritten(const volatile void* word) {
  if (Signal* signal = signalOfWord(word)) signalNotify(*signal);
}

int qvsimSleepOnSignalWord(const volatile void* word, uint32_t seen, uint64_t timeoutNs) {
  Signal* signal = signalOfWord(word);
  if (signal == nullptr || signal->abi.kind == AMD_SIGNAL_KIND_DOORBELL) return 0;
  // As signalWait: counted before the last look, so a notifier either
  // wakes this thread or the look sees its change.
  signal->waiters.fetch_add(1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (static_cast<uint32_t>(signalLoad(*signal, std::memory_order_acquire)) == seen)
    futexWait(signalWord(*signal), seen, std::chrono::nanoseconds(timeoutNs));
  signal->waiters.fetch_sub(1, std::memory_order_relaxed);
  return 1;
}

void qvsimSignalWordPolled(const volatile void* word) {
  if (Signal* signal = signalOfWord(word)) AgentVisibility::observe(*signal, 0, nullptr, "an SDMA engine");
}

}  // extern "C"
