// The grid barrier of a twin dispatch (grid.sync() of cooperative groups).
// Work-groups run one after another on the dispatching thread until one of
// them arrives here; since every group must then be resident, the groups
// not yet started are handed to threads of their own (each with its own
// thread-local shared memory), and the arriving groups wait until every
// group that has not finished arrived.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>

namespace qvcc {

class GridMeeting {
 public:
  /// `startRest` starts every group not started yet on a thread of its own;
  /// it is called (without the lock) at the dispatch's first arrival.
  GridMeeting(unsigned groups, std::function<void()> startRest);
  /// Returns once every unfinished group arrived; throws when a group failed.
  void arriveAndWait();
  void groupFinished();
  /// A group failed: the waiting groups stop waiting and fail as well.
  void fail();

 private:
  bool openIfComplete();  // under the lock
  std::mutex mutex_;
  std::condition_variable opened_;
  std::function<void()> startRest_;
  unsigned groups_;
  unsigned arrived_ = 0;
  unsigned finished_ = 0;
  uint64_t generation_ = 0;
  bool restStarted_ = false;
  bool failed_ = false;
};

} // namespace qvcc
