/*
 * Implements a reusable grid barrier: groups call arriveAndWait at it, groupFinished when done,
 * and fail on error. A round opens once arrivals plus finished groups reach the group count;
 * raising the generation wakes the waiters, while fail wakes them to throw.
 */
#include "twin_grid.h"

#include <stdexcept>

namespace qvcc {

bool GridMeeting::openIfComplete() {
  // Finished groups count as arrived, so with 3 groups, 1 finished and 2 arrived the round opens.
  // Without any arrival nothing opens, so the last groupFinished alone wakes no one.
  if (arrived_ == 0 || arrived_ + finished_ < groups_) return false;
  arrived_ = 0;
  ++generation_;
  opened_.notify_all();
  return true;
}

void GridMeeting::arriveAndWait() {
  std::unique_lock lock(mutex_);
  if (failed_) throw std::runtime_error("cuda-compile twin: another work-group of the grid failed");
  ++arrived_;
  const uint64_t generation = generation_;
  if (openIfComplete()) return;
  opened_.wait(lock, [&] { return generation_ != generation || failed_; });
  if (generation_ == generation) throw std::runtime_error("cuda-compile twin: another work-group of the grid failed");
}

void GridMeeting::groupFinished() {
  std::lock_guard lock(mutex_);
  ++finished_;
  openIfComplete();
}

void GridMeeting::fail() {
  std::lock_guard lock(mutex_);
  failed_ = true;
  opened_.notify_all();
}

} // namespace qvcc
