// Builds device printf payloads and rings the way device code lays them out.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::test {

class PrintfPayload {
public:
  explicit PrintfPayload(std::string_view format) {
    std::string head(4, '\0');
    head.append(format);
    head.push_back('\0');
    bytes_.assign(head.begin(), head.end());
  }

  PrintfPayload& value(const void* data, std::uint32_t size) {
    append(&size, 4);
    append(data, size);
    return *this;
  }
  template <typename Value> PrintfPayload& arg(Value value) { return this->value(&value, sizeof(value)); }
  PrintfPayload& inlineText(std::string_view text, std::uint8_t kind = 2) {
    std::vector<std::uint8_t> entry{kind};
    entry.insert(entry.end(), text.begin(), text.end());
    entry.push_back(0);
    return value(entry.data(), static_cast<std::uint32_t>(entry.size()));
  }
  PrintfPayload& addressText(std::uint64_t address) {
    std::uint8_t entry[9] = {1};
    std::memcpy(entry + 1, &address, 8);
    return value(entry, 9);
  }
  /// Appends raw bytes (a size field without its value, for instance).
  PrintfPayload& raw(const void* data, std::size_t size) {
    append(data, size);
    return *this;
  }

  /// The payload with its length word; `length` overrides it.
  std::vector<std::uint8_t> finish(std::int64_t length = -1) const {
    std::vector<std::uint8_t> out = bytes_;
    auto total = static_cast<std::uint32_t>(length < 0 ? out.size() : length);
    std::memcpy(out.data(), &total, 4);
    return out;
  }

private:
  void append(const void* data, std::size_t size) {
    std::size_t at = bytes_.size();
    bytes_.resize(at + size);
    if (size) std::memcpy(bytes_.data() + at, data, size);
  }

  std::vector<std::uint8_t> bytes_;
};

/// Writes a message with `key` into a ring of 2^log2 records at `ring`, as
/// device code does: from slot key - 1 on, 128 payload bytes per record.
inline void writeRingMessage(std::uint8_t* ring, std::uint32_t log2Capacity, std::uint64_t key,
                             const std::vector<std::uint8_t>& payload) {
  std::uint64_t capacity = std::uint64_t(1) << log2Capacity;
  std::size_t parts = (payload.size() + 127) / 128;
  for (std::size_t part = 0; part < parts; ++part) {
    std::uint8_t* record = ring + ((key - 1 + part) % capacity) * 136;
    std::memcpy(record, &key, 8);
    std::memset(record + 8, 0, 128);
    std::memcpy(record + 8, payload.data() + part * 128, std::min<std::size_t>(128, payload.size() - part * 128));
  }
}

} // namespace quorvane::test
