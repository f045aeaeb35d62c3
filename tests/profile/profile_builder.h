// Builds profile files in memory for the reader's and viewer's tests: records
// are encoded by the runtime's own record encoder and compressed by its
// Zstandard writer, so what the tests read is what the writer produces;
// raw() and header() write what no writer would, for the error cases.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include <quorvane/profile_format.h>

#include "foundation/zstd_writer.h"

namespace quorvane::testing {

namespace Records = Profile::v0::Records;
using Profile::v0::RecordType;

class ProfileBuilder {
public:
  ProfileBuilder();

  template <typename Body>
  ProfileBuilder& add(RecordType type, const Body& body, std::initializer_list<std::string_view> strings = {},
                      std::uint64_t timestamp = 0, std::uint64_t thread = 0) {
    return addRaw(type, &body, sizeof body, strings, timestamp, thread);
  }
  ProfileBuilder& addRaw(RecordType type, const void* body, std::uint64_t size,
                         std::initializer_list<std::string_view> strings, std::uint64_t timestamp,
                         std::uint64_t thread);

  /// Common records with plausible contents.
  ProfileBuilder& api(std::uint16_t id, std::string_view name, std::uint64_t timestamp = 0);
  ProfileBuilder& apiCall(std::uint16_t id, std::uint64_t start, std::uint64_t end, std::uint64_t thread = 0);
  ProfileBuilder& device(const Records::Device& device, std::string_view name = "gfx90a");
  ProfileBuilder& device(std::uint8_t index) { return device(gfx90a(index)); }
  ProfileBuilder& kernel(std::uint32_t id, std::uint8_t device, std::string_view name, std::uint8_t wgpMode = 0,
                         std::uint16_t vgprs = 32, std::uint16_t sgprs = 24, std::uint32_t groupSegment = 0);
  ProfileBuilder& launch(std::uint64_t launchId, std::uint32_t kernelId, std::uint64_t gpuStart,
                         std::uint64_t gpuEnd, std::uint32_t block = 256, std::uint32_t grid = 1024,
                         std::uint32_t dynamicShared = 0);
  ProfileBuilder& launchStart(const Records::KernelLaunchStart& start, std::uint64_t timestamp = 0);
  ProfileBuilder& launchEnd(std::uint64_t launchId, std::uint64_t gpuStart, std::uint64_t gpuEnd);
  ProfileBuilder& memOp(const Records::MemOp& op, std::uint64_t timestamp);
  ProfileBuilder& end(std::uint64_t timestamp = 0);

  /// A record header with any size, and no body.
  ProfileBuilder& header(std::uint8_t type, std::uint32_t size, std::uint64_t timestamp = 0);
  /// Bytes into the record stream as they are.
  ProfileBuilder& raw(std::string_view bytes);
  /// Ends the current frame.
  ProfileBuilder& frame();

  /// The file: the header and the frames, the last one ended.
  std::string bytes();
  /// The record stream, uncompressed.
  const std::string& records() const { return stream; }

  /// A device with gfx90a's figures: wave 64, 4 SIMDs, 104 CUs, 32768 VGPRs
  /// (counted across the lanes) and 800 SGPRs per SIMD.
  static Records::Device gfx90a(std::uint8_t index);
  /// A device with gfx1100's figures: wave 32, 2 SIMDs, 2 CUs per WGP, 96
  /// CUs, 32768 VGPRs and 2048 SGPRs per SIMD.
  static Records::Device gfx1100(std::uint8_t index);
  static Records::MemOp copy(std::uint8_t flags, std::uint64_t size, std::uint64_t hostStart,
                             std::uint64_t gpuStart = 0, std::uint64_t gpuEnd = 0);
  static Records::MemOp fill(std::uint8_t flags, std::uint8_t width, std::uint64_t size, std::uint64_t gpuStart,
                             std::uint64_t gpuEnd);

private:
  std::ostringstream file;
  std::string stream;
  std::unique_ptr<ZstdWriter> zstd;
};

} // namespace quorvane::testing
