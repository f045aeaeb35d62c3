// Topology records of the HSAKMT interface: system, nodes, memory banks,
// caches, IO links, clock counters and the GPU tile configuration.
#pragma once

#include "hsakmt/types.h"

QV_HSAKMT_EXTERN_C_BEGIN

#pragma pack(push, 4)

typedef struct {
  // Filled by hsaKmtAcquireSystemProperties, which also takes the snapshot the node queries read.
  HSAuint32 NumNodes;
  HSAuint32 PlatformOem;
  HSAuint32 PlatformId;
  HSAuint32 PlatformRev;
} HsaSystemProperties;

/// Node capability word; the bit positions are fixed by the driver interface.
typedef union {
  // Value and ui32 share the same 32 bits, so the word can be copied whole through Value and read
  // flag by flag through ui32. The bit numbers in the comments assume the compiler assigns
  // bit-fields from the low bit up.
  HSAuint32 Value;
  struct {
    unsigned int HotPluggable : 1;                      // bit 0
    unsigned int HSAMMUPresent : 1;                     // bit 1
    unsigned int SharedWithGraphics : 1;                // bit 2
    unsigned int QueueSizePowerOfTwo : 1;               // bit 3
    unsigned int QueueSize32bit : 1;                    // bit 4
    unsigned int QueueIdleEvent : 1;                    // bit 5
    unsigned int VALimit : 1;                           // bit 6
    unsigned int WatchPointsSupported : 1;              // bit 7
    unsigned int WatchPointsTotalBits : 4;              // bits 8-11, log2 of the count
    unsigned int DoorbellType : 2;                      // bits 12-13
    unsigned int AQLQueueDoubleMap : 1;                 // bit 14
    unsigned int DebugTrapSupported : 1;                // bit 15
    unsigned int WaveLaunchTrapOverrideSupported : 1;   // bit 16
    unsigned int WaveLaunchModeSupported : 1;           // bit 17
    unsigned int PreciseMemoryOperationsSupported : 1;  // bit 18
    unsigned int DeprecatedSramEdcSupport : 1;          // bit 19
    unsigned int MemEdcSupport : 1;                     // bit 20
    unsigned int RasEventNotify : 1;                    // bit 21
    unsigned int ASICRevision : 4;                      // bits 22-25
    unsigned int SramEdcSupport : 1;                    // bit 26
    unsigned int SVMAPISupported : 1;                   // bit 27
    unsigned int CoherentHostAccess : 1;                // bit 28
    unsigned int DebugSupportedFirmware : 1;            // bit 29
    // The fields above take 30 bits: eight flags, 4 bits, 2 bits, eight more flags, 4 bits and
    // four flags. These 2 bits fill the word to exactly 32.
    unsigned int Reserved : 2;
  } ui32;
} HSA_CAPABILITY;

/// Engine id: microcode version and GFX IP version (major.minor.stepping).
typedef union {
  // Example: Major 9 with every other field zero gives Value 9 << 10 = 9216. Stepping occupies the
  // top byte, so Stepping 1 alone gives 16777216.
  HSAuint32 Value;
  struct {
    unsigned int uCode : 10;    // bits 0-9
    unsigned int Major : 6;     // bits 10-15
    unsigned int Minor : 8;     // bits 16-23
    unsigned int Stepping : 8;  // bits 24-31
  } ui32;
} HSA_ENGINE_ID;

typedef union {
  HSAuint32 Value;
  struct {
    // Only the low 10 bits carry a version. uCodeRes and Reserved pad the union to 32 bits (10 +
    // 10 + 12).
    unsigned int uCodeSDMA : 10;  // bits 0-9
    unsigned int uCodeRes : 10;
    unsigned int Reserved : 12;
  } ui32;
} HSA_ENGINE_VERSION;

typedef union {
  // The five fields add up to 4 + 6 + 1 + 1 + 52 = 64 bits, so the struct overlays Value exactly.
  HSAuint64 Value;
  struct {
    HSAuint64 WatchAddrMaskLoBit : 4;          // bits 0-3
    HSAuint64 WatchAddrMaskHiBit : 6;          // bits 4-9
    HSAuint64 DispatchInfoAlwaysValid : 1;     // bit 10
    HSAuint64 AddressWatchpointShareKind : 1;  // bit 11
    HSAuint64 Reserved : 52;
  } ui64;
} HSA_DEBUG_PROPERTIES;

// An enum constant is used rather than a const variable because C accepts only a constant
// expression as the bound of the two name arrays below.
enum { HSA_PUBLICNAME_SIZE = 64 };

/// One node: a CPU (NumCPUCores > 0) or a GPU (NumFComputeCores > 0).
typedef struct {
  HSAuint32 NumCPUCores;
  HSAuint32 NumFComputeCores;  // SIMD count of a GPU
  HSAuint32 NumMemoryBanks;
  HSAuint32 NumCaches;
  HSAuint32 NumIOLinks;
  HSAuint32 CComputeIdLo;
  HSAuint32 FComputeIdLo;
  HSA_CAPABILITY Capability;
  HSAuint32 MaxWavesPerSIMD;
  HSAuint32 LDSSizeInKB;
  HSAuint32 GDSSizeInKB;
  HSAuint32 WaveFrontSize;
  HSAuint32 NumShaderBanks;
  HSAuint32 NumArrays;
  HSAuint32 NumCUPerArray;
  HSAuint32 NumSIMDPerCU;
  HSAuint32 MaxSlotsScratchCU;
  HSA_ENGINE_ID EngineId;
  HSA_ENGINE_VERSION uCodeEngineVersions;
  HSAuint16 VendorId;
  HSAuint16 DeviceId;
  // Example: bus 3, device 0, function 1 gives 3 << 8 | 0 << 3 | 1 = 769. The low 3 bits hold the
  // function and the next 5 bits the device.
  HSAuint32 LocationId;  // bus << 8 | device << 3 | function
  HSAuint64 LocalMemSize;
  HSAuint32 MaxEngineClockMhzFCompute;
  HSAuint32 MaxEngineClockMhzCCompute;
  HSAint32 DrmRenderMinor;
  // UTF-16 units are 2 bytes each, so this array takes 128 bytes while AMDName, with the same
  // element count, takes 64. Together they span offsets 104 to 295, which is why DebugProperties
  // sits at 296.
  HSAuint16 MarketingName[HSA_PUBLICNAME_SIZE];  // UTF-16
  HSAuint8 AMDName[HSA_PUBLICNAME_SIZE];
  HSA_DEBUG_PROPERTIES DebugProperties;
  HSAuint64 HiveID;
  HSAuint32 NumSdmaEngines;
  HSAuint32 NumSdmaXgmiEngines;
  // The four 1-byte fields fill one 4-byte slot at offsets 320 to 323, keeping Domain at 324.
  HSAuint8 NumSdmaQueuesPerEngine;
  HSAuint8 NumCpQueues;
  HSAuint8 NumGws;
  HSAuint8 Integrated;
  HSAuint32 Domain;  // PCI domain
  HSAuint64 UniqueID;
  HSAuint32 VGPRSizePerCU;
  HSAuint32 SGPRSizePerCU;
  HSAuint32 NumXcc;
  HSAuint32 KFDGpuID;
  HSAuint32 FamilyID;
  // Pads the record to 400 bytes: FamilyID ends at 356, and 356 + 44 = 400.
  HSAuint8 Reserved[44];
} HsaNodeProperties;

// These offsets hold only under the 4-byte packing. LocalMemSize lands at 84, right after
// LocationId, where natural alignment of an 8-byte field would move it to 88 and shift everything
// after it. Any mismatch stops compilation.
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaNodeProperties, Capability) == 28, "HsaNodeProperties layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaNodeProperties, EngineId) == 68, "HsaNodeProperties layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaNodeProperties, LocalMemSize) == 84, "HsaNodeProperties layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaNodeProperties, MarketingName) == 104, "HsaNodeProperties layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaNodeProperties, DebugProperties) == 296, "HsaNodeProperties layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaNodeProperties, Domain) == 324, "HsaNodeProperties layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaNodeProperties, UniqueID) == 328, "HsaNodeProperties layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaNodeProperties, NumXcc) == 344, "HsaNodeProperties layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaNodeProperties, FamilyID) == 352, "HsaNodeProperties layout");
QV_HSAKMT_STATIC_ASSERT(sizeof(HsaNodeProperties) == 400, "HsaNodeProperties layout");

typedef enum {
  HSA_HEAPTYPE_SYSTEM = 0,
  HSA_HEAPTYPE_FRAME_BUFFER_PUBLIC = 1,
  HSA_HEAPTYPE_FRAME_BUFFER_PRIVATE = 2,
  HSA_HEAPTYPE_GPU_GDS = 3,
  HSA_HEAPTYPE_GPU_LDS = 4,
  HSA_HEAPTYPE_GPU_SCRATCH = 5,
  HSA_HEAPTYPE_DEVICE_SVM = 6,
  HSA_HEAPTYPE_MMIO_REMAP = 7,
} HSA_HEAPTYPE;

typedef union {
  HSAuint32 MemoryProperty;
  struct {
    unsigned int HotPluggable : 1;  // bit 0
    unsigned int NonVolatile : 1;   // bit 1
    unsigned int Reserved : 30;
  } ui32;
} HSA_MEMORYPROPERTY;

typedef struct {
  // Held as HSAuint32 and not as HSA_HEAPTYPE, since an enum's size is up to the compiler while
  // this field must stay 4 bytes wide.
  HSAuint32 HeapType;  // HSA_HEAPTYPE
  // Starts at offset 4, not 8, because of the 4-byte packing. The record is 4 + 8 + 4 + 4 + 4 + 8
  // = 32 bytes.
  HSAuint64 SizeInBytes;
  HSA_MEMORYPROPERTY Flags;
  HSAuint32 Width;           // bits
  HSAuint32 MemoryClockMax;  // MHz
  HSAuint64 VirtualBaseAddress;
} HsaMemoryProperties;
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaMemoryProperties, SizeInBytes) == 4, "HsaMemoryProperties layout");
QV_HSAKMT_STATIC_ASSERT(sizeof(HsaMemoryProperties) == 32, "HsaMemoryProperties layout");

typedef struct {
  HSAuint32 ProcessorIdLow;
  HSAuint32 CacheLevel;
  HSAuint32 CacheSize;  // KiB
  HSAuint32 CacheLineSize;
  HSAuint32 CacheLinesPerTag;
  HSAuint32 CacheAssociativity;
  HSAuint32 CacheLatency;
  HSAuint32 CacheType;  // bit 0 data, 1 instruction, 2 CPU, 3 HSA compute
  // 256 words of 4 bytes make 1024 bytes, which with the eight 4-byte fields before them gives the
  // asserted 1056.
  HSAuint32 SiblingMap[256];
} HsaCacheProperties;
QV_HSAKMT_STATIC_ASSERT(sizeof(HsaCacheProperties) == 1056, "HsaCacheProperties layout");

typedef enum {
  HSA_IOLINKTYPE_UNDEFINED = 0,
  HSA_IOLINKTYPE_HYPERTRANSPORT = 1,
  HSA_IOLINKTYPE_PCIEXPRESS = 2,
  HSA_IOLINKTYPE_AMBA = 3,
  HSA_IOLINKTYPE_MIPI = 4,
  HSA_IOLINKTYPE_QPI_1_1 = 5,
  // The values are not contiguous: 6, 7, 10 and 12 to 15 have no name here, so a value read from
  // IoLinkType may match none of these constants.
  HSA_IOLINKTYPE_RAPID_IO = 8,
  HSA_IOLINKTYPE_INFINIBAND = 9,
  HSA_IOLINKTYPE_XGMI = 11,
  HSA_IOLINKTYPE_OTHER = 16,
} HSA_IOLINKTYPE;

typedef union {
  HSAuint32 LinkProperty;
  struct {
    unsigned int Override : 1;         // bit 0
    unsigned int NonCoherent : 1;      // bit 1
    unsigned int NoAtomics32bit : 1;   // bit 2
    unsigned int NoAtomics64bit : 1;   // bit 3
    unsigned int NoPeerToPeerDMA : 1;  // bit 4
    unsigned int Reserved : 27;
  } ui32;
} HSA_LINKPROPERTY;

/// The 52-byte IO-link record.
typedef struct {
  // Plain HSAuint32 like HsaMemoryProperties::HeapType, so the record keeps thirteen 4-byte fields
  // and the 52-byte size asserted below, whatever size the compiler gives the enum.
  HSAuint32 IoLinkType;  // HSA_IOLINKTYPE
  HSAuint32 VersionMajor;
  HSAuint32 VersionMinor;
  HSAuint32 NodeFrom;
  HSAuint32 NodeTo;
  HSAuint32 Weight;
  HSAuint32 MinimumLatency;    // ns
  HSAuint32 MaximumLatency;    // ns
  HSAuint32 MinimumBandwidth;  // MiB/s
  HSAuint32 MaximumBandwidth;  // MiB/s
  HSAuint32 RecTransferSize;   // bytes
  HSAuint32 RecSdmaEngIdMask;
  HSA_LINKPROPERTY Flags;
} HsaIoLinkProperties;
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaIoLinkProperties, VersionMajor) == 4, "HsaIoLinkProperties layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaIoLinkProperties, VersionMinor) == 8, "HsaIoLinkProperties layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaIoLinkProperties, NodeFrom) == 12, "HsaIoLinkProperties layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaIoLinkProperties, NodeTo) == 16, "HsaIoLinkProperties layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaIoLinkProperties, Weight) == 20, "HsaIoLinkProperties layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaIoLinkProperties, MinimumLatency) == 24, "HsaIoLinkProperties layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaIoLinkProperties, MaximumLatency) == 28, "HsaIoLinkProperties layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaIoLinkProperties, MinimumBandwidth) == 32, "HsaIoLinkProperties layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaIoLinkProperties, MaximumBandwidth) == 36, "HsaIoLinkProperties layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaIoLinkProperties, RecTransferSize) == 40, "HsaIoLinkProperties layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaIoLinkProperties, RecSdmaEngIdMask) == 44, "HsaIoLinkProperties layout");
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaIoLinkProperties, Flags) == 48, "HsaIoLinkProperties layout");
QV_HSAKMT_STATIC_ASSERT(sizeof(HsaIoLinkProperties) == 52, "HsaIoLinkProperties layout");

typedef struct {
  HSAuint64 GPUClockCounter;
  HSAuint64 CPUClockCounter;
  HSAuint64 SystemClockCounter;
  HSAuint64 SystemClockFrequencyHz;
} HsaClockCounters;
QV_HSAKMT_STATIC_ASSERT(sizeof(HsaClockCounters) == 32, "HsaClockCounters layout");

/// Tile configuration of a GPU. The caller provides the two arrays and their
/// capacities; the driver fills them and the scalar fields.
typedef struct {
  HSAuint32* TileConfig;
  HSAuint32* MacroTileConfig;
  HSAuint32 NumTileConfigs;
  HSAuint32 NumMacroTileConfigs;
  HSAuint32 GbAddrConfig;  // the GB_ADDR_CONFIG register
  HSAuint32 NumBanks;
  HSAuint32 NumRanks;
  // Seven reserved words pad the record from 36 to 64 bytes.
  HSAuint32 Reserved[7];
} HsaGpuTileConfig;
// These asserts assume 8-byte pointers. The two pointers take 16 bytes and the two counts 8,
// putting GbAddrConfig at 24; with 4-byte pointers it would sit at 16 and compilation would stop.
QV_HSAKMT_STATIC_ASSERT(offsetof(HsaGpuTileConfig, GbAddrConfig) == 24, "HsaGpuTileConfig layout");
QV_HSAKMT_STATIC_ASSERT(sizeof(HsaGpuTileConfig) == 64, "HsaGpuTileConfig layout");

#pragma pack(pop)

/// Takes the topology snapshot that the node queries below read; without it
/// they return HSAKMT_STATUS_ERROR.
HSAKMT_STATUS hsaKmtAcquireSystemProperties(HsaSystemProperties* systemProperties);
HSAKMT_STATUS hsaKmtReleaseSystemProperties(void);
HSAKMT_STATUS hsaKmtGetNodeProperties(HSAuint32 nodeId, HsaNodeProperties* nodeProperties);
HSAKMT_STATUS hsaKmtGetNodeMemoryProperties(HSAuint32 nodeId, HSAuint32 numBanks,
                                            HsaMemoryProperties* memoryProperties);
HSAKMT_STATUS hsaKmtGetNodeCacheProperties(HSAuint32 nodeId, HSAuint32 processorId, HSAuint32 numCaches,
                                           HsaCacheProperties* cacheProperties);
HSAKMT_STATUS hsaKmtGetNodeIoLinkProperties(HSAuint32 nodeId, HSAuint32 numIoLinks,
                                            HsaIoLinkProperties* ioLinkProperties);
HSAKMT_STATUS hsaKmtGetClockCounters(HSAuint32 nodeId, HsaClockCounters* counters);
HSAKMT_STATUS hsaKmtGetTileConfig(HSAuint32 nodeId, HsaGpuTileConfig* config);

QV_HSAKMT_EXTERN_C_END
