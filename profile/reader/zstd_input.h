// Decompression of a profile's record stream: Zstandard frames read from an
// input stream in buffer-sized chunks, so that memory stays bounded by the
// buffer and the decompressor's window, never by the file.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <vector>

struct ZSTD_DCtx_s;

namespace quorvane::Profile::v0 {

class ZstdInput {
public:
  /// Throws "Could not create Zstandard context." when zstd cannot.
  explicit ZstdInput(std::istream& stream);
  ZstdInput(const ZstdInput&) = delete;
  ZstdInput& operator=(const ZstdInput&) = delete;
  ~ZstdInput();

  /// Starts a new decompression session at stream offset `position`, which
  /// must be the first byte of a frame.
  void restart(std::uint64_t position);
  /// Decompresses exactly `size` bytes into `destination`; throws when the
  /// stream ends first or the data are not valid Zstandard frames.
  void read(void* destination, std::uint64_t size);
  /// Stream offset of the compressed frame the next byte comes from.
  std::uint64_t frameStart() const noexcept { return currentFrameStart; }

private:
  struct ContextDeleter {
    void operator()(ZSTD_DCtx_s* context) const noexcept;
  };
  void refill();

  std::istream& stream;
  std::unique_ptr<ZSTD_DCtx_s, ContextDeleter> context;
  std::vector<char> buffer;
  std::uint64_t position = 0;
  std::uint64_t filled = 0;
  /// Stream offset just after the buffered bytes.
  std::uint64_t bufferEnd = 0;
  std::uint64_t currentFrameStart = 0;
};

} // namespace quorvane::Profile::v0
