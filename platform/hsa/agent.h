// Runtime start-up, system information, agents and their instruction sets.
#pragma once

#include "hsa/status.h"

QV_HSA_EXTERN_C_BEGIN

hsa_status_t hsa_init(void);
hsa_status_t hsa_shut_down(void);

typedef enum {
  HSA_SYSTEM_INFO_VERSION_MAJOR = 0,
  HSA_SYSTEM_INFO_VERSION_MINOR = 1,
  HSA_SYSTEM_INFO_TIMESTAMP = 2,            // u64 ticks
  HSA_SYSTEM_INFO_TIMESTAMP_FREQUENCY = 3,  // u64 ticks per second
  HSA_SYSTEM_INFO_SIGNAL_MAX_WAIT = 4,
  HSA_SYSTEM_INFO_ENDIANNESS = 5,
  HSA_SYSTEM_INFO_MACHINE_MODEL = 6,
  HSA_SYSTEM_INFO_EXTENSIONS = 7,
} hsa_system_info_t;

hsa_status_t hsa_system_get_info(hsa_system_info_t attribute, void* value);

typedef struct hsa_agent_s {
  uint64_t handle;
} hsa_agent_t;

typedef struct hsa_isa_s {
  uint64_t handle;
} hsa_isa_t;

typedef struct hsa_wavefront_s {
  uint64_t handle;
} hsa_wavefront_t;

typedef enum {
  HSA_DEVICE_TYPE_CPU = 0,
  HSA_DEVICE_TYPE_GPU = 1,
  HSA_DEVICE_TYPE_DSP = 2,
} hsa_device_type_t;

typedef enum {
  HSA_AGENT_FEATURE_KERNEL_DISPATCH = 1,
  HSA_AGENT_FEATURE_AGENT_DISPATCH = 2,
} hsa_agent_feature_t;

/// Agent attributes; the comment gives the type written to `value`.
typedef enum {
  HSA_AGENT_INFO_NAME = 0,                // char[64]
  HSA_AGENT_INFO_VENDOR_NAME = 1,         // char[64]
  HSA_AGENT_INFO_FEATURE = 2,             // u32 hsa_agent_feature_t bits
  HSA_AGENT_INFO_MACHINE_MODEL = 3,       // u32
  HSA_AGENT_INFO_PROFILE = 4,             // u32
  HSA_AGENT_INFO_DEFAULT_FLOAT_ROUNDING_MODE = 5,
  HSA_AGENT_INFO_WAVEFRONT_SIZE = 6,      // u32
  HSA_AGENT_INFO_WORKGROUP_MAX_DIM = 7,   // u16[3]
  HSA_AGENT_INFO_WORKGROUP_MAX_SIZE = 8,  // u32
  HSA_AGENT_INFO_GRID_MAX_DIM = 9,        // u32[3]
  HSA_AGENT_INFO_GRID_MAX_SIZE = 10,      // u32
  HSA_AGENT_INFO_FBARRIER_MAX_SIZE = 11,  // u32
  HSA_AGENT_INFO_QUEUES_MAX = 12,         // u32
  HSA_AGENT_INFO_QUEUE_MIN_SIZE = 13,     // u32 packets
  HSA_AGENT_INFO_QUEUE_MAX_SIZE = 14,     // u32 packets
  HSA_AGENT_INFO_QUEUE_TYPE = 15,         // u32
  HSA_AGENT_INFO_NODE = 16,               // u32
  HSA_AGENT_INFO_DEVICE = 17,             // u32 hsa_device_type_t
  HSA_AGENT_INFO_CACHE_SIZE = 18,         // u32[4]
  HSA_AGENT_INFO_ISA = 19,                // hsa_isa_t
  HSA_AGENT_INFO_EXTENSIONS = 20,         // u8[128]
  HSA_AGENT_INFO_VERSION_MAJOR = 21,      // u16
  HSA_AGENT_INFO_VERSION_MINOR = 22,      // u16
  // Widens the type's value range to the AMD attribute ids below, which
  // callers pass cast to hsa_agent_info_t; not an attribute itself.
  HSA_AGENT_INFO_ATTRIBUTE_RANGE_END = 0xFFFF,
} hsa_agent_info_t;

/// AMD extension agent attributes.
typedef enum {
  HSA_AMD_AGENT_INFO_CHIP_ID = 0xA000,                         // u32
  HSA_AMD_AGENT_INFO_CACHELINE_SIZE = 0xA001,                  // u32
  HSA_AMD_AGENT_INFO_COMPUTE_UNIT_COUNT = 0xA002,              // u32
  HSA_AMD_AGENT_INFO_MAX_CLOCK_FREQUENCY = 0xA003,             // u32 MHz
  HSA_AMD_AGENT_INFO_DRIVER_NODE_ID = 0xA004,                  // u32
  HSA_AMD_AGENT_INFO_MAX_ADDRESS_WATCH_POINTS = 0xA005,        // u32
  HSA_AMD_AGENT_INFO_BDFID = 0xA006,                           // u32
  HSA_AMD_AGENT_INFO_MEMORY_WIDTH = 0xA007,                    // u32
  HSA_AMD_AGENT_INFO_MEMORY_MAX_FREQUENCY = 0xA008,            // u32
  HSA_AMD_AGENT_INFO_PRODUCT_NAME = 0xA009,                    // char[64]
  HSA_AMD_AGENT_INFO_MAX_WAVES_PER_CU = 0xA00A,                // u32
  HSA_AMD_AGENT_INFO_NUM_SIMDS_PER_CU = 0xA00B,                // u32
  HSA_AMD_AGENT_INFO_NUM_SHADER_ENGINES = 0xA00C,              // u32
  HSA_AMD_AGENT_INFO_NUM_SHADER_ARRAYS_PER_SE = 0xA00D,        // u32
  HSA_AMD_AGENT_INFO_DOMAIN = 0xA00F,                          // u32
  HSA_AMD_AGENT_INFO_COOPERATIVE_QUEUES = 0xA010,              // bool
  HSA_AMD_AGENT_INFO_UUID = 0xA011,                            // char[25]
  HSA_AMD_AGENT_INFO_ASIC_REVISION = 0xA012,                   // u32
  HSA_AMD_AGENT_INFO_SVM_DIRECT_HOST_ACCESS = 0xA013,          // bool
  HSA_AMD_AGENT_INFO_COOPERATIVE_COMPUTE_UNIT_COUNT = 0xA014,  // u32
  HSA_AMD_AGENT_INFO_MEMORY_AVAIL = 0xA015,                    // u64 bytes
  HSA_AMD_AGENT_INFO_TIMESTAMP_FREQUENCY = 0xA016,             // u64 Hz
} hsa_amd_agent_info_t;

hsa_status_t hsa_iterate_agents(hsa_status_t (*callback)(hsa_agent_t agent, void* data), void* data);
/// AMD attributes are passed cast to hsa_agent_info_t.
hsa_status_t hsa_agent_get_info(hsa_agent_t agent, hsa_agent_info_t attribute, void* value);

/// ISA attributes; the comment gives the type written to `value`.
typedef enum {
  HSA_ISA_INFO_NAME_LENGTH = 0,          // u32, without the terminating NUL
  HSA_ISA_INFO_NAME = 1,                 // char[NAME_LENGTH]
  HSA_ISA_INFO_CALL_CONVENTION_COUNT = 2,
  HSA_ISA_INFO_CALL_CONVENTION_INFO_WAVEFRONT_SIZE = 3,
  HSA_ISA_INFO_CALL_CONVENTION_INFO_NUM_WAVEFRONTS_PER_COMPUTE_UNIT = 4,
  HSA_ISA_INFO_MACHINE_MODELS = 5,
  HSA_ISA_INFO_PROFILES = 6,
  HSA_ISA_INFO_DEFAULT_FLOAT_ROUNDING_MODES = 7,
  HSA_ISA_INFO_BASE_PROFILE_DEFAULT_FLOAT_ROUNDING_MODES = 8,
  HSA_ISA_INFO_FAST_F16_OPERATION = 9,
  HSA_ISA_INFO_WORKGROUP_MAX_DIM = 12,   // u16[3]
  HSA_ISA_INFO_WORKGROUP_MAX_SIZE = 13,  // u32
  HSA_ISA_INFO_GRID_MAX_DIM = 14,        // u32[3]
  HSA_ISA_INFO_GRID_MAX_SIZE = 16,       // u64
  HSA_ISA_INFO_FBARRIER_MAX_SIZE = 17,   // u32
} hsa_isa_info_t;

typedef enum {
  HSA_WAVEFRONT_INFO_SIZE = 0,  // u32
} hsa_wavefront_info_t;

hsa_status_t hsa_agent_iterate_isas(hsa_agent_t agent, hsa_status_t (*callback)(hsa_isa_t isa, void* data),
                                    void* data);
hsa_status_t hsa_isa_get_info_alt(hsa_isa_t isa, hsa_isa_info_t attribute, void* value);
hsa_status_t hsa_isa_iterate_wavefronts(hsa_isa_t isa, hsa_status_t (*callback)(hsa_wavefront_t wavefront, void* data),
                                        void* data);
hsa_status_t hsa_wavefront_get_info(hsa_wavefront_t wavefront, hsa_wavefront_info_t attribute, void* value);

QV_HSA_EXTERN_C_END
