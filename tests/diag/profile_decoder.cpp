/*
 * Decodes a profile file for the tests. It first checks the magic and version held in the file's
 * first 16 bytes. It then walks the rest of the file as a run of zstd frames: decompressFrame
 * decompresses each frame on its own, and parseRecords splits it into size-prefixed records.
 * decodeProfile keeps each frame's records and uncompressed size apart, so tests can check where
 * frames end, and records() joins them again in file order. Any malformed input ends in
 * std::runtime_error.
 */
#include "profile_decoder.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include <zstd.h>

namespace quorvane::testing {
namespace {

// Streams one frame through a fresh context, one output chunk at a time. ZSTD_decompressStream
// returns 0 only once the frame is complete, so pending starts at 1 to enter the loop.
std::string decompressFrame(const char* data, std::size_t size) {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
  std::string content;
  std::vector<char> chunk(ZSTD_DStreamOutSize());
  ZSTD_inBuffer input{data, size, 0};
  std::size_t pending = 1;
  while (pending != 0) {
    ZSTD_outBuffer output{chunk.data(), chunk.size(), 0};
    pending = ZSTD_decompressStream(context.get(), &output, &input);
    if (ZSTD_isError(pending)) throw std::runtime_error(ZSTD_getErrorName(pending));
    content.append(chunk.data(), output.pos);
    // If all input is used, nothing came out and the frame is still unfinished, the input ended
    // inside the frame; without this check the loop would never end.
    if (pending != 0 && input.pos == input.size && output.pos == 0) throw std::runtime_error("frame cut short");
  }
  return content;
}

std::vector<DecodedRecord> parseRecords(const std::string& content) {
  std::vector<DecodedRecord> records;
  std::size_t at = 0;
  while (at < content.size()) {
    DecodedRecord record{};
    if (content.size() - at < sizeof(record.header)) throw std::runtime_error("record header cut by frame end");
    std::memcpy(&record.header, content.data() + at, sizeof(record.header));
    // A size below the header's own would give a negative body length, and a size of zero would
    // never move `at` forward.
    if (record.header.size < sizeof(record.header)) throw std::runtime_error("record size below 24");
    if (content.size() - at < record.header.size) throw std::runtime_error("record cut by frame end");
    record.body = content.substr(at + sizeof(record.header), record.header.size - sizeof(record.header));
    records.push_back(std::move(record));
    // Records lie back to back: the next header starts exactly `size` bytes after this one.
    at += records.back().header.size;
  }
  return records;
}

} // namespace

std::vector<std::string> DecodedRecord::strings(std::size_t fixedSize) const {
  std::vector<std::string> texts;
  // Requiring the final NUL means every find below hits a NUL, so `end` is never npos. A fixedSize
  // at or past the body's end gives an empty list.
  if (body.empty() || body.back() != '\0') throw std::runtime_error("record does not end with NUL");
  std::size_t at = fixedSize;
  while (at < body.size()) {
    std::size_t end = body.find('\0', at);
    texts.push_back(body.substr(at, end - at));
    at = end + 1;
  }
  return texts;
}

std::vector<DecodedRecord> DecodedProfile::records() const {
  std::vector<DecodedRecord> all;
  for (const auto& frame : frames) all.insert(all.end(), frame.begin(), frame.end());
  return all;
}

DecodedProfile decodeProfile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot open " + path);
  // The whole file is read into memory before any check.
  std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (bytes.size() < Profile::v0::profileFileHeaderSize) throw std::runtime_error("file header cut short");
  std::uint64_t magic = 0;
  std::uint64_t version = 0;
  std::memcpy(&magic, bytes.data(), 8);
  std::memcpy(&version, bytes.data() + 8, 8);
  if (magic != Profile::v0::profileFileMagic || version != Profile::v0::profileFileVersion)
    throw std::runtime_error("not a version 0 profile");
  DecodedProfile profile;
  std::size_t at = Profile::v0::profileFileHeaderSize;
  while (at < bytes.size()) {
    // Each frame is located before it is decompressed, so every frame must decode by itself; a
    // frame that depends on the next one fails here.
    std::size_t frameSize = ZSTD_findFrameCompressedSize(bytes.data() + at, bytes.size() - at);
    if (ZSTD_isError(frameSize)) throw std::runtime_error(ZSTD_getErrorName(frameSize));
    std::string content = decompressFrame(bytes.data() + at, frameSize);
    // A frame with no content is rejected, so every frame holds at least one record.
    if (content.empty()) throw std::runtime_error("empty frame");
    profile.frameSizes.push_back(content.size());
    profile.frames.push_back(parseRecords(content));
    at += frameSize;
  }
  return profile;
}

} // namespace quorvane::testing
