#include "foundation/zstd_writer.h"

#include <cstdint>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <zstd.h>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

/// The frames of a compressed stream, each decoded on its own.
struct DecodedFrame {
  std::string content;
  bool hasChecksum;
};

std::vector<DecodedFrame> decodeFrames(const std::string& compressed) {
  std::vector<DecodedFrame> frames;
  const char* data = compressed.data();
  std::size_t left = compressed.size();
  while (left > 0) {
    std::size_t frameSize = ZSTD_findFrameCompressedSize(data, left);
    if (ZSTD_isError(frameSize)) throw std::runtime_error(ZSTD_getErrorName(frameSize));
    // Frame header descriptor after the 4-byte magic; bit 2 says whether
    // the frame ends with a content checksum.
    bool hasChecksum = (static_cast<unsigned char>(data[4]) >> 2 & 1) != 0;

    ZSTD_DCtx* context = ZSTD_createDCtx();
    std::string content;
    ZSTD_inBuffer input{data, frameSize, 0};
    std::vector<char> chunk(ZSTD_DStreamOutSize());
    std::size_t result = 1;
    while (result != 0) {
      ZSTD_outBuffer output{chunk.data(), chunk.size(), 0};
      result = ZSTD_decompressStream(context, &output, &input);
      if (ZSTD_isError(result)) {
        ZSTD_freeDCtx(context);
        throw std::runtime_error(ZSTD_getErrorName(result));
      }
      content.append(chunk.data(), output.pos);
      if (result != 0 && input.pos == input.size && output.pos < output.size)
        throw std::runtime_error("truncated frame");
    }
    ZSTD_freeDCtx(context);
    frames.push_back({content, hasChecksum});
    data += frameSize;
    left -= frameSize;
  }
  return frames;
}

TEST(ZstdWriter, FinishWithoutDataAndEmptyWritesProduceNothing) {
  std::ostringstream out;
  ZstdWriter writer(out, 3, 0);
  writer.finish();
  writer.write("", 0);
  EXPECT_EQ(writer.getFrameBytes(), 0u);
  writer.finish();
  writer.close();
  EXPECT_TRUE(out.str().empty());
}

TEST(ZstdWriter, EachFinishEndsOneChecksummedFrame) {
  std::ostringstream out;
  {
    ZstdWriter writer(out, 3, 0);
    writer.write("0123456789", 10);
    EXPECT_EQ(writer.getFrameBytes(), 10u);
    writer.finish();
    writer.finish(); // a second finish in a row adds no empty frame
    EXPECT_EQ(writer.getFrameBytes(), 0u);
    writer.write("after", 5);
    // The destructor ends the last frame.
  }
  auto frames = decodeFrames(out.str());
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].content, "0123456789");
  EXPECT_EQ(frames[1].content, "after");
  EXPECT_TRUE(frames[0].hasChecksum);
  EXPECT_TRUE(frames[1].hasChecksum);
}

TEST(ZstdWriter, LargeStreamsRoundTrip) {
  std::string data;
  for (unsigned i = 0; data.size() < (6u << 20); ++i)
    data += std::to_string(i * 2654435761u) + ',';
  std::ostringstream out;
  ZstdWriter writer(out, 3, 0);
  for (std::size_t at = 0; at < data.size(); at += 100000)
    writer.write(data.data() + at, std::min<std::size_t>(100000, data.size() - at));
  writer.close();
  auto frames = decodeFrames(out.str());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].content, data);
}

TEST(ZstdWriter, CorruptedChecksumIsDetected) {
  std::ostringstream out;
  ZstdWriter writer(out, 3, 0);
  writer.write("checked content", 15);
  writer.close();
  std::string compressed = out.str();
  compressed.back() ^= 0x5a; // the last four bytes are the checksum
  EXPECT_THROW(decodeFrames(compressed), std::runtime_error);
}

/// A stream whose every write fails, as on a full disk.
class FailingBuffer : public std::streambuf {
protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(ZstdWriter, OutputFailureIsThrownByTheCallNotFromTheDestructor) {
  FailingBuffer buffer;
  std::string noise(1 << 20, '\0');
  std::uint32_t state = 12345;
  for (char& c : noise)
    c = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
  {
    std::ostream out(&buffer);
    ZstdWriter writer(out, 3, 0);
    // A megabyte of noise makes zstd emit blocks while writing.
    EXPECT_THROW(writer.write(noise.data(), noise.size()), std::ios_base::failure);
  }
  {
    std::ostream out(&buffer);
    ZstdWriter writer(out, 3, 0);
    writer.write("small", 5); // stays inside zstd's buffers
    EXPECT_THROW(writer.close(), std::ios_base::failure);
  }
  {
    std::ostream out(&buffer);
    ZstdWriter writer(out, 3, 0);
    writer.write("small", 5);
    // Destroyed with a frame that cannot be written: nothing escapes.
  }
}

} // namespace
} // namespace quorvane
