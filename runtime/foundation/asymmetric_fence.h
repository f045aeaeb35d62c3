// A pair of fences for a hand-off where one side runs often and the other
// rarely: the frequent side pays a compiler barrier, the rare one a system
// call that makes every running thread of the process pass a full barrier.
#pragma once

#include <atomic>

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quorvane {

inline long membarrierCall(int command) noexcept { return syscall(__NR_membarrier, command, 0, 0); }

/// Whether the kernel takes the process's expedited membarrier commands;
/// asked (and the process registered) once, on first use. One static for
/// every caller, so the two sides never pair a compiler barrier with a
/// plain fence.
inline bool hasExpeditedMembarrier() noexcept {
  static const bool available = [] {
    const long commands = membarrierCall(MEMBARRIER_CMD_QUERY);
    return commands > 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
           membarrierCall(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
  }();
  return available;
}

/// Orders this thread's earlier stores before its later loads against a
/// `heavyFence` on another thread, as a pair of sequentially consistent
/// fences would. A full fence where the kernel lacks the command.
inline void lightFence() noexcept {
  if (hasExpeditedMembarrier())
    std::atomic_signal_fence(std::memory_order_seq_cst);
  else
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

/// The other side of `lightFence`: microseconds, not nanoseconds.
inline void heavyFence() noexcept {
  if (!hasExpeditedMembarrier()) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return;
  }
  // The command fails only for a process that did not register.
  membarrierCall(MEMBARRIER_CMD_PRIVATE_EXPEDITED);
}

} // namespace quorvane
