// Thin futex wrappers. Sleepers always pass a timeout, so a store that does
// not wake them (a plain store by the runtime or another engine) still ends
// the sleep within a bounded delay.
#pragma once

#include <chrono>
#include <cstdint>

namespace qvsim {

/// Sleeps while the 32-bit word at `address` equals `expected`, at most `timeout`.
void futexWait(const volatile void* address, uint32_t expected, std::chrono::nanoseconds timeout);

/// Wakes every sleeper on the 32-bit word at `address`.
void futexWakeAll(const volatile void* address);

}  // namespace qvsim
