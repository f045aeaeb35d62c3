// The statistics the summary folds a profile into: per API call, per set of
// kernel launches (with the occupancy each launch reaches) and per set of
// memory operations, and the keys it groups them by. A minimum starts at the
// largest value of its width and a maximum at 0, so an empty record merges
// as an identity; a pair whose minimum is above its maximum holds nothing.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <tuple>

#include <quorvane/profile_reader.h>

namespace quorvane::profiler {

using Profile::v0::ProfileReader;

template <typename T>
struct MinMax {
  T min = std::numeric_limits<T>::max();
  T max = 0;

  bool empty() const { return min > max; }
  void add(T value) {
    if (value < min) min = value;
    if (value > max) max = value;
  }
  void merge(const MinMax& other) {
    if (other.min < min) min = other.min;
    if (other.max > max) max = other.max;
  }
  static MinMax of(T value) { return {value, value}; }
};

template <typename T>
struct MinMaxTotal : MinMax<T> {
  T total = 0;

  void merge(const MinMaxTotal& other) {
    MinMax<T>::merge(other);
    total += other.total;
  }
  static MinMaxTotal of(T value) { return {{value, value}, value}; }
};

struct ApiStatistics {
  std::uint64_t count = 0;
  MinMaxTotal<std::uint64_t> time;

  void add(std::uint64_t duration) {
    ++count;
    time.merge(MinMaxTotal<std::uint64_t>::of(duration));
  }
  void print(bool si, std::uint64_t profileDuration) const;
};

/// Limiting flags of an occupancy.
enum OccupancyLimit : std::uint32_t {
  limitedByVgprs = 0x1,
  limitedBySgprs = 0x2,
  limitedBySharedMemory = 0x4,
  blockNotWaveMultiple = 0x8,
  wavesNotBlockMultiple = 0x10,
  gridBelowDevice = 0x20,
};

/// Threads resident at once, per device and per multiprocessor, and which
/// resources allow how many.
struct LaunchOccupancy {
  MinMax<std::uint32_t> residentThreads;
  MinMax<std::uint64_t> fullMultiprocessors;
  MinMax<std::uint32_t> threadsPerMultiprocessor;
  std::uint32_t limitingFlags = 0;
  MinMax<std::uint32_t> vgprLimit, sgprLimit, sharedMemoryLimit, waveLimit;

  void merge(const LaunchOccupancy& other);
};

/// What a device offers per multiprocessor: a work-group processor (WGP) in
/// WGP mode, a compute unit otherwise.
struct MultiprocessorShape {
  std::uint32_t wavesPerMP;
  std::uint32_t simdsPerMP;
  std::uint32_t ldsPerMP;
  std::uint32_t multiprocessors;
};
MultiprocessorShape multiprocessorShape(const ProfileReader::Device& device, bool wgpMode);

LaunchOccupancy computeLaunchOccupancy(const ProfileReader::KernelLaunchStart& launch);

struct LaunchStatistics {
  std::uint64_t count = 0;
  MinMaxTotal<std::uint64_t> time;
  MinMax<std::uint32_t> blockSize;
  MinMax<std::uint64_t> gridSize;
  MinMax<std::uint32_t> sharedMemory;
  LaunchOccupancy occupancy;

  void merge(const LaunchStatistics& other);
  /// `device` is the Device record of the key's index.
  void print(bool si, std::uint16_t deviceKey, const ProfileReader::Device& device,
             std::uint64_t profileDuration) const;
};

LaunchStatistics makeLaunchStatistics(const ProfileReader::KernelLaunchEnd& launchEnd);

struct LaunchParameters {
  std::uint32_t dynamicSharedMemory;
  std::uint64_t gridSize;
  std::uint32_t blockSize;

  auto operator<=>(const LaunchParameters&) const = default;
};

struct KernelStatistics {
  LaunchStatistics launches;
  std::map<LaunchParameters, LaunchStatistics> perParameters;
};

struct MemOpStatistics {
  std::uint64_t count = 0, hostInvolved = 0, deviceInvolved = 0;
  MinMaxTotal<std::uint64_t> hostTime, deviceTime, time, size;
  /// Bytes (or elements) per second, of the operations that took time.
  MinMax<std::uint64_t> rate;
  std::uint64_t copies = 0, fills = 0;
  std::uint64_t implHost = 0, implDma = 0, implHsa = 0, implKernel = 0;
  std::uint64_t oneD = 0, twoD = 0, threeD = 0;
  std::uint64_t fillsToHost = 0, fillsToDevice = 0;
  std::uint64_t hostToHost = 0, hostToDevice = 0, deviceToHost = 0, deviceToDevice = 0;
  std::uint64_t viaPinned = 0;
  std::map<std::uint8_t, std::uint64_t> fillWidths;

  bool empty() const { return count == 0; }
  void merge(const MemOpStatistics& other);
  void print(bool si, std::uint64_t profileDuration) const;
};

MemOpStatistics makeMemOpStatistics(const ProfileReader::MemOp& op);

/// Size per second, held at the largest u64 when the quotient exceeds it;
/// false, and no rate, when the time is 0.
bool memOpRate(std::uint64_t size, std::uint64_t time, std::uint64_t& rate);

/// A memory operation's shape. A device end point is its index, the host
/// -1; a fill's source is -2.
struct MemOpParameters {
  std::uint8_t dimensions;
  std::int16_t destinationDevice;
  std::int16_t sourceDevice;

  auto operator<=>(const MemOpParameters&) const = default;
};
MemOpParameters memOpParameters(const ProfileReader::MemOp& op);

struct MemOpSizeParameters {
  MemOpParameters parameters;
  std::uint64_t size;

  auto operator<=>(const MemOpSizeParameters&) const = default;
};

struct DeviceStatistics {
  LaunchStatistics launches;
  std::map<std::uint32_t, KernelStatistics> kernels;
  /// Indexed by kind: 0 copies, 1 fills.
  std::array<MemOpStatistics, 2> memOps;
  std::map<MemOpParameters, std::array<MemOpStatistics, 2>> perParameters;
  std::map<MemOpSizeParameters, std::array<MemOpStatistics, 2>> perSize;
};

} // namespace quorvane::profiler
