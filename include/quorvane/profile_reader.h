// The profile reader (libquorvane_profile_reader): decodes the profile files
// the runtime writes (quorvane/profile_format.h) and hands every record,
// checked and linked to the records it references, to a subclass.
//
// Errors are thrown as std::runtime_error with fixed texts, or as the input
// stream's failure exception when the file ends early or cannot be read. The
// process calls made before an error stand; a new read() starts again from
// the first record.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>

#include <quorvane/export.h>

namespace quorvane::Profile::v0 {

class QUORVANE_EXPORT ProfileReader {
public:
  struct RecordBase {
    /// Profile thread index the record is attributed to.
    std::uint64_t thread = 0;
    /// Nanoseconds since the profile start.
    std::uint64_t timestamp = 0;
  };
  struct Api : RecordBase {
    std::uint16_t id = 0;
    std::string name;
  };
  /// `timestamp` is the end of the call.
  struct ApiCall : RecordBase {
    std::uint16_t apiId = 0;
    /// Since the profile start.
    std::uint64_t start = 0;
    const Api* api = nullptr;
  };
  struct Device : RecordBase {
    std::uint8_t id = 0;
    std::uint8_t reserved0[3] = {};
    std::uint32_t nodeId = 0;
    /// bus << 8 | device << 3 | function.
    std::uint16_t pciLocation = 0;
    std::uint16_t pciDomain = 0;
    std::uint32_t elfIsaId = 0;
    std::uint16_t waveSize = 0;
    std::uint8_t simdsPerCu = 0;
    std::uint8_t cusPerWgp = 0;
    std::uint32_t computeUnits = 0;
    std::uint32_t vgprsPerSimd = 0;
    std::uint32_t sgprsPerSimd = 0;
    std::uint16_t maxWavesPerCu = 0;
    std::uint8_t reserved1[2] = {};
    std::uint32_t maxWorkgroupSize = 0;
    std::uint32_t groupSegmentSize = 0;
    std::uint16_t maxClockMhz = 0;
    std::uint16_t maxMemoryClockMhz = 0;
    std::string name;
    std::string vendor;
    std::string isa;
  };
  struct Kernel : RecordBase {
    std::uint32_t id = 0;
    std::uint8_t deviceId = 0;
    std::uint8_t reserved0[3] = {};
    std::uint32_t privateSegmentSize = 0;
    std::uint32_t groupSegmentSize = 0;
    std::uint16_t sgprs = 0;
    std::uint16_t vgprs = 0;
    /// 1 WGP mode, 0 CU mode.
    std::uint8_t wgpMode = 0;
    std::string name;
    const Device* device = nullptr;
  };
  struct KernelLaunchStart : RecordBase {
    std::uint64_t launchId = 0;
    std::uint32_t kernelId = 0;
    std::uint8_t reserved0[4] = {};
    std::uint64_t streamId = 0;
    std::uint16_t blockX = 0, blockY = 0, blockZ = 0;
    std::uint8_t reserved1[2] = {};
    /// In workgroups.
    std::uint32_t gridX = 0, gridY = 0, gridZ = 0;
    /// Bytes.
    std::uint32_t dynamicSharedMemory = 0;
    std::uint64_t reserved2 = 0;
    const Kernel* kernel = nullptr;
  };
  /// The GPU times are absolute profiler-clock nanoseconds, as recorded.
  struct KernelLaunchEnd : RecordBase {
    std::uint64_t launchId = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    /// Two dereferences reach the launch's start record.
    const KernelLaunchStart* const* launch = nullptr;
  };
  struct MemOp : RecordBase {
    static constexpr std::uint8_t dimensionMask = 3;
    static constexpr std::uint8_t destinationIsDevice = 1 << 2;
    static constexpr std::uint8_t sourceIsDevice = 1 << 3;
    static constexpr std::uint8_t viaPinned = 1 << 4;

    /// 0 copy, 1 fill.
    std::uint8_t kind = 0;
    /// 0 host, 1 DMA, 2 HSA, 3 kernel.
    std::uint8_t implementation = 0;
    std::uint8_t flags = 0;
    std::uint8_t deviceId = 0;
    /// For a fill, the target.
    std::uint8_t destinationId = 0;
    /// For a fill, the element width in bytes.
    std::uint8_t sourceId = 0;
    std::uint8_t reserved[2] = {};
    /// Bytes of a copy, elements of a fill.
    std::uint64_t size = 0;
    std::uint64_t streamId = 0;
    std::uint64_t hostStart = 0;
    std::uint64_t deviceStart = 0;
    std::uint64_t deviceEnd = 0;
    const Device* device = nullptr;
    /// Null unless the end point is device memory.
    const Device* destination = nullptr;
    const Device* source = nullptr;
  };

  /// The stream must be positioned at the first byte of a profile; it is set
  /// to throw on badbit and failbit. Checks the file header.
  explicit ProfileReader(std::istream& stream);
  ProfileReader(const ProfileReader&) = delete;
  ProfileReader& operator=(const ProfileReader&) = delete;
  virtual ~ProfileReader();

  /// Reads the whole profile, first record to End, calling process() for
  /// each record; returns after End has been processed.
  void read();
  /// Decodes from the compressed frame that starts `frameOffset` bytes after
  /// the profile start and delivers only the start and end records of one
  /// launch, whose kernel an earlier read() has declared.
  void readLaunch(unsigned long launchId, unsigned long frameOffset);

  /// One more than the highest id seen (the sizes of the tables).
  std::uint64_t getApiIdEnd() const;
  std::uint64_t getDeviceIdEnd() const;
  std::uint64_t getKernelIdEnd() const;
  /// Null for an id beyond the table or never declared. Valid until a record
  /// of the same id replaces it or the reader goes away.
  const Api* getApi(std::uint16_t id) const;
  const Device* getDevice(std::uint8_t id) const;
  const Kernel* getKernel(std::uint32_t id) const;

protected:
  /// The record loop behind read() and readLaunch().
  void readProfileData(std::optional<unsigned long> launchId);

  /// The End record.
  virtual void process(const RecordBase&) {}
  virtual void process(const Api&) {}
  /// Valid only during the call.
  virtual void process(const ApiCall&) {}
  virtual void process(const Device&) {}
  virtual void process(const Kernel&) {}
  /// Valid until its KernelLaunchEnd has been processed.
  virtual void process(const KernelLaunchStart&) {}
  /// Valid only during the call.
  virtual void process(const KernelLaunchEnd&) {}
  /// Valid only during the call.
  virtual void process(const MemOp&) {}

private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

} // namespace quorvane::Profile::v0
