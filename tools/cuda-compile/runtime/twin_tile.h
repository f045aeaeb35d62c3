// Where the items of a tile of more than one warp meet (the sync of a
// cooperative-groups tile of 64 threads or more): the items [first,
// first + size) of the group that exist. A meeting completes once every one
// of them that has not finished has arrived; an item arriving again after
// that joins the tile's next meeting.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace qvcc {

struct TileMeeting {
  size_t first = 0;
  size_t size = 0;
  size_t arrived = 0;
  size_t unread = 0;  // arrived items yet to leave a complete meeting
  bool complete = false;
};

class TileMeetings {
 public:
  /// A group of `items` work-items, none finished.
  void reset(size_t items);
  /// Joins the open meeting of the tile [first, first + size).
  TileMeeting* arrive(size_t first, size_t size);
  /// The item goes on from its complete meeting; the last one closes it.
  void leave(TileMeeting* meeting);
  /// The item is gone; meetings that waited only for it complete.
  void finished(size_t item);

 private:
  void settle(TileMeeting& meeting) const;
  size_t unfinishedIn(size_t first, size_t size) const;
  std::vector<bool> finished_;
  std::vector<std::unique_ptr<TileMeeting>> meetings_;
};

} // namespace qvcc
