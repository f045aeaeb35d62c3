// Making one statistics record from one launch or memory operation, and
// merging records.
#include "summary_statistics.h"

#include <algorithm>
#include <limits>

namespace quorvane::profiler {

// Counts add and each range widens, so merging an empty record leaves this one unchanged; the
// order of merges does not affect the result.
void LaunchStatistics::merge(const LaunchStatistics& other) {
  count += other.count;
  time.merge(other.time);
  blockSize.merge(other.blockSize);
  gridSize.merge(other.gridSize);
  sharedMemory.merge(other.sharedMemory);
  occupancy.merge(other.occupancy);
}

// Builds a record of count 1 from one launch end, reading the launch parameters through the start
// record it refers to.
LaunchStatistics makeLaunchStatistics(const ProfileReader::KernelLaunchEnd& launchEnd) {
  const ProfileReader::KernelLaunchStart& start = **launchEnd.launch;
  LaunchStatistics statistics;
  statistics.count = 1;
  statistics.time = MinMaxTotal<std::uint64_t>::of(launchEnd.end - launchEnd.start);
  // Block size is the product of the three extents in 32 bits. The grid size widens to 64 bits
  // before multiplying, since e.g. 65536 × 65536 × 4 exceeds 32 bits.
  statistics.blockSize = MinMax<std::uint32_t>::of(std::uint32_t(start.blockX) * start.blockY * start.blockZ);
  statistics.gridSize = MinMax<std::uint64_t>::of(std::uint64_t(start.gridX) * start.gridY * start.gridZ);
  // Counts the launch's dynamic shared bytes plus the kernel's group segment size.
  statistics.sharedMemory = MinMax<std::uint32_t>::of(start.dynamicSharedMemory + start.kernel->groupSegmentSize);
  statistics.occupancy = computeLaunchOccupancy(start);
  return statistics;
}

bool memOpRate(std::uint64_t size, std::uint64_t time, std::uint64_t& rate) {
  if (time == 0) return false;
  // Scales by 10⁹ to give a per-second rate from a time in billionths of a second. The product is
  // taken in 128 bits, where any 64-bit size times 10⁹ fits, and only the quotient is clamped.
  // Example: 4096 B in 2000 gives 2 048 000 000.
  unsigned __int128 quotient = static_cast<unsigned __int128>(size) * 1000000000u / time;
  rate = quotient > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                               : static_cast<std::uint64_t>(quotient);
  return true;
}

void MemOpStatistics::merge(const MemOpStatistics& other) {
  count += other.count;
  hostInvolved += other.hostInvolved;
  deviceInvolved += other.deviceInvolved;
  hostTime.merge(other.hostTime);
  deviceTime.merge(other.deviceTime);
  time.merge(other.time);
  size.merge(other.size);
  rate.merge(other.rate);
  copies += other.copies;
  fills += other.fills;
  implHost += other.implHost;
  implDma += other.implDma;
  implHsa += other.implHsa;
  implKernel += other.implKernel;
  oneD += other.oneD;
  twoD += other.twoD;
  threeD += other.threeD;
  fillsToHost += other.fillsToHost;
  fillsToDevice += other.fillsToDevice;
  hostToHost += other.hostToHost;
  hostToDevice += other.hostToDevice;
  deviceToHost += other.deviceToHost;
  deviceToDevice += other.deviceToDevice;
  viaPinned += other.viaPinned;
  for (const auto& [width, n] : other.fillWidths) fillWidths[width] += n;
}

MemOpStatistics makeMemOpStatistics(const ProfileReader::MemOp& op) {
  using MemOp = ProfileReader::MemOp;
  MemOpStatistics s;
  s.count = 1;
  s.hostInvolved = op.hostStart != 0;
  s.deviceInvolved = op.deviceStart != 0;
  // Host time runs from hostStart to the record's timestamp, and device time from deviceStart to
  // deviceEnd. A zero start marks a side as not involved and gives it time 0.
  std::uint64_t hostTime = op.hostStart != 0 ? op.timestamp - op.hostStart : 0;
  std::uint64_t deviceTime = op.deviceStart != 0 ? op.deviceEnd - op.deviceStart : 0;
  // The operation's time is the longer of the two sides, not their sum: host 500 and device 300
  // give 500.
  std::uint64_t time = std::max(hostTime, deviceTime);
  s.hostTime = MinMaxTotal<std::uint64_t>::of(hostTime);
  s.deviceTime = MinMaxTotal<std::uint64_t>::of(deviceTime);
  s.time = MinMaxTotal<std::uint64_t>::of(time);
  s.size = MinMaxTotal<std::uint64_t>::of(op.size);
  // An operation that took no measurable time has no rate; its pair stays
  // empty rather than holding a quotient by zero.
  if (std::uint64_t rate; memOpRate(op.size, time, rate)) s.rate = MinMax<std::uint64_t>::of(rate);
  (op.kind == 0 ? s.copies : s.fills) = 1;
  std::uint64_t* implementations[] = {&s.implHost, &s.implDma, &s.implHsa, &s.implKernel};
  // Implementation codes 0 to 3 each set one counter; any other code leaves all four at 0.
  if (op.implementation < 4) *implementations[op.implementation] = 1;
  std::uint64_t* dimensions[] = {nullptr, &s.oneD, &s.twoD, &s.threeD};
  // The dimension bits index the table directly; 0 sets no counter, which is why slot 0 is null.
  if (std::uint8_t d = op.flags & MemOp::dimensionMask) *dimensions[d] = 1;
  bool toDevice = op.flags & MemOp::destinationIsDevice;
  // Kind 1 is a fill, counted by its destination side and by the width stored in sourceId. Every
  // other kind takes the copy branch and sets one of four direction counters.
  if (op.kind == 1) {
    (toDevice ? s.fillsToDevice : s.fillsToHost) = 1;
    s.fillWidths[op.sourceId] = 1;
  } else {
    bool fromDevice = op.flags & MemOp::sourceIsDevice;
    (fromDevice ? (toDevice ? s.deviceToDevice : s.deviceToHost) : (toDevice ? s.hostToDevice : s.hostToHost)) = 1;
  }
  s.viaPinned = (op.flags & MemOp::viaPinned) != 0;
  return s;
}

MemOpParameters memOpParameters(const ProfileReader::MemOp& op) {
  using MemOp = ProfileReader::MemOp;
  MemOpParameters p;
  p.dimensions = op.flags & MemOp::dimensionMask;
  // A device endpoint keeps its id. A host endpoint becomes -1 and a fill's source becomes -2, the
  // values endpointText turns into text.
  p.destinationDevice = op.flags & MemOp::destinationIsDevice ? op.destinationId : -1;
  if (op.kind == 1)
    p.sourceDevice = -2;
  else
    p.sourceDevice = op.flags & MemOp::sourceIsDevice ? op.sourceId : -1;
  return p;
}

} // namespace quorvane::profiler
