// Work-groups that wait for each other (at a grid barrier) must all be
// resident at once, as a cooperative launch makes them on the GPU: each
// gets a thread of its own for as long as it runs. A cooperative launch's
// grid is bounded by the device's occupancy, so the threads are too.
#pragma once

#include <cstdint>

namespace qvsim::hsa {

class DispatchFaults;

using ResidentGroupBody = void (*)(uint64_t group, void* data);
using ResidentGroupsStop = void (*)(void* data);

/// Runs `body(group, data)` for every group below `count` at once, the
/// calling thread running group 0. A group that ends through a fault, a
/// trap or an exception calls `stop(data)`, so that groups waiting for it
/// stop waiting. With `faults` (inside a twin's dispatch) faults and traps
/// are caught for it on every thread. Throws when the threads cannot all be
/// started (none of the groups then runs), and rethrows the first exception
/// a group threw unless a fault ended the dispatch.
void runResidentGroups(uint64_t count, ResidentGroupBody body, ResidentGroupsStop stop, void* data,
                       DispatchFaults* faults);

}  // namespace qvsim::hsa
