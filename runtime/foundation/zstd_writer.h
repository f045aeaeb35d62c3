// Streaming Zstandard writer: compresses a byte stream into frames and writes
// the compressed bytes to an output stream as zstd produces them.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>

#include <quorvane/export.h>

struct ZSTD_CCtx_s;

namespace quorvane {

/// The profile writer's compressor. Each frame carries a content checksum, so
/// a reader can check every frame on its own; the caller ends a frame (and
/// starts the next) with `finish`.
///
/// Failures are thrown by `write`, `finish` and `close`: zstd failures as
/// veldo::ErrorCodeException<cudaError> 999, output failures as the stream's
/// own exceptions. The destructor never throws; an owner that must know
/// whether the last frame reached the stream calls `close` first.
class QUORVANE_EXPORT ZstdWriter {
public:
  /// The profile writer passes level 3 and no worker threads. Switches
  /// `output` to throw on any error state.
  ZstdWriter(std::ostream& output, int compressionLevel, int workerThreads);
  ZstdWriter(const ZstdWriter&) = delete;
  ZstdWriter& operator=(const ZstdWriter&) = delete;
  /// Ends the current frame when it can; failures are swallowed here.
  ~ZstdWriter();

  /// Compresses `size` bytes into the current frame; output is written as
  /// zstd produces it. Writing nothing changes nothing.
  void write(const void* data, std::uint64_t size);

  /// Ends the current frame (with its checksum) and writes the rest of it. A
  /// frame is never ended empty: without bytes since the last finish this
  /// does nothing.
  void finish();

  /// Ends the current frame and frees the compression context; the writer
  /// cannot be used afterwards. Reports what the destructor would swallow.
  void close();

  /// Uncompressed bytes written into the current frame.
  std::uint64_t getFrameBytes() const noexcept { return frameBytes; }

private:
  struct ContextDeleter {
    void operator()(ZSTD_CCtx_s* context) const noexcept;
  };

  void compress(const void* data, std::uint64_t size, int directive, const char* failure);

  std::ostream& output;
  std::unique_ptr<ZSTD_CCtx_s, ContextDeleter> context;
  std::unique_ptr<char[]> buffer;
  std::uint64_t bufferSize;
  std::uint64_t frameBytes = 0;
  /// Set once a write or finish has failed: the frame in progress is lost,
  /// and the destructor must not try to end it again.
  bool failed = false;
};

} // namespace quorvane
