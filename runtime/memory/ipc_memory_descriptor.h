// The 32 meaningful bytes of an IPC memory handle: which export segment,
// where in the exporting allocator's region, and how that allocator cuts its
// region into blocks.
//
// A handle arrives from another process, so decoding trusts nothing: every
// byte the layout leaves zero must be zero, and the range it names must be
// computable without overflow.
#pragma once

#include <cstdint>

#include <quorvane/export.h>

namespace quorvane {

struct QUORVANE_EXPORT IpcMemoryDescriptor {
  static constexpr std::size_t encodedSize = 32;
  /// The node of host memory, which belongs to no device.
  static constexpr std::uint32_t hostNode = 0xFFFFFFFF;
  /// Blocks are at least a page; no region of the address map has blocks
  /// beyond the user address space.
  static constexpr std::uint32_t minBlockLog2 = 12;
  static constexpr std::uint32_t maxBlockLog2 = 47;
  static constexpr const char* malformedText = "IPC memory descriptor is malformed.";
  static constexpr const char* exporterEndedText = "IPC memory handle's exporting process has ended.";

  std::int32_t segment = -1;
  /// Of the allocation's start from the allocator's region base.
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t node = hostNode;
  bool host = false;
  std::uint32_t blockLog2 = 0;

  /// Little-endian, bytes 4-7 and 29-31 zero; byte 28 holds the host flag
  /// in bit 6 and the block log2 in bits 0-5.
  void encode(unsigned char (&bytes)[encodedSize]) const;
  /// Refuses (code 2) a layout no exporter writes. The values are checked
  /// by the import (IpcImportTable::open), against the segment.
  static IpcMemoryDescriptor decode(const unsigned char (&bytes)[encodedSize]);

  std::uint64_t firstBlock() const { return offset >> blockLog2; }
  /// Blocks from the first one through the one holding the last byte; only
  /// for a descriptor the import has checked.
  std::uint64_t blockCount() const { return ((offset + size - 1) >> blockLog2) - firstBlock() + 1; }
};

} // namespace quorvane
