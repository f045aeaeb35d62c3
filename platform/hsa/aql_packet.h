// AQL packet formats: the 16-bit header, the kernel-dispatch packet and the
// barrier-AND packet (64 bytes each, little-endian).
#pragma once

#include "hsa/signal.h"

QV_HSA_EXTERN_C_BEGIN

typedef enum {
  // Values of the low eight header bits (HSA_PACKET_HEADER_TYPE, width 8) that tell the packet
  // processor which packet layout follows.
  HSA_PACKET_TYPE_VENDOR_SPECIFIC = 0,
  HSA_PACKET_TYPE_INVALID = 1,
  HSA_PACKET_TYPE_KERNEL_DISPATCH = 2,
  HSA_PACKET_TYPE_BARRIER_AND = 3,
  HSA_PACKET_TYPE_AGENT_DISPATCH = 4,
  HSA_PACKET_TYPE_BARRIER_OR = 5,
} hsa_packet_type_t;

typedef enum {
  HSA_FENCE_SCOPE_NONE = 0,
  HSA_FENCE_SCOPE_AGENT = 1,
  HSA_FENCE_SCOPE_SYSTEM = 2,
} hsa_fence_scope_t;

/// Bit positions of the header fields.
typedef enum {
  // A header is built by shifting each field value to its position and OR-ing them: a kernel
  // dispatch with the barrier bit and system-scope acquire and release fences is (2 << 0) | (1 <<
  // 8) | (2 << 9) | (2 << 11) = 5378.
  HSA_PACKET_HEADER_TYPE = 0,
  HSA_PACKET_HEADER_BARRIER = 8,
  HSA_PACKET_HEADER_SCACQUIRE_FENCE_SCOPE = 9,
  HSA_PACKET_HEADER_SCRELEASE_FENCE_SCOPE = 11,
} hsa_packet_header_t;

/// Widths in bits of the header fields.
typedef enum {
  HSA_PACKET_HEADER_WIDTH_TYPE = 8,
  HSA_PACKET_HEADER_WIDTH_BARRIER = 1,
  HSA_PACKET_HEADER_WIDTH_SCACQUIRE_FENCE_SCOPE = 2,
  HSA_PACKET_HEADER_WIDTH_SCRELEASE_FENCE_SCOPE = 2,
} hsa_packet_header_width_t;

/// Bit position and width of the dimension count in a dispatch's setup.
typedef enum {
  // The dimension count (1 to 3) sits in setup bits 0-1, so a 3-D dispatch stores setup = 3 << 0 =
  // 3.
  HSA_KERNEL_DISPATCH_PACKET_SETUP_DIMENSIONS = 0,
} hsa_kernel_dispatch_packet_setup_t;

typedef enum {
  HSA_KERNEL_DISPATCH_PACKET_SETUP_WIDTH_DIMENSIONS = 2,
} hsa_kernel_dispatch_packet_setup_width_t;

// Grid sizes count work-items, so grid_size_x 1024 with workgroup_size_x 256 launches 4
// work-groups along x.
typedef struct hsa_kernel_dispatch_packet_s {
  uint16_t header;
  uint16_t setup;
  uint16_t workgroup_size_x;
  uint16_t workgroup_size_y;
  uint16_t workgroup_size_z;
  uint16_t reserved0;
  uint32_t grid_size_x;  // work-items, not work-groups
  uint32_t grid_size_y;
  uint32_t grid_size_z;
  uint32_t private_segment_size;
  uint32_t group_segment_size;
  uint64_t kernel_object;  // device address of the kernel descriptor
  void* kernarg_address;
  uint64_t reserved2;
  hsa_signal_t completion_signal;
} hsa_kernel_dispatch_packet_t;

typedef struct hsa_barrier_and_packet_s {
  uint16_t header;
  uint16_t reserved0;
  uint32_t reserved1;
  // Under the usual barrier-AND rule the packet completes once every non-zero dependency signal
  // reaches zero, so unused slots must stay at handle 0.
  hsa_signal_t dep_signal[5];  // 0 handles are ignored
  uint64_t reserved2;
  hsa_signal_t completion_signal;
} hsa_barrier_and_packet_t;

// Each packet must be exactly 64 bytes to fill one slot of the queue's ring, and these offsets pin
// the fields the packet processor reads.
QV_HSA_STATIC_ASSERT(sizeof(hsa_kernel_dispatch_packet_t) == 64, "dispatch packet is 64 bytes");
QV_HSA_STATIC_ASSERT(offsetof(hsa_kernel_dispatch_packet_t, grid_size_x) == 12, "grid_size_x at byte 12");
QV_HSA_STATIC_ASSERT(offsetof(hsa_kernel_dispatch_packet_t, private_segment_size) == 24, "private size at byte 24");
QV_HSA_STATIC_ASSERT(offsetof(hsa_kernel_dispatch_packet_t, kernel_object) == 32, "kernel_object at byte 32");
QV_HSA_STATIC_ASSERT(offsetof(hsa_kernel_dispatch_packet_t, kernarg_address) == 40, "kernarg_address at byte 40");
QV_HSA_STATIC_ASSERT(offsetof(hsa_kernel_dispatch_packet_t, completion_signal) == 56, "completion at byte 56");
QV_HSA_STATIC_ASSERT(sizeof(hsa_barrier_and_packet_t) == 64, "barrier-AND packet is 64 bytes");
QV_HSA_STATIC_ASSERT(offsetof(hsa_barrier_and_packet_t, dep_signal) == 8, "dep_signal at byte 8");
QV_HSA_STATIC_ASSERT(offsetof(hsa_barrier_and_packet_t, completion_signal) == 56, "completion at byte 56");

QV_HSA_EXTERN_C_END
