// How the packet writer waits for a GPU engine to make progress.
#pragma once

#include <ctime>

#include <sched.h>

namespace quorvane::Graph {

/// Returns once `ready()` holds: 1024 reads in pairs with a pause hint, then
/// 4096 reads each followed by a yield, then reads 20 microseconds apart. The
/// engine the writer waits for may share the processor with it, so a wait
/// longer than a moment gives the processor away.
template <class Ready>
void waitForEngine(Ready&& ready) {
  for (unsigned pair = 0; pair < 512; ++pair) {
    if (ready()) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if (ready()) return;
  }
  for (unsigned read = 0; read < 4096; ++read) {
    if (ready()) return;
    sched_yield();
  }
  while (!ready()) {
    timespec pause{0, 20000};
    while (nanosleep(&pause, &pause) != 0) {
    }
  }
}

} // namespace quorvane::Graph
