// What a tiled GL image refuses: a mapping whose buffer ends before the
// image's layout does (AMD's layout for the device's own tile configuration,
// read by the test's reference), and copies of an image whose mode has no
// layout on the device, whichever engine the copy's shape would take. A
// refusal leaves the buffer as it was, reaches no engine, and leaves every
// engine running.
#include <algorithm>
#include <string>
#include <vector>

#include "gl_interop_test_support.h"
#include "tiled_copy_engines.h"
#include "tiled_image_support.h"

namespace quorvane::test {
namespace {

struct ImageBuffer {
  const char* name;
  const char* arch;
  unsigned gfxMajor, gfxMinor;
  std::uint32_t addrConfig;
  int pipes, packers;
  unsigned mode;
  std::int32_t format;
  unsigned e;
  std::uint32_t width, height;
  /// A multiple of the height: the stand-in's buffer is rows of a pitch.
  std::uint64_t bufferBytes;
  bool maps;
};

class TiledImageRefusalTest : public StandinContextTest {
protected:
  /// Bytes of the buffer that are not the filler.
  static std::uint64_t changedBytes(std::uint32_t texture, std::uint64_t bufferBytes) {
    const auto* gl = static_cast<const unsigned char*>(qvglData(texture));
    std::uint64_t changed = 0;
    for (std::uint64_t i = 0; i < bufferBytes; ++i) changed += gl[i] != fillerByte(i);
    return changed;
  }

  /// A mapped image of the generation's 4 KiB D mode (blocks of 64 x 64
  /// 1-byte texels), whose copies every engine makes.
  struct ImageWithALayout {
    Surface surface;
    std::uint32_t texture = 0;
    cudaGraphicsResource_t resource = nullptr;
    cudaArray_t array = nullptr;

    ImageWithALayout(TiledImageRefusalTest& test, unsigned gfxMajor, std::uint32_t width, std::uint32_t height)
        : surface{referenceLayout(gfxMajor, 0, defaultAddrConfig, 6, 0), width, height} {
      EXPECT_TRUE(surface.layout.exists());
      texture = makeTiledTexture(glR8, gfxMajor, 6, surface, surface.bytes());
      resource = test.registerImage(texture);
      EXPECT_EQ(cudaGraphicsMapResources(1, &resource, 0), cudaSuccess);
      EXPECT_EQ(cudaGraphicsSubResourceGetMappedArray(&array, resource, 0, 0), cudaSuccess);
    }
    ImageWithALayout(const ImageWithALayout&) = delete;
    ImageWithALayout& operator=(const ImageWithALayout&) = delete;
    ~ImageWithALayout() {
      EXPECT_EQ(cudaGraphicsUnmapResources(1, &resource, 0), cudaSuccess);
      EXPECT_EQ(cudaGraphicsUnregisterResource(resource), cudaSuccess);
      qvglDeleteObject(texture);
    }
    const unsigned char* data() const { return static_cast<const unsigned char*>(qvglData(texture)); }
  };
};

// An image whose buffer ends before its layout's last block is refused when
// it is mapped, with both sizes named, and stays unmapped: tall and narrow
// (an eighth of its layout), wide, square, one byte short; of each tiled-copy
// build, and at the device's own tile configuration (a variable-size mode
// whose blocks grow with the pipes). A buffer that holds the layout maps and
// reads back every texel.
TEST_F(TiledImageRefusalTest, BuffersSmallerThanTheLayoutAreRefusedAtMapTime) {
  const ImageBuffer rows[] = {
      {"tall and narrow, an eighth of its layout", "gfx1101", 11, 0, defaultAddrConfig, 2, 0, 10, glR8, 0, 16, 1024,
       32768, false},
      {"wide, a buffer of its texels", "gfx1101", 11, 0, defaultAddrConfig, 2, 0, 10, glR8, 0, 1024, 16, 16384, false},
      {"square, at 16 pipes and 4 packers, a buffer of its texels", "gfx1101", 11, 0, sixteenPipesFourPackers, 4, 2, 26,
       glRGBA8, 2, 130, 130, 67600, false},
      {"one row, one byte short of its two blocks", "gfx1101", 11, 0, defaultAddrConfig, 2, 0, 10, glR8, 0, 300, 1,
       131071, false},
      {"one row, its two blocks", "gfx1101", 11, 0, defaultAddrConfig, 2, 0, 10, glR8, 0, 300, 1, 131072, true},
      {"group A on gfx9, tall and narrow", "gfx900", 9, 0, defaultAddrConfig, 2, 0, 9, glR8, 0, 16, 1024, 32768,
       false},
      {"group C on gfx11, a 256 KiB mode", "gfx1100", 11, 0, defaultAddrConfig, 2, 0, 29, glRGBA8, 2, 64, 64, 16384,
       false},
      {"group D on gfx12, 64 KiB blocks, two block rows", "gfx1201", 12, 0, defaultAddrConfig, 2, 0, 3, glR32F, 2, 128,
       130, 66560, false},
      {"variable-size mode at 4 pipes: one 64 KiB block", "gfx1030", 10, 3, defaultAddrConfig, 2, 0, 28, glRGBA8, 2,
       128, 128, 65536, true},
      {"variable-size mode at 16 pipes: one 256 KiB block", "gfx1030", 10, 3, sixteenPipesFourPackers, 4, 2, 28,
       glRGBA8, 2, 128, 128, 65536, false},
  };
  for (const ImageBuffer& row : rows) {
    SCOPED_TRACE(std::string(row.name) + ", " + row.arch);
    const int ordinal = deviceOrdinal(row.arch, row.pipes, row.packers);
    ASSERT_GE(ordinal, 0);
    ASSERT_EQ(cudaSetDevice(ordinal), cudaSuccess);
    const Surface surface{referenceLayout(row.gfxMajor, row.gfxMinor, row.addrConfig, row.mode, row.e), row.width,
                          row.height};
    ASSERT_TRUE(surface.layout.exists());
    ASSERT_EQ(row.bufferBytes % row.height, 0u);
    ASSERT_EQ(row.bufferBytes >= surface.bytes(), row.maps) << "the row as the reference lays the image out";
    const std::uint32_t texture = makeTiledTexture(row.format, row.gfxMajor, row.mode, surface, row.bufferBytes);
    cudaGraphicsResource_t resource = registerImage(texture);
    cudaArray_t array = nullptr;
    if (row.maps) {
      ASSERT_EQ(cudaGraphicsMapResources(1, &resource, 0), cudaSuccess);
      ASSERT_EQ(cudaGraphicsSubResourceGetMappedArray(&array, resource, 0, 0), cudaSuccess);
      EXPECT_EQ(wrongBytesRead(array, surface), 0u) << "texels read from the image";
      EXPECT_EQ(cudaGraphicsUnmapResources(1, &resource, 0), cudaSuccess);
    } else {
      expectFailure([&] { return cudaGraphicsMapResources(1, &resource, 0); }, cudaErrorInvalidGraphicsContext,
                    "Tiled GL image's layout (" + std::to_string(surface.bytes()) + " bytes at offset 0) does not fit its " +
                        std::to_string(row.bufferBytes) + "-byte buffer");
      EXPECT_EQ(cudaGraphicsSubResourceGetMappedArray(&array, resource, 0, 0), cudaErrorNotMapped);
      EXPECT_EQ(cudaGraphicsUnmapResources(1, &resource, 0), cudaErrorNotMapped);
    }
    EXPECT_EQ(cudaGraphicsUnregisterResource(resource), cudaSuccess);
    qvglDeleteObject(texture);
  }
}

struct ModeWithoutLayout {
  std::string name;
  const char* arch;
  unsigned gfxMajor;
  unsigned mode;
  std::int32_t format;
  unsigned e;
  std::string refusal;
};

// gfx11 has no layout for modes 1, 3 and 12 to 15 (nor for 1- or 16-byte
// elements in them), gfx9 none for its R modes with 16-byte elements, the
// variable-size mode 15 among them: a copy of such an image is refused on
// every engine, written and read, with the code and message of the kernel's
// refusal; no engine runs a packet of it, the buffers keep their bytes, and
// the same copy of an image whose mode has a layout runs on the shape's
// engine before and after. On gfx90a and gfx942 the SDMA engine takes the
// small copies, on gfx1100 too.
TEST_F(TiledImageRefusalTest, ModesWithoutALayoutAreRefusedOnEveryEngine) {
  std::vector<ModeWithoutLayout> rows = {
      {"mode 1, 1-byte texels", "gfx1100", 11, 1, glR8, 0, "Swizzle mode 1 has no layout for 1-byte elements on gfx11"},
      {"mode 3, 16-byte texels", "gfx1100", 11, 3, glRGBA32F, 4,
       "Swizzle mode 3 has no layout for 16-byte elements on gfx11"},
      {"mode 12, 4-byte texels", "gfx1100", 11, 12, glRGBA8, 2,
       "Swizzle mode 12 has no layout for 4-byte elements on gfx11"},
  };
  for (const char* arch : {"gfx90a", "gfx942"})
    for (unsigned mode : {3, 7, 11, 15, 19, 23, 27, 31})
      rows.push_back({"mode " + std::to_string(mode) + ", 16-byte texels", arch, 9, mode, glRGBA32F, 4,
                      "Swizzle mode " + std::to_string(mode) + " has no layout for 16-byte elements on gfx9"});
  constexpr std::uint32_t width = 64, height = 16, x0 = 4, y0 = 3, copied = 9;

  for (const ModeWithoutLayout& row : rows) {
    SCOPED_TRACE(row.name + ", " + row.arch);
    const int ordinal = deviceOrdinal(row.arch);
    ASSERT_GE(ordinal, 0);
    ASSERT_EQ(cudaSetDevice(ordinal), cudaSuccess);
    const ImageWithALayout fits(*this, row.gfxMajor, width, height);
    const Surface surface{referenceLayout(row.gfxMajor, 0, defaultAddrConfig, row.mode, row.e), width, height};
    ASSERT_FALSE(surface.layout.exists());
    const std::uint64_t bufferBytes = std::uint64_t{width} * height << row.e;
    const std::uint32_t texture = makeTiledTexture(row.format, row.gfxMajor, row.mode, surface, bufferBytes);
    cudaGraphicsResource_t resource = registerImage(texture);
    ASSERT_EQ(cudaGraphicsMapResources(1, &resource, 0), cudaSuccess) << "no layout, no size to hold";
    cudaArray_t array = nullptr;
    ASSERT_EQ(cudaGraphicsSubResourceGetMappedArray(&array, resource, 0, 0), cudaSuccess);

    for (const TiledCopyEngine& engine : tiledCopyEngines) {
      SCOPED_TRACE(engine.name);
      const std::uint64_t rowBytes = std::uint64_t{copied} << row.e, pitch = linearPitchFor(engine, rowBytes);
      unsigned char* linear = nullptr;
      ASSERT_EQ(cudaMalloc(&linear, pitch * engine.rows), cudaSuccess);
      // Writes the rectangle into the image that has a layout and reads it
      // back, on the shape's engine; the bytes that differ from the source.
      const auto copyThatFits = [&](unsigned char seed) {
        const std::uint64_t bytes = std::uint64_t{copied};
        std::vector<unsigned char> source(pitch * engine.rows);
        for (std::uint64_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i * 5 + seed);
        std::copy(source.begin(), source.end(), linear);
        EXPECT_EQ(cudaMemcpy2DToArray(fits.array, x0, y0, linear, pitch, bytes, engine.rows, cudaMemcpyDeviceToDevice),
                  cudaSuccess);
        // Device-to-device copies return before they are done.
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        std::fill(linear, linear + source.size(), 0);
        EXPECT_EQ(
            cudaMemcpy2DFromArray(linear, pitch, fits.array, x0, y0, bytes, engine.rows, cudaMemcpyDeviceToDevice),
            cudaSuccess);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        std::uint64_t wrong = 0;
        for (std::uint32_t y = 0; y < engine.rows; ++y)
          for (std::uint32_t x = 0; x < copied; ++x) {
            wrong += fits.data()[fits.surface.at(x0 + x, y0 + y)] != source[y * pitch + x];
            wrong += linear[y * pitch + x] != source[y * pitch + x];
          }
        return wrong;
      };

      // The copies' packets as the engines ran them; an engine logs each
      // completion after the host may have seen it, so only copies count.
      const auto copiesRun = [&] { return packetsOf(engineLog(), engine.engine, engine.opcode); };
      startEngineLog();
      EXPECT_EQ(copyThatFits(1), 0u) << "before the refusals";
      EXPECT_EQ(copiesRun(), 2u) << "on the shape's engine";
      const std::vector<unsigned char> linearBefore(linear, linear + pitch * engine.rows);
      expectFailure(
          [&] {
            return cudaMemcpy2DToArray(array, x0 << row.e, y0, linear, pitch, rowBytes, engine.rows,
                                       cudaMemcpyDeviceToDevice);
          },
          cudaErrorInvalidValue, row.refusal);
      expectFailure(
          [&] {
            return cudaMemcpy2DFromArray(linear, pitch, array, x0 << row.e, y0, rowBytes, engine.rows,
                                         cudaMemcpyDeviceToDevice);
          },
          cudaErrorInvalidValue, row.refusal);
      EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
      EXPECT_EQ(copiesRun(), 2u) << "no packet of the refused copies";
      EXPECT_EQ(changedBytes(texture, bufferBytes), 0u) << "nothing written to the image";
      EXPECT_EQ(std::vector<unsigned char>(linear, linear + pitch * engine.rows), linearBefore) << "nothing read";
      EXPECT_EQ(copyThatFits(7), 0u) << "after the refusals";
      EXPECT_EQ(copiesRun(), 4u) << "on the same engine, still running";
      EXPECT_EQ(cudaFree(linear), cudaSuccess);
    }
    EXPECT_EQ(cudaGraphicsUnmapResources(1, &resource, 0), cudaSuccess);
    EXPECT_EQ(cudaGraphicsUnregisterResource(resource), cudaSuccess);
    qvglDeleteObject(texture);
  }
}

} // namespace
} // namespace quorvane::test
