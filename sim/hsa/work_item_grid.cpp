// Runs a twin's body over the grid of a dispatch packet, publishing the
// current work-item's ids through a thread-local record so that kernel code
// written once for the GPU can read its ids as it would there.
#include <algorithm>
#include <cstring>
#include <memory>

#include "hsa_error.h"
#include "qvsim/kernel_twin.h"

namespace {

// Null whenever no grid is running on this thread; runGrid points it at its stack-local record for
// as long as the grid runs.
thread_local const qvsim_work_item_t* currentWorkItem = nullptr;

/// Restores the previous record when a body throws or a grid nests.
class WorkItemScope {
 public:
  // Saves the outer record before replacing it, so a grid started from inside another grid's body
  // hands back the outer one on exit.
  explicit WorkItemScope(const qvsim_work_item_t* item) : previous_(currentWorkItem) { currentWorkItem = item; }
  ~WorkItemScope() { currentWorkItem = previous_; }

 private:
  const qvsim_work_item_t* previous_;
};

enum class Granularity { workItem, workGroup };

// Fills one record and rewrites its ids before each call of fn, so fn must read them through
// qvsimCurrentWorkItem during that call and not keep them.
void runGrid(const hsa_kernel_dispatch_packet_t* packet, const void* kernarg, qvsim_work_item_fn_t fn, void* userData,
             Granularity granularity) {
  qvsim_work_item_t item{};
  item.packet = packet;
  const uint32_t grid[3] = {packet->grid_size_x, packet->grid_size_y, packet->grid_size_z};
  const uint32_t group[3] = {packet->workgroup_size_x, packet->workgroup_size_y, packet->workgroup_size_z};
  // Every dimension is checked before any call, so a zero-sized dimension throws with no work run.
  for (int d = 0; d < 3; ++d) {
    if (group[d] == 0 || grid[d] == 0)
      throw qvsim::hsa::HsaError(HSA_STATUS_ERROR_INVALID_PACKET_FORMAT, "empty grid or work-group dimension");
    item.grid_size[d] = grid[d];
    item.workgroup_size[d] = group[d];
    // Rounds up to a whole number of groups: a grid of 100 with groups of 64 gives 2.
    item.num_groups[d] = (grid[d] + group[d] - 1) / group[d];
  }
  // One value-initialized buffer serves every group in turn and is not cleared between them, so a
  // group sees what the previous group left in it.
  auto groupMemory = std::make_unique<uint8_t[]>(packet->group_segment_size + 1);
  item.group_segment = groupMemory.get();
  WorkItemScope scope(&item);

  for (uint32_t gz = 0; gz < item.num_groups[2]; ++gz)
    for (uint32_t gy = 0; gy < item.num_groups[1]; ++gy)
      for (uint32_t gx = 0; gx < item.num_groups[0]; ++gx) {
        const uint32_t groupId[3] = {gx, gy, gz};
        for (int d = 0; d < 3; ++d) {
          item.group_id[d] = groupId[d];
          // Trims the last group to what remains of the grid: with grid 100 and group 64, group 1
          // gets min(64, 100 − 64) = 36.
          item.group_size[d] = std::min(group[d], grid[d] - groupId[d] * group[d]);
          // A work-group body sees local id 0 and its group's first global id.
          item.local_id[d] = 0;
          item.global_id[d] = groupId[d] * group[d];
        }
        // In this mode fn runs once per group and must walk the group's items itself, using
        // group_size.
        if (granularity == Granularity::workGroup) {
          fn(kernarg, userData);
          continue;
        }
        // x varies fastest, both within a group and across groups.
        for (uint32_t z = 0; z < item.group_size[2]; ++z)
          for (uint32_t y = 0; y < item.group_size[1]; ++y)
            for (uint32_t x = 0; x < item.group_size[0]; ++x) {
              const uint32_t local[3] = {x, y, z};
              for (int d = 0; d < 3; ++d) {
                item.local_id[d] = local[d];
                item.global_id[d] = groupId[d] * group[d] + local[d];
              }
              fn(kernarg, userData);
            }
      }
}

}  // namespace

extern "C" {

// The pointer is valid only while fn runs inside qvsimRunGrid or qvsimRunWorkGroups on this
// thread.
const qvsim_work_item_t* qvsimCurrentWorkItem(void) { return currentWorkItem; }

void qvsimRunGrid(const hsa_kernel_dispatch_packet_t* packet, const void* kernarg, qvsim_work_item_fn_t fn,
                  void* user_data) {
  runGrid(packet, kernarg, fn, user_data, Granularity::workItem);
}

void qvsimRunWorkGroups(const hsa_kernel_dispatch_packet_t* packet, const void* kernarg, qvsim_work_item_fn_t fn,
                        void* user_data) {
  runGrid(packet, kernarg, fn, user_data, Granularity::workGroup);
}

}  // extern "C"
