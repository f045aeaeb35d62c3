// Mapped GL images copied while another GPU is current: the copy runs on the
// GPU the image is mapped on and follows that GPU's layout (the test's
// reference at its architecture and tile configuration), both ways and
// through a graph's copy node, whatever the current GPU's own layout; a copy
// whose linear side is memory the image's GPU cannot reach is refused before
// anything runs, and copies after it work. CMake runs this program on three
// machines: an XGMI pair of gfx90a at two tile configurations, gfx90a with
// gfx1100 on PCIe with peer access, and the same pair without it.
#include <algorithm>
#include <string>
#include <vector>

#include "gl_interop_test_support.h"
#include "tiled_image_support.h"

namespace quorvane::test {
namespace {

/// A GPU the machines have, and the image mapped on it: an XOR mode, whose
/// layout differs from the other GPU's reading of it.
struct MachineGpu {
  const char* arch;
  int pipes;
  std::uint32_t addrConfig;
  unsigned gfxMajor, gfxMinor;
  unsigned mode;
  std::int32_t format;
  unsigned e;
};
constexpr MachineGpu machineGpus[] = {
    {"gfx90a", 2, defaultAddrConfig, 9, 0, 25, glRGBA8, 2},
    {"gfx90a", 3, eightPipes, 9, 0, 25, glRGBA8, 2},
    {"gfx1100", 2, defaultAddrConfig, 11, 0, 26, glRG32F, 3},
};

/// Where the copy's linear side lies.
enum class Linear { pageableHost, imageGpu, currentGpu };

struct OtherGpuCopy {
  const char* name;
  Linear linear;
  /// Peer access asked for, where the machine has it.
  bool currentReachesImage, imageReachesCurrent;
};

/// Byte i of the linear side before the copies.
unsigned char linearByte(std::uint64_t i) { return static_cast<unsigned char>(i * 23 + 5); }

/// Byte k of texel (x, y) as the write puts it.
unsigned char writtenByte(std::uint32_t x, std::uint32_t y, std::uint64_t k) {
  return static_cast<unsigned char>(x * 11 + y * 3 + k * 29 + 0x61);
}

const MachineGpu& machineGpu(int ordinal) {
  const Device& device = *LibraryContext::get(false)->devices.at(ordinal);
  for (const MachineGpu& gpu : machineGpus)
    if (device.agentName == gpu.arch && device.tileConfig[0] == gpu.pipes) return gpu;
  ADD_FAILURE() << device.agentName << " is none of the machines' GPUs";
  return machineGpus[0];
}

/// Has `from` reach `to`'s memory where the machine allows it; whether it
/// does.
bool reach(int from, int to) {
  int possible = 0;
  EXPECT_EQ(cudaDeviceCanAccessPeer(&possible, from, to), cudaSuccess);
  EXPECT_EQ(cudaSetDevice(from), cudaSuccess);
  EXPECT_EQ(cudaDeviceEnablePeerAccess(to, 0), possible ? cudaSuccess : cudaErrorInvalidDevice);
  return possible != 0;
}

void endReach(int from, int to) {
  EXPECT_EQ(cudaSetDevice(from), cudaSuccess);
  EXPECT_EQ(cudaDeviceDisablePeerAccess(to), cudaSuccess);
}

/// The image as the current GPU's copies see it, with its linear side.
struct OtherGpuImage {
  Surface surface;
  std::uint32_t texture = 0;
  const unsigned char* gl = nullptr;
  /// The bytes of the driver's buffer, every one of which the test checks.
  std::vector<unsigned char> glBefore;
  cudaArray_t array = nullptr;
  void* linear = nullptr;
  std::uint64_t rowBytes = 0;

  std::uint64_t size() const { return rowBytes * surface.height; }
  std::vector<unsigned char> glBytes() const { return {gl, gl + glBefore.size()}; }

  /// The bytes of the linear side.
  std::vector<unsigned char> linearBytes() const {
    std::vector<unsigned char> bytes(size());
    EXPECT_EQ(cudaMemcpy(bytes.data(), linear, size(), cudaMemcpyDefault), cudaSuccess);
    return bytes;
  }

  /// Linear bytes of texels, `texel` giving byte k of texel (x, y).
  template <typename Texel> std::vector<unsigned char> rows(Texel texel) const {
    const std::uint64_t e = surface.elementBytes();
    std::vector<unsigned char> bytes(size());
    for (std::uint32_t y = 0; y < surface.height; ++y)
      for (std::uint32_t x = 0; x < surface.width; ++x)
        for (std::uint64_t k = 0; k < e; ++k) bytes[y * rowBytes + x * e + k] = texel(x, y, k);
    return bytes;
  }

  /// The whole image read into the linear side, on the stream or through a
  /// graph's copy node launched there.
  cudaError_t read(bool throughGraph) const {
    if (!throughGraph)
      return cudaMemcpy2DFromArray(linear, rowBytes, array, 0, 0, rowBytes, surface.height, cudaMemcpyDefault);
    cudaMemcpy3DParms copy{};
    copy.srcArray = array;
    copy.dstPtr = make_cudaPitchedPtr(linear, rowBytes, surface.width, surface.height);
    copy.extent = {surface.width, surface.height, 1};
    copy.kind = cudaMemcpyDefault;
    cudaGraph_t graph = nullptr;
    cudaGraphNode_t node = nullptr;
    cudaGraphExec_t exec = nullptr;
    EXPECT_EQ(cudaGraphCreate(&graph, 0), cudaSuccess);
    EXPECT_EQ(cudaGraphAddMemcpyNode(&node, graph, nullptr, 0, &copy), cudaSuccess);
    EXPECT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
    const cudaError_t launched = cudaGraphLaunch(exec, nullptr);
    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
    return launched;
  }

  cudaError_t write() const {
    return cudaMemcpy2DToArray(array, 0, 0, linear, rowBytes, rowBytes, surface.height, cudaMemcpyDefault);
  }
};

/// Bytes that differ.
std::uint64_t differing(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  std::uint64_t count = 0;
  for (std::uint64_t i = 0; i < a.size() && i < b.size(); ++i) count += a[i] != b[i];
  return count + (a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
}

class TiledImageOtherGpuTest : public StandinContextTest {
protected:
  /// Maps an image on `imageOrdinal` and, with `currentOrdinal` current,
  /// copies it whole both ways between it and the row's linear side.
  void copyWithOtherGpuCurrent(const OtherGpuCopy& row, int imageOrdinal, int currentOrdinal) {
    const MachineGpu& gpu = machineGpu(imageOrdinal);
    SCOPED_TRACE(std::string(row.name) + ", image on " + std::to_string(imageOrdinal) + " (" + gpu.arch +
                 "), device " + std::to_string(currentOrdinal) + " current");
    ASSERT_EQ(cudaSetDevice(imageOrdinal), cudaSuccess);
    OtherGpuImage image;
    Surface& surface = image.surface;
    surface.layout = referenceLayout(gpu.gfxMajor, gpu.gfxMinor, gpu.addrConfig, gpu.mode, gpu.e);
    ASSERT_TRUE(surface.layout.exists());
    surface.width = (2u << surface.layout.widthBits) + 20;
    surface.height = (1u << surface.layout.heightBits) + 11;
    image.rowBytes = surface.width * surface.elementBytes();
    // One block past the layout's bytes, which must stay as they are.
    const std::uint64_t bufferBytes = surface.bytes() + (std::uint64_t{1} << surface.layout.blockBits);
    image.texture = makeTiledTexture(gpu.format, gpu.gfxMajor, gpu.mode, surface, bufferBytes);
    image.gl = static_cast<const unsigned char*>(qvglData(image.texture));
    image.glBefore.assign(image.gl, image.gl + (bufferBytes + surface.height - 1) / surface.height * surface.height);
    cudaGraphicsResource_t resource = registerImage(image.texture);
    ASSERT_EQ(cudaGraphicsMapResources(1, &resource, 0), cudaSuccess);
    ASSERT_EQ(cudaGraphicsSubResourceGetMappedArray(&image.array, resource, 0, 0), cudaSuccess);

    const bool currentReaches = row.currentReachesImage && reach(currentOrdinal, imageOrdinal);
    const bool imageReaches = row.imageReachesCurrent && reach(imageOrdinal, currentOrdinal);
    std::vector<unsigned char> host;
    if (row.linear == Linear::pageableHost) {
      host.resize(image.size());
      image.linear = host.data();
    } else {
      ASSERT_EQ(cudaSetDevice(row.linear == Linear::imageGpu ? imageOrdinal : currentOrdinal), cudaSuccess);
      ASSERT_EQ(cudaMalloc(&image.linear, image.size()), cudaSuccess);
    }
    ASSERT_EQ(cudaSetDevice(currentOrdinal), cudaSuccess);
    if (row.linear != Linear::currentGpu || imageReaches)
      copyBothWays(image);
    else
      expectRefused(image, "A tiled copy runs on its surface's device " + std::to_string(imageOrdinal) +
                               ", which cannot reach the linear side's memory on device " +
                               std::to_string(currentOrdinal));

    if (row.linear != Linear::pageableHost) {
      EXPECT_EQ(cudaFree(image.linear), cudaSuccess);
    }
    if (imageReaches) endReach(imageOrdinal, currentOrdinal);
    if (currentReaches) endReach(currentOrdinal, imageOrdinal);
    ASSERT_EQ(cudaSetDevice(imageOrdinal), cudaSuccess);
    EXPECT_EQ(cudaGraphicsUnmapResources(1, &resource, 0), cudaSuccess);
    EXPECT_EQ(cudaGraphicsUnregisterResource(resource), cudaSuccess);
    qvglDeleteObject(image.texture);
  }

  /// Reads every texel, writes every texel anew and reads them back through
  /// a graph; no byte of the buffer outside the texels changes.
  static void copyBothWays(const OtherGpuImage& image) {
    EXPECT_EQ(image.read(false), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(differing(image.linearBytes(), image.rows(texelByte)), 0u) << "bytes read from the image";

    const std::vector<unsigned char> written = image.rows(writtenByte);
    ASSERT_EQ(cudaMemcpy(image.linear, written.data(), written.size(), cudaMemcpyDefault), cudaSuccess);
    EXPECT_EQ(image.write(), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    std::vector<unsigned char> expected = image.glBefore;
    const Surface& surface = image.surface;
    for (std::uint32_t y = 0; y < surface.height; ++y)
      for (std::uint32_t x = 0; x < surface.width; ++x)
        for (std::uint64_t k = 0; k < surface.elementBytes(); ++k)
          expected[surface.at(x, y) + k] = writtenByte(x, y, k);
    EXPECT_EQ(differing(image.glBytes(), expected), 0u) << "bytes of the image's buffer after the write";

    const std::vector<unsigned char> zeros(image.size());
    ASSERT_EQ(cudaMemcpy(image.linear, zeros.data(), zeros.size(), cudaMemcpyDefault), cudaSuccess);
    EXPECT_EQ(image.read(true), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(differing(image.linearBytes(), written), 0u) << "bytes read through a graph's copy node";
  }

  /// Both copies and the graph's are refused and change nothing; the image
  /// reads through host memory afterwards, and the linear side's GPU copies.
  static void expectRefused(const OtherGpuImage& image, const std::string& refusal) {
    std::vector<unsigned char> before(image.size());
    for (std::uint64_t i = 0; i < before.size(); ++i) before[i] = linearByte(i);
    ASSERT_EQ(cudaMemcpy(image.linear, before.data(), before.size(), cudaMemcpyDefault), cudaSuccess);
    expectFailure([&] { return image.read(false); }, cudaErrorNotSupported, refusal);
    expectFailure([&] { return image.write(); }, cudaErrorNotSupported, refusal);
    expectFailure([&] { return image.read(true); }, cudaErrorNotSupported, refusal);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(differing(image.linearBytes(), before), 0u) << "bytes of the linear side after the refusals";
    EXPECT_EQ(differing(image.glBytes(), image.glBefore), 0u) << "bytes of the image's buffer after the refusals";

    EXPECT_EQ(wrongBytesRead(image.array, image.surface), 0u) << "the image read after the refusals";
    const std::uint64_t half = image.size() / 2;
    auto* linear = static_cast<unsigned char*>(image.linear);
    ASSERT_EQ(cudaMemcpy(linear + half, linear, half, cudaMemcpyDeviceToDevice), cudaSuccess);
    std::copy(before.begin(), before.begin() + half, before.begin() + half);
    EXPECT_EQ(differing(image.linearBytes(), before), 0u) << "a copy on the linear side's GPU after the refusals";
  }
};

// Each GPU's image copied with the other GPU current, the linear side in
// host memory, in the image GPU's memory, and in the current GPU's memory
// with each choice of peer access: copied in the image GPU's layout where
// that GPU reaches the linear side, refused where it does not (without peer
// access, or with only the current GPU reaching the image's).
TEST_F(TiledImageOtherGpuTest, CopiesRunOnTheImagesGpu) {
  const OtherGpuCopy rows[] = {
      {"pageable host memory", Linear::pageableHost, false, false},
      {"the image GPU's memory", Linear::imageGpu, false, false},
      {"the current GPU's memory without peer access", Linear::currentGpu, false, false},
      {"the current GPU's memory, the current GPU reaching the image's", Linear::currentGpu, true, false},
      {"the current GPU's memory, the image's GPU reaching it", Linear::currentGpu, false, true},
      {"the current GPU's memory, peer access both ways", Linear::currentGpu, true, true},
  };
  ASSERT_EQ(LibraryContext::get(false)->devices.size(), 2u) << "a machine of two GPUs";
  for (const OtherGpuCopy& row : rows) {
    for (int image = 0; image < 2; ++image) copyWithOtherGpuCurrent(row, image, 1 - image);
  }
}

} // namespace
} // namespace quorvane::test
