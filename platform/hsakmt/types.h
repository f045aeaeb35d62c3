// Basic types, status codes and declaration helpers of the HSAKMT interface
// (the user-mode interface to the amdgpu kernel driver's compute side).
//
// Records of this interface are packed to 4 bytes, so a 64-bit field may sit
// at an offset that is a multiple of 4 only; every header that declares
// records wraps them in `#pragma pack(push, 4)`.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define QV_HSAKMT_EXTERN_C_BEGIN extern "C" {
#define QV_HSAKMT_EXTERN_C_END }
#define QV_HSAKMT_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#include <stdbool.h>
#define QV_HSAKMT_EXTERN_C_BEGIN
#define QV_HSAKMT_EXTERN_C_END
#define QV_HSAKMT_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

QV_HSAKMT_EXTERN_C_BEGIN

typedef uint8_t HSAuint8;
typedef int8_t HSAint8;
typedef uint16_t HSAuint16;
typedef int16_t HSAint16;
typedef uint32_t HSAuint32;
typedef int32_t HSAint32;
typedef uint64_t HSAuint64;
typedef int64_t HSAint64;

/// Result of every HSAKMT call; 0 is success.
typedef enum {
  HSAKMT_STATUS_SUCCESS = 0,
  HSAKMT_STATUS_ERROR = 1,
  HSAKMT_STATUS_DRIVER_MISMATCH = 2,
  HSAKMT_STATUS_INVALID_PARAMETER = 3,
  HSAKMT_STATUS_INVALID_HANDLE = 4,
  HSAKMT_STATUS_INVALID_NODE_UNIT = 5,
  HSAKMT_STATUS_NO_MEMORY = 6,
  HSAKMT_STATUS_BUFFER_TOO_SMALL = 7,
  HSAKMT_STATUS_NOT_IMPLEMENTED = 10,
  HSAKMT_STATUS_NOT_SUPPORTED = 11,
  HSAKMT_STATUS_UNAVAILABLE = 12,
  HSAKMT_STATUS_OUT_OF_RESOURCES = 13,
  HSAKMT_STATUS_KERNEL_IO_CHANNEL_NOT_OPENED = 20,
  HSAKMT_STATUS_KERNEL_COMMUNICATION_ERROR = 21,
  HSAKMT_STATUS_KERNEL_ALREADY_OPENED = 22,
  HSAKMT_STATUS_HSAMMU_UNAVAILABLE = 23,
  HSAKMT_STATUS_WAIT_FAILURE = 30,
  HSAKMT_STATUS_WAIT_TIMEOUT = 31,
  HSAKMT_STATUS_MEMORY_ALREADY_REGISTERED = 35,
  HSAKMT_STATUS_MEMORY_NOT_REGISTERED = 36,
  HSAKMT_STATUS_MEMORY_ALIGNMENT = 37,
} HSAKMT_STATUS;

/// Interface version reported by the kernel driver.
typedef struct {
  HSAuint32 KernelInterfaceMajorVersion;
  HSAuint32 KernelInterfaceMinorVersion;
} HsaVersionInfo;
QV_HSAKMT_STATIC_ASSERT(sizeof(HsaVersionInfo) == 8, "HsaVersionInfo layout");

/// 128-bit identifier (used for performance-counter blocks).
typedef struct {
  HSAuint32 Data1;
  HSAuint16 Data2;
  HSAuint16 Data3;
  HSAuint8 Data4[8];
} HSA_UUID;
QV_HSAKMT_STATIC_ASSERT(sizeof(HSA_UUID) == 16, "HSA_UUID layout");

/// Driver events are opaque here: the system never creates one and passes
/// null wherever an event may be given.
typedef struct HsaEventOpaque HsaEvent;

/// Opens the driver connection (reference counted: every open needs a close).
/// Every other call needs it open and otherwise returns
/// HSAKMT_STATUS_KERNEL_IO_CHANNEL_NOT_OPENED.
HSAKMT_STATUS hsaKmtOpenKFD(void);
HSAKMT_STATUS hsaKmtCloseKFD(void);
HSAKMT_STATUS hsaKmtGetVersion(HsaVersionInfo* versionInfo);

QV_HSAKMT_EXTERN_C_END
