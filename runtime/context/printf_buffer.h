// The device printf ring: its layout (shared with device code), its sizing,
// the drain and the formatter.
//
// Device code claims records of 136 bytes (an 8-byte key and 128 payload
// bytes) in a ring whose header lies in the context block. The host drains
// the ring into messages, formats each with the C formatting routine and
// writes it to the printf stream. Everything read from the ring is untrusted:
// the formatter stays inside the bytes it collected and hands the formatting
// routine only specifications that read exactly the value it passes.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include <quorvane/export.h>

namespace quorvane {

class Device;

/// 24 bytes at offset 8 of the context block.
struct PrintfRingHeader {
  /// Device address of the record buffer; 0 for none.
  std::uint64_t buffer = 0;
  /// Records claimed since the last drain; counts past the capacity.
  std::uint64_t count = 0;
  /// log2 of the capacity in records (the host reads the low byte).
  std::uint32_t log2Capacity = 0;
  std::uint32_t reserved = 0;
};
static_assert(sizeof(PrintfRingHeader) == 24);

inline constexpr std::uint32_t printfRecordSize = 136;
inline constexpr std::uint32_t printfRecordPayloadSize = 128;
/// Rings above 2^23 records would not fit their byte size in 31 bits.
inline constexpr std::uint32_t maxPrintfLog2Capacity = 23;
/// The largest printf FIFO limit whose ring size fits in 31 bits.
inline constexpr std::uint64_t maxPrintfBufferRequest = std::uint64_t(1) << 30;

inline constexpr const char* printfTruncationLine = "---- DEVICE PRINT BUFFER TRUNCATED ----\n";

/// Formats the records of a host copy of the ring (`count` as in the header)
/// and writes the messages to `stream`, after the truncation line when
/// records were lost. `device` reads kind-1 string arguments (none: they are
/// shown as unreadable).
QUORVANE_EXPORT void writePrintfRecords(Device* device, const std::uint8_t* records,
                                        std::uint64_t count, std::uint32_t log2Capacity,
                                        std::ostream& stream);
/// One message from its payload bytes.
QUORVANE_EXPORT std::string formatPrintfMessage(Device* device, const std::uint8_t* payload,
                                                std::size_t size);
/// Copies the records a header describes from the device and writes their
/// messages to `stream` (the library context's printf stream when null).
QUORVANE_EXPORT void formatDevicePrintfBuffer(Device& device, const PrintfRingHeader& header,
                                              std::ostream* stream = nullptr);

} // namespace quorvane
