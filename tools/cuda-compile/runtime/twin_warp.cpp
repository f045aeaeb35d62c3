/*
 * Keeps, for each warp of 32 items, bit masks of the lanes that exist, have finished or wait to
 * converge, plus the warp's open meetings. Arrive stores a lane's value and settles the warp; each
 * lane of a complete meeting reads once, and the last reader frees it. Convergence runs in two
 * phases: lanes mark themselves waiting, then resolveConvergence hands each of them the set.
 */
#include "twin_warp.h"

#include <algorithm>

namespace qvcc {

void WarpMeetings::reset(size_t items) {
  warps_.resize((items + 31) / 32);
  for (size_t w = 0; w < warps_.size(); ++w) {
    Warp& warp = warps_[w];
    const size_t lanes = std::min<size_t>(32, items - 32 * w);
    // A partial last warp gets only its existing lanes: 40 items leave warp 1 with 8 lanes, mask
    // 0xFF.
    warp.existing = lanes == 32 ? ~0u : (1u << lanes) - 1;
    warp.finished = 0;
    warp.converging = 0;
    warp.meetings.clear();
  }
}

void WarpMeetings::settle(Warp& warp) {
  for (auto& meeting : warp.meetings) {
    // Lanes of the mask that never existed or have already finished are not waited for.
    const unsigned expected = meeting->mask & warp.existing & ~warp.finished;
    if (!meeting->complete && (meeting->arrived & expected) == expected) {
      meeting->complete = true;
      meeting->unread = meeting->arrived;
    }
  }
}

WarpMeeting* WarpMeetings::arrive(size_t item, unsigned mask, uint64_t value) {
  Warp& warp = warps_[item / 32];
  const unsigned lane = 1u << (item % 32);
  mask |= lane;
  WarpMeeting* meeting = nullptr;
  for (auto& open : warp.meetings)
    if (!open->complete && open->mask == mask && !(open->arrived & lane)) {
      meeting = open.get();
      break;
    }
  if (meeting == nullptr) {
    warp.meetings.push_back(std::make_unique<WarpMeeting>());
    meeting = warp.meetings.back().get();
    meeting->mask = mask;
  }
  meeting->arrived |= lane;
  meeting->values[item % 32] = value;
  settle(warp);
  return meeting;
}

unsigned WarpMeetings::read(WarpMeeting* meeting, size_t item, uint64_t* values) {
  Warp& warp = warps_[item / 32];
  std::copy(meeting->values, meeting->values + 32, values);
  const unsigned participants = meeting->arrived;
  meeting->unread &= ~(1u << (item % 32));
  if (meeting->unread == 0)
    warp.meetings.erase(std::find_if(warp.meetings.begin(), warp.meetings.end(),
                                     [meeting](const auto& open) { return open.get() == meeting; }));
  return participants;
}

void WarpMeetings::finished(size_t item) {
  Warp& warp = warps_[item / 32];
  warp.finished |= 1u << (item % 32);
  settle(warp);
}

void WarpMeetings::awaitConvergence(size_t item) { warps_[item / 32].converging |= 1u << (item % 32); }

bool WarpMeetings::awaitingConvergence(size_t item) const {
  return warps_[item / 32].converging >> (item % 32) & 1u;
}

bool WarpMeetings::resolveConvergence() {
  bool any = false;
  for (Warp& warp : warps_) {
    if (warp.converging == 0) continue;
    for (unsigned lane = 0; lane < 32; ++lane)
      if (warp.converging >> lane & 1u) warp.converged[lane] = warp.converging;
    warp.converging = 0;
    any = true;
  }
  return any;
}

unsigned WarpMeetings::convergedLanes(size_t item) const { return warps_[item / 32].converged[item % 32]; }

} // namespace qvcc
