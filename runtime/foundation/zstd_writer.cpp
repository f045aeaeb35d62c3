/*
 * Streams bytes through a zstd compression context into checksummed frames written to an
 * std::ostream. `write` and `finish` both go through `compress`, which repeatedly drains one fixed
 * output buffer (ZSTD_CStreamOutSize bytes) into the stream until zstd is done with the input or
 * the frame. Any throw there sets `failed`, so the destructor does not try to end a broken frame.
 * `close` frees the context and reports what fails; afterwards `compress` refuses to run.
 */
#include "foundation/zstd_writer.h"

#include <ostream>

#include <zstd.h>

#include <veldo/exception.h>

namespace quorvane {
namespace {

using ErrorCodeException = veldo::ErrorCodeException<cudaError>;

[[noreturn]] void throwZstdError(const char* text, std::size_t result) {
  throw ErrorCodeException(cudaErrorUnknown, "%s, Zstandard error: %s", text,
                           ZSTD_getErrorName(result));
}

void setParameter(ZSTD_CCtx* context, ZSTD_cParameter parameter, int value, const char* failure) {
  std::size_t result = ZSTD_CCtx_setParameter(context, parameter, value);
  if (ZSTD_isError(result)) throwZstdError(failure, result);
}

} // namespace

void ZstdWriter::ContextDeleter::operator()(ZSTD_CCtx_s* context) const noexcept {
  ZSTD_freeCCtx(context);
}

ZstdWriter::ZstdWriter(std::ostream& output, int compressionLevel, int workerThreads)
    : output(output), context(ZSTD_createCCtx()), bufferSize(ZSTD_CStreamOutSize()) {
  buffer = std::make_unique<char[]>(bufferSize);
  // Stream errors now throw out of `output.write` inside `compress`, where they mark the writer
  // failed.
  output.exceptions(std::ios::badbit | std::ios::failbit | std::ios::eofbit);
  if (!context)
    throw ErrorCodeException(cudaErrorInitializationError, "%s",
                             "Could not create Zstandard context.");
  setParameter(context.get(), ZSTD_c_checksumFlag, 1, "Could not enable Zstandard checksums.");
  setParameter(context.get(), ZSTD_c_compressionLevel, compressionLevel,
               "Could not set Zstandard compression level.");
  setParameter(context.get(), ZSTD_c_nbWorkers, workerThreads,
               "Could not set number of Zstandard worker threads.");
}

ZstdWriter::~ZstdWriter() {
  if (!context || failed) return;
  try {
    finish();
  } catch (...) {
    // Nobody can take an exception from here; `close` is the way to hear
    // about a last frame that could not be written.
  }
}

void ZstdWriter::compress(const void* data, std::uint64_t size, int directive,
                          const char* failure) {
  if (!context)
    throw ErrorCodeException(cudaErrorUnknown, "%s", "Zstandard writer used after it was closed.");
  // The header takes an int so zstd's types stay out of it.
  auto mode = static_cast<ZSTD_EndDirective>(directive);
  ZSTD_inBuffer input{data, size, 0};
  try {
    for (;;) {
      ZSTD_outBuffer out{buffer.get(), bufferSize, 0};
      std::size_t remaining = ZSTD_compressStream2(context.get(), &out, &input, mode);
      if (ZSTD_isError(remaining)) throwZstdError(failure, remaining);
      if (out.pos > 0) output.write(buffer.get(), static_cast<std::streamsize>(out.pos));
      // With the end directive `remaining` counts bytes still to flush, so the frame is complete
      // at zero; with continue, zstd may keep input buffered internally, so consuming all of it is
      // enough.
      bool done = mode == ZSTD_e_end ? remaining == 0 : input.pos == input.size;
      if (done) return;
    }
  } catch (...) {
    failed = true;
    throw;
  }
}

void ZstdWriter::write(const void* data, std::uint64_t size) {
  // Returns before touching the context, so an empty write even after `close` does not throw.
  if (size == 0) return;
  compress(data, size, ZSTD_e_continue, "Could not write Zstandard chunk.");
  // Counted only after the compression succeeded.
  frameBytes += size;
}

void ZstdWriter::finish() {
  if (frameBytes == 0) return;
  frameBytes = 0;
  compress(nullptr, 0, ZSTD_e_end, "Could not write last Zstandard chunk.");
}

void ZstdWriter::close() {
  if (!context) return;
  if (!failed) finish();
  // Released first, so the context is null even if freeing reports an error; a later `close` then
  // returns at once.
  std::size_t result = ZSTD_freeCCtx(context.release());
  if (ZSTD_isError(result)) throwZstdError("Could not destroy Zstandard context.", result);
}

} // namespace quorvane
