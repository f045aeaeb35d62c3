/*
 * Wraps the Linux futex call for in-process waits: futexWait sleeps while the word still holds
 * expected, and futexWakeAll wakes up to INT_MAX sleepers on it.
 */
#include "futex.h"

#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qvsim {

void futexWait(const volatile void* address, uint32_t expected, std::chrono::nanoseconds timeout) {
  timespec relative{};
  // Splits the timeout into whole seconds and leftover nanoseconds, e.g. 2,500,000,000 ns gives
  // tv_sec 2 and tv_nsec 500,000,000.
  relative.tv_sec = static_cast<time_t>(timeout.count() / 1'000'000'000);
  relative.tv_nsec = static_cast<long>(timeout.count() % 1'000'000'000);
  // Private futexes: every waiter and waker lives in this process.
  syscall(SYS_futex, const_cast<void*>(address), FUTEX_WAIT_PRIVATE, expected, &relative, nullptr, 0);
}

void futexWakeAll(const volatile void* address) {
  syscall(SYS_futex, const_cast<void*>(address), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace qvsim
