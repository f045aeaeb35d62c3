// Little-endian field reads from unaligned image bytes.
//
// Code objects are read in place, so fields sit at whatever alignment the
// producer chose; memcpy keeps every read well defined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorvane {

template <typename T> inline T readLittleEndian(const std::byte* bytes) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the runtime targets little-endian hosts");
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

inline std::uint8_t readU8(const std::byte* bytes) { return static_cast<std::uint8_t>(*bytes); }
inline std::uint16_t readU16(const std::byte* bytes) { return readLittleEndian<std::uint16_t>(bytes); }
inline std::uint32_t readU32(const std::byte* bytes) { return readLittleEndian<std::uint32_t>(bytes); }
inline std::uint64_t readU64(const std::byte* bytes) { return readLittleEndian<std::uint64_t>(bytes); }
inline std::int64_t readI64(const std::byte* bytes) { return readLittleEndian<std::int64_t>(bytes); }

} // namespace quorvane
