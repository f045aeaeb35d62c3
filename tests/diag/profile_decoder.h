// A small profile decoder for the tests: every frame is decompressed on its
// own, and every record checked to lie whole inside its frame.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <quorvane/profile_format.h>

namespace quorvane::testing {

struct DecodedRecord {
  Profile::v0::RecordHeader header;
  /// The body, header excluded.
  std::string body;

  Profile::v0::RecordType type() const { return header.type; }
  /// The fixed part of the body.
  template <typename Body>
  Body as() const {
    Body fixed{};
    if (body.size() < sizeof(Body)) throw std::runtime_error("record body too short");
    std::memcpy(&fixed, body.data(), sizeof(Body));
    return fixed;
  }
  /// The NUL-ended strings after `fixedSize` bytes of body; the body must
  /// end with the last NUL.
  std::vector<std::string> strings(std::size_t fixedSize) const;
};

struct DecodedProfile {
  /// The records of each frame, in file order.
  std::vector<std::vector<DecodedRecord>> frames;
  /// Uncompressed bytes of each frame.
  std::vector<std::uint64_t> frameSizes;

  std::vector<DecodedRecord> records() const;
};

/// Reads the file at `path`; throws std::runtime_error on a bad header, a
/// frame that does not decode on its own or a record cut by a frame end.
DecodedProfile decodeProfile(const std::string& path);

} // namespace quorvane::testing
