// The grid barrier of a twin dispatch (grid.sync() of cooperative groups).
// Every work-group of a grid that can meet here runs at once on a thread of
// its own (the simulator's resident groups), keeping that thread, and with
// it its thread-local shared variables, while it waits: a group arriving
// waits until every group that has not finished arrived.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qvcc {

class GridMeeting {
 public:
  explicit GridMeeting(uint64_t groups) : groups_(groups) {}
  /// Returns once every unfinished group arrived; throws when a group failed.
  void arriveAndWait();
  void groupFinished();
  /// A group failed: the waiting groups stop waiting and fail as well.
  void fail();

 private:
  bool openIfComplete();  // under the lock
  std::mutex mutex_;
  std::condition_variable opened_;
  uint64_t groups_;
  uint64_t arrived_ = 0;
  uint64_t finished_ = 0;
  uint64_t generation_ = 0;
  bool failed_ = false;
};

} // namespace qvcc
