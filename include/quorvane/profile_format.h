// The profile file, version 0: what the runtime's profile writer produces and
// the profile reader decodes.
//
// A file is a 16-byte uncompressed header (the magic, then a zero u64)
// followed by Zstandard frames whose decompressed contents, concatenated, are
// the record stream. A frame always starts at a record boundary, so each one
// decodes on its own. All integers are little-endian; all times are
// nanoseconds of the profiler clock, relative to the profile's start unless a
// field says otherwise. Reserved bytes are zero.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvane::Profile::v0 {

/// Bytes D0 F2 EF E6 DA F3 F4 E4 at the start of the file.
inline constexpr std::uint64_t profileFileMagic = 0xE4F4F3DAE6EFF2D0ull;
/// Header: the magic, then this u64.
inline constexpr std::uint64_t profileFileVersion = 0;
inline constexpr std::uint64_t profileFileHeaderSize = 16;
/// Uncompressed record bytes per frame; only a record larger than this makes
/// a larger frame, alone.
inline constexpr std::uint64_t profileFrameBudget = 16ull << 20;

enum class RecordType : std::uint8_t {
  End = 0,
  Api = 1,
  ApiCall = 2,
  Device = 3,
  Kernel = 4,
  KernelLaunchStart = 5,
  KernelLaunchEnd = 6,
  MemOp = 7,
};
inline constexpr std::uint8_t recordTypeCount = 8;

/// At the start of every record; `size` counts the whole record.
struct RecordHeader {
  RecordType type;
  std::uint8_t reserved[3];
  std::uint32_t size;
  /// Profile thread index the record is attributed to.
  std::uint64_t thread;
  /// When the record was handed to the writer, relative.
  std::uint64_t timestamp;
};

namespace Records {

/// Body of an Api record, followed by the API name and one NUL.
struct Api {
  std::uint16_t apiId;
};
inline constexpr std::size_t apiFixedSize = 2;

/// The header's timestamp is the end of the call.
struct ApiCall {
  std::uint16_t apiId;
  std::uint8_t reserved[6];
  std::uint64_t start;
};

/// Followed by the agent name, vendor name and ISA name, each with a NUL.
struct Device {
  std::uint8_t deviceIndex;
  std::uint8_t reserved0[3];
  std::uint32_t kmtNodeId;
  /// bus << 8 | device << 3 | function.
  std::uint16_t pciLocation;
  std::uint16_t pciDomain;
  /// EF_AMDGPU_MACH of the device's ISA.
  std::uint32_t elfMachine;
  std::uint16_t waveSize;
  std::uint8_t simdsPerComputeUnit;
  std::uint8_t computeUnitsPerWgp;
  std::uint32_t computeUnitCount;
  std::uint32_t vgprsPerSimd;
  std::uint32_t sgprsPerSimd;
  std::uint16_t maxWavesPerComputeUnit;
  std::uint8_t reserved1[2];
  std::uint32_t maxWorkgroupSize;
  std::uint32_t groupSegmentSize;
  std::uint16_t maxEngineClockMhz;
  std::uint16_t maxMemoryClockMhz;
};

/// Followed by the kernel's symbol name without ".kd", and a NUL.
struct Kernel {
  std::uint32_t kernelId;
  std::uint8_t deviceIndex;
  std::uint8_t reserved0[3];
  std::uint32_t privateSegmentSize;
  std::uint32_t groupSegmentSize;
  std::uint16_t sgprCount;
  std::uint16_t vgprCount;
  /// 1 WGP mode, 0 CU mode.
  std::uint8_t wgpMode;
  std::uint8_t reserved1[3];
};

struct KernelLaunchStart {
  std::uint64_t launchId;
  std::uint32_t kernelId;
  std::uint8_t reserved0[4];
  std::uint64_t streamId;
  std::uint16_t workgroupSize[3];
  std::uint8_t reserved1[2];
  /// In workgroups.
  std::uint32_t gridSize[3];
  std::uint32_t dynamicGroupMemory;
};

/// Written right after its KernelLaunchStart. The GPU times are absolute,
/// unlike every other time of the file.
struct KernelLaunchEnd {
  std::uint64_t launchId;
  std::uint64_t gpuStart;
  std::uint64_t gpuEnd;
};

/// One memory copy or fill; the header's timestamp is when its completion
/// was recorded.
struct MemOp {
  enum class Kind : std::uint8_t { Copy = 0, Fill = 1 };
  /// How the operation was carried out.
  enum class Implementation : std::uint8_t { Host = 0, Dma = 1, Hsa = 2, Kernel = 3 };
  /// `flags` bits 0-1 hold the number of dimensions (1 to 3).
  static constexpr std::uint8_t dimensionMask = 3;
  /// The destination (copy) or target (fill) is device memory, named by
  /// `destinationDevice`.
  static constexpr std::uint8_t destinationIsDevice = 1 << 2;
  /// Copies only: the source is device memory, named by `sourceDevice`.
  static constexpr std::uint8_t sourceIsDevice = 1 << 3;
  /// Copies only: the copy went through pinned host memory.
  static constexpr std::uint8_t staged = 1 << 4;

  Kind kind;
  Implementation implementation;
  std::uint8_t flags;
  std::uint8_t deviceIndex;
  std::uint8_t destinationDevice;
  /// Copies: the source device; fills: the element width in bytes.
  std::uint8_t sourceDeviceOrElementWidth;
  std::uint8_t reserved[2];
  /// Bytes of a copy; elements of a fill.
  std::uint64_t size;
  std::uint64_t streamId;
  std::uint64_t hostStart;
  /// 0 when the operation has no GPU times.
  std::uint64_t gpuStart;
  std::uint64_t gpuEnd;
};

} // namespace Records

static_assert(sizeof(RecordHeader) == 24);
static_assert(sizeof(Records::ApiCall) == 16);
static_assert(sizeof(Records::Device) == 48);
static_assert(sizeof(Records::Kernel) == 24);
static_assert(sizeof(Records::KernelLaunchStart) == 48);
static_assert(offsetof(Records::KernelLaunchStart, gridSize) == 32);
static_assert(sizeof(Records::KernelLaunchEnd) == 24);
static_assert(sizeof(Records::MemOp) == 48);
static_assert(offsetof(Records::MemOp, size) == 8);

} // namespace quorvane::Profile::v0
