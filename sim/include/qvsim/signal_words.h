// Signals seen by their value word, for the simulated SDMA engine: like the
// hardware, it completes a signal by an atomic on the value and waits for one
// by polling the value. These let it wake the threads blocked on a signal and
// sleep until a signal changes, as the command processor does, instead of
// leaving both sides to timed polls. The engine lives in the HSAKMT library
// and finds them by name in the HSA library; words that are not the value of
// a live signal are ignored.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Wakes the threads blocked on the signal whose value is at `word`.
void qvsimSignalWordWritten(const volatile void* word);

/// Sleeps while the low 32 bits at `word` equal `seen`, at most `timeoutNs`,
/// woken by any change made through the HSA library or reported by
/// qvsimSignalWordWritten. Returns 0 at once when `word` is not the value of a
/// live signal (the caller then sleeps its own way).
int qvsimSleepOnSignalWord(const volatile void* word, uint32_t seen, uint64_t timeoutNs);

/// The engine polls the signal whose value is at `word` and has not found
/// the value it waits for: under strict scopes, a completion withheld from
/// it means it reads stale memory, which the producing queue reports.
void qvsimSignalWordPolled(const volatile void* word);

typedef void (*qvsim_signal_word_written_t)(const volatile void*);
typedef int (*qvsim_sleep_on_signal_word_t)(const volatile void*, uint32_t, uint64_t);
typedef void (*qvsim_signal_word_polled_t)(const volatile void*);

#ifdef __cplusplus
}
#endif
