#include "zstd_input.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <zstd.h>

namespace quorvane::Profile::v0 {
namespace {

/// The writer's frames hold at most 16 MiB of records at level 3, whose
/// window is far smaller; a frame asking for more than a 16 MiB window is not
/// one of ours, and refusing it keeps a hostile file from making the
/// decompressor allocate its default maximum.
constexpr int windowLogMax = 24;

[[noreturn]] void throwZstd(const char* what, std::size_t code) {
  throw std::runtime_error(std::string(what) + ": " + ZSTD_getErrorName(code));
}

} // namespace

void ZstdInput::ContextDeleter::operator()(ZSTD_DCtx_s* context) const noexcept {
  std::size_t result = ZSTD_freeDCtx(context);
  if (ZSTD_isError(result)) {
    // A destructor cannot report it, and a context that cannot be freed
    // means the decompressor's state is broken.
    std::fprintf(stderr, "Could not destroy Zstandard context: %s\n", ZSTD_getErrorName(result));
    std::abort();
  }
}

ZstdInput::ZstdInput(std::istream& stream)
    : stream(stream), context(ZSTD_createDCtx()), buffer(ZSTD_DStreamInSize()) {
  if (!context) throw std::runtime_error("Could not create Zstandard context.");
  std::size_t result = ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, windowLogMax);
  if (ZSTD_isError(result)) throwZstd("Could not reset Zstandard context", result);
}

ZstdInput::~ZstdInput() = default;

void ZstdInput::restart(std::uint64_t at) {
  std::size_t result = ZSTD_DCtx_reset(context.get(), ZSTD_reset_session_only);
  if (ZSTD_isError(result)) throwZstd("Could not reset Zstandard context", result);
  position = filled = 0;
  stream.clear();
  stream.seekg(static_cast<std::streamoff>(at));
  bufferEnd = currentFrameStart = at;
}

void ZstdInput::refill() {
  // A last chunk shorter than the buffer ends in end of file, which is not
  // an error; end of file with nothing read is, and raises as the stream's
  // own failure.
  std::ios_base::iostate raising = stream.exceptions();
  stream.exceptions(std::ios_base::badbit);
  stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  std::streamsize got = stream.gcount();
  if (got > 0 && stream.eof()) stream.clear(stream.rdstate() & ~(std::ios_base::eofbit | std::ios_base::failbit));
  stream.exceptions(raising);
  if (got <= 0) throw std::runtime_error("Unexpected end of stream.");
  position = 0;
  filled = static_cast<std::uint64_t>(got);
  bufferEnd += filled;
}

void ZstdInput::read(void* destination, std::uint64_t size) {
  ZSTD_outBuffer out{destination, size, 0};
  while (out.pos < out.size) {
    ZSTD_inBuffer in{buffer.data(), filled, position};
    std::size_t produced = out.pos;
    std::size_t result = ZSTD_decompressStream(context.get(), &out, &in);
    if (ZSTD_isError(result)) throwZstd("Could not read from Zstandard stream", result);
    bool progressed = in.pos != position || out.pos != produced;
    position = in.pos;
    if (result == 0) currentFrameStart = bufferEnd - (filled - position);
    if (progressed || out.pos == out.size) continue;
    // The decompressor may hold output of input it has already taken, so the
    // buffer is refilled only once a call made no progress at all; with both
    // buffers open zstd always makes some.
    if (position != filled) throw std::runtime_error("Could not read from Zstandard stream: no progress");
    refill();
  }
}

} // namespace quorvane::Profile::v0
