/*
 * Keeps which items of a group have finished and the tile meetings still open, each owned by the
 * list until its last reader leaves. Call reset first; each arriving item waits on the returned
 * meeting until it is complete, then calls leave once.
 */
#include "twin_tile.h"

#include <algorithm>

namespace qvcc {

void TileMeetings::reset(size_t items) {
  finished_.assign(items, false);
  meetings_.clear();
}

size_t TileMeetings::unfinishedIn(size_t first, size_t size) const {
  // The range is clipped to the group: with 100 items, a tile with first 64 and size 64 counts
  // items 64 to 99.
  const size_t end = std::min(first + size, finished_.size());
  return first >= end ? 0 : static_cast<size_t>(std::count(finished_.begin() + first, finished_.begin() + end, false));
}

void TileMeetings::settle(TileMeeting& meeting) const {
  if (!meeting.complete && meeting.arrived == unfinishedIn(meeting.first, meeting.size)) {
    meeting.complete = true;
    meeting.unread = meeting.arrived;
  }
}

TileMeeting* TileMeetings::arrive(size_t first, size_t size) {
  TileMeeting* meeting = nullptr;
  // Only incomplete meetings match, so arrivals after completion open the tile's next meeting.
  for (auto& open : meetings_)
    if (!open->complete && open->first == first && open->size == size) {
      meeting = open.get();
      break;
    }
  if (meeting == nullptr) {
    meetings_.push_back(std::make_unique<TileMeeting>());
    meeting = meetings_.back().get();
    meeting->first = first;
    meeting->size = size;
  }
  ++meeting->arrived;
  settle(*meeting);
  return meeting;
}

void TileMeetings::leave(TileMeeting* meeting) {
  if (--meeting->unread == 0)
    meetings_.erase(std::find_if(meetings_.begin(), meetings_.end(),
                                 [meeting](const auto& open) { return open.get() == meeting; }));
}

void TileMeetings::finished(size_t item) {
  finished_[item] = true;
  for (auto& meeting : meetings_)
    if (item >= meeting->first && item - meeting->first < meeting->size) settle(*meeting);
}

} // namespace qvcc
