// Where the lanes of a twin's warps meet: CUDA's warps are 32 consecutive
// work-items of a group (by linear id), whatever the device's wave size.
// A lane arriving at a warp primitive joins its warp's open meeting of the
// same mask; the meeting completes once every lane of the mask that exists
// and has not finished has arrived, and each lane then reads the values all
// of them brought. Lanes asking which lanes run with them (__activemask)
// wait until the rest of the warp waits elsewhere or finished.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qvcc {

struct WarpMeeting {
  unsigned mask = 0;
  unsigned arrived = 0;
  unsigned unread = 0;  // lanes yet to read the values
  bool complete = false;
  uint64_t values[32] = {};
};

class WarpMeetings {
 public:
  /// A group of `items` work-items, none finished.
  void reset(size_t items);
  /// Joins the lane's meeting of `mask` (which always holds the lane itself).
  WarpMeeting* arrive(size_t item, unsigned mask, uint64_t value);
  /// Copies the values of the complete meeting out; returns the lanes that
  /// took part. The last reader closes the meeting.
  unsigned read(WarpMeeting* meeting, size_t item, uint64_t* values);
  /// The lane is gone; meetings that waited only for it complete.
  void finished(size_t item);

  void awaitConvergence(size_t item);
  bool awaitingConvergence(size_t item) const;
  /// Gives every waiting lane the set of its warp's waiting lanes; false
  /// when no lane waited.
  bool resolveConvergence();
  unsigned convergedLanes(size_t item) const;

 private:
  struct Warp {
    unsigned existing = 0;
    unsigned finished = 0;
    unsigned converging = 0;
    std::vector<std::unique_ptr<WarpMeeting>> meetings;
    unsigned converged[32] = {};
  };
  void settle(Warp& warp);
  std::vector<Warp> warps_;
};

} // namespace qvcc
