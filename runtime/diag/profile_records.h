// Encoding of profile records: what the producers report, and the batch a
// record job builds before any of it is written.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <quorvane/export.h>
#include <quorvane/profile_format.h>

namespace quorvane {

/// A device as its Device record describes it, in the device's own widths;
/// the record checks that each fits.
struct ProfileDeviceInfo {
  std::uint32_t kmtNodeId = 0;
  std::uint32_t pciLocation = 0;
  std::uint32_t pciDomain = 0;
  std::uint32_t elfMachine = 0;
  std::uint32_t waveSize = 0;
  std::uint32_t simdsPerComputeUnit = 0;
  std::uint32_t computeUnitsPerWgp = 0;
  std::uint32_t computeUnitCount = 0;
  std::uint32_t vgprsPerSimd = 0;
  std::uint32_t sgprsPerSimd = 0;
  std::uint32_t maxWavesPerComputeUnit = 0;
  std::uint32_t maxWorkgroupSize = 0;
  std::uint32_t groupSegmentSize = 0;
  /// Kept to their low 16 bits.
  std::uint32_t maxEngineClockMhz = 0;
  std::uint32_t maxMemoryClockMhz = 0;
  std::string agentName;
  std::string vendorName;
  std::string isaName;
};

/// One finished kernel dispatch.
struct ProfiledKernelLaunch {
  std::int32_t device = 0;
  std::uint64_t streamId = 0;
  std::int32_t block[3] = {1, 1, 1};
  /// In workgroups.
  std::int32_t grid[3] = {1, 1, 1};
  std::int32_t dynamicSharedMemory = 0;
  /// Absolute profile-clock nanoseconds.
  std::uint64_t gpuStart = 0;
  std::uint64_t gpuEnd = 0;
  /// Profile thread index of the launching thread.
  std::uint64_t thread = 0;
};

using MemOpImplementation = Profile::v0::Records::MemOp::Implementation;

/// One finished copy. Times are absolute; a host start of 0 means the
/// recording time, GPU times of 0 mean none.
struct ProfiledMemoryCopy {
  std::int32_t device = 0;
  bool destinationIsDevice = false;
  std::int32_t destinationDevice = 0;
  bool sourceIsDevice = false;
  std::int32_t sourceDevice = 0;
  MemOpImplementation implementation = MemOpImplementation::Host;
  std::uint8_t dimensions = 1;
  bool staged = false;
  std::uint64_t size = 0;
  std::uint64_t streamId = 0;
  std::uint64_t hostStart = 0;
  std::uint64_t gpuStart = 0;
  std::uint64_t gpuEnd = 0;
  std::uint64_t thread = 0;
};

/// One finished fill, with the copy's conventions; `size` counts elements
/// of `elementWidth` bytes.
struct ProfiledMemoryFill {
  std::int32_t device = 0;
  bool targetIsDevice = false;
  std::int32_t targetDevice = 0;
  MemOpImplementation implementation = MemOpImplementation::Host;
  std::uint8_t dimensions = 1;
  std::uint8_t elementWidth = 1;
  std::uint64_t size = 0;
  std::uint64_t streamId = 0;
  std::uint64_t hostStart = 0;
  std::uint64_t gpuStart = 0;
  std::uint64_t gpuEnd = 0;
  std::uint64_t thread = 0;
};

/// Code 999 "Value is out of range for profile." unless value < limit.
QUORVANE_EXPORT void checkProfileRange(std::uint64_t value, std::uint64_t limit);
/// Device indices below 256 only; code 999 otherwise (also when negative).
QUORVANE_EXPORT std::uint8_t profileDeviceIndex(std::int32_t index);

/// The records of one job, encoded back to back; nothing of it reaches the
/// file unless all of it could be encoded.
class QUORVANE_EXPORT ProfileRecordBatch {
public:
  /// Appends a record: header, the fixed body, then each string with a NUL.
  template <typename Body>
  void add(Profile::v0::RecordType type, std::uint64_t thread, std::uint64_t timestamp, const Body& body,
           std::initializer_list<std::string_view> strings = {}) {
    addRaw(type, thread, timestamp, &body, sizeof(Body), strings);
  }
  void addRaw(Profile::v0::RecordType type, std::uint64_t thread, std::uint64_t timestamp, const void* body,
              std::uint64_t bodySize, std::initializer_list<std::string_view> strings);

  const std::string& bytes() const noexcept { return data; }
  /// Start offset of each record in bytes().
  const std::vector<std::uint64_t>& recordStarts() const noexcept { return starts; }

private:
  std::string data;
  std::vector<std::uint64_t> starts;
};

} // namespace quorvane
