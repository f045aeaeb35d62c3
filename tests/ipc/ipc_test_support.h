// Handles passed to child processes as text.
#pragma once

#include <cstdio>
#include <string>

#include <cuda_runtime_api.h>

namespace quorvane::test {

// Writes each byte of the handle's reserved array as two lowercase hex digits, so the text is
// twice the array's length. `digits` holds the two digits and the terminator.
inline std::string handleText(const cudaIpcMemHandle_t& handle) {
  std::string text;
  char digits[3];
  for (char byte : handle.reserved) {
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(byte));
    text += digits;
  }
  return text;
}

// Reads two hex digits per byte. Text that is too short leaves the remaining bytes zero, and
// std::stoul throws on a pair that is not hex.
inline cudaIpcMemHandle_t handleFromText(const std::string& text) {
  cudaIpcMemHandle_t handle{};
  for (std::size_t i = 0; i < sizeof(handle.reserved) && 2 * i + 1 < text.size(); ++i)
    handle.reserved[i] = static_cast<char>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
  return handle;
}

} // namespace quorvane::test
