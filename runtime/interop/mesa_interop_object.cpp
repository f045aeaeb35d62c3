// GL buffers and images registered through a Mesa-driven context, and
// their export through Mesa's GL interop interface (version 1 records).
#include <algorithm>
#include <array>
#include <cstddef>

#include "foundation/api_error.h"
#include "foundation/file_descriptor.h"
#include "interop/gl_context.h"
#include "interop/interop_object.h"

namespace quorvane {
namespace {

// GL enumerants passed to glGetTexLevelParameteriv in describeImage and to the named-buffer query
// in exportResource.
constexpr std::uint32_t glTextureWidth = 0x1000;
constexpr std::uint32_t glTextureHeight = 0x1001;
constexpr std::uint32_t glTextureInternalFormat = 0x1003;
constexpr std::uint32_t glBufferSize = 0x8764;

// One GL internal format that interop accepts: the channel description copied into the object's
// format, and the bytes per texel that describeImage multiplies into imageSize.
struct ImageFormat {
  std::int32_t internalFormat;
  cudaChannelFormatDesc channels;
  std::uint32_t bytesPerTexel;
};

// describeImage searches this table linearly; an image whose internal format is not listed fails
// registration with code 801.
constexpr std::array<ImageFormat, 10> imageFormats{{
    {0x8229, {8, 0, 0, 0, cudaChannelFormatKindUnsigned}, 1},     // GL_R8
    {0x822B, {8, 8, 0, 0, cudaChannelFormatKindUnsigned}, 2},     // GL_RG8
    {0x822D, {16, 0, 0, 0, cudaChannelFormatKindFloat}, 2},       // GL_R16F
    {0x822E, {32, 0, 0, 0, cudaChannelFormatKindFloat}, 4},       // GL_R32F
    {0x822F, {16, 16, 0, 0, cudaChannelFormatKindFloat}, 4},      // GL_RG16F
    {0x8230, {32, 32, 0, 0, cudaChannelFormatKindFloat}, 8},      // GL_RG32F
    {0x8236, {32, 0, 0, 0, cudaChannelFormatKindUnsigned}, 4},    // GL_R32UI
    {0x8058, {8, 8, 8, 8, cudaChannelFormatKindUnsigned}, 4},     // GL_RGBA8
    {0x881A, {16, 16, 16, 16, cudaChannelFormatKindFloat}, 8},    // GL_RGBA16F
    {0x8814, {32, 32, 32, 32, cudaChannelFormatKindFloat}, 16},   // GL_RGBA32F
}};

/// Mesa's version-1 export records.
struct ExportInput {
  // Filled with version 1, the GL target and the object name; the value-initialisation at the call
  // zeroes the remaining bytes.
  std::uint32_t version;
  std::uint32_t target;
  std::uint32_t object;
  std::uint8_t rest[20];
};
static_assert(sizeof(ExportInput) == 32);

// Only dmabufFd and bufferOffset are read back; the static_assert pins the record's size and the
// offset of bufferOffset.
struct ExportOutput {
  std::uint32_t version;
  std::int32_t dmabufFd;
  std::uint32_t internalFormat;
  std::uint32_t padding;
  std::uint64_t bufferOffset;
  std::uint8_t rest[28];
};
static_assert(sizeof(ExportOutput) == 56 && offsetof(ExportOutput, bufferOffset) == 16);

// Maps export results 1 to 10 onto the texts in order, so 7 gives "invalid target"; the caller
// never passes 0, and any other value gives "unknown error".
const char* exportErrorText(int result) {
  static constexpr const char* texts[] = {"out of resources", "out of host memory", "invalid operation",
                                          "invalid version",  "invalid display",    "invalid context",
                                          "invalid target",   "invalid object",     "invalid mip level",
                                          "unsupported"};
  return result >= 1 && result <= 10 ? texts[result - 1] : "unknown error";
}

using BindTextureFunction = void (*)(std::uint32_t, std::uint32_t);
using TexLevelParameterFunction = void (*)(std::uint32_t, std::int32_t, std::uint32_t, std::int32_t*);

} // namespace

InteropObject* MesaGlContext::registerBuffer(std::uint32_t name) {
  // Registration makes no GL call for a buffer, which gets its size at export; the shared context
  // pointer keeps the context alive as long as the object.
  return new MesaInteropObject(std::static_pointer_cast<MesaGlContext>(shared_from_this()), name, glArrayBuffer);
}

InteropObject* MesaGlContext::registerImage(std::uint32_t name, std::uint32_t target) {
  // Held in a unique_ptr so that a throw from describeImage frees the object before the raw
  // pointer is handed to the caller.
  auto object = std::unique_ptr<MesaInteropObject>(
      new MesaInteropObject(std::static_pointer_cast<MesaGlContext>(shared_from_this()), name, target));
  if (target != glArrayBuffer) object->describeImage();
  return object.release();
}

void MesaInteropObject::describeImage() {
  auto bindTexture = reinterpret_cast<BindTextureFunction>(context->getProcAddress("glBindTexture"));
  auto levelParameter =
      reinterpret_cast<TexLevelParameterFunction>(context->getProcAddress("glGetTexLevelParameteriv"));
  if (!bindTexture || !levelParameter)
    throw ApiError(cudaErrorNotSupported, "%s",
                   "Required OpenGL entrypoints (glBindTexture, glGetTexLevelParameteriv) could not be loaded");
  std::int32_t imageWidth = 0;
  std::int32_t imageHeight = 0;
  std::int32_t internalFormat = 0;
  // The texture is bound so that its level-0 width, height and internal format can be queried on
  // its target; the target is then bound to 0.
  bindTexture(target, name);
  levelParameter(target, 0, glTextureWidth, &imageWidth);
  levelParameter(target, 0, glTextureHeight, &imageHeight);
  levelParameter(target, 0, glTextureInternalFormat, &internalFormat);
  bindTexture(target, 0);
  const ImageFormat* found = nullptr;
  for (const ImageFormat& entry : imageFormats)
    if (entry.internalFormat == internalFormat) found = &entry;
  if (!found) throw ApiError(cudaErrorNotSupported, "Unsupported GL internal format for interop: %i", internalFormat);
  // GL reports no negative extents; a driver that did must not make a huge one.
  width = static_cast<std::uint64_t>(std::max(imageWidth, 0));
  height = static_cast<std::uint64_t>(std::max(imageHeight, 0));
  format = found->channels;
  isImage = 1;
  // Becomes the export size of an image; for example, GL_RGBA8 at 256 by 128 gives 4 × 256 × 128 =
  // 131072 bytes.
  imageSize = found->bytesPerTexel * width * height;
}

ExportedGlObject MesaInteropObject::exportResource() {
  ExportInput input{};
  input.version = 1;
  input.target = target;
  input.object = name;
  ExportOutput output{};
  output.version = 1;
  const int result = context->exportFunction(context->display, context->context, &input, &output);
  if (result != 0)
    throw ApiError(cudaErrorInvalidResourceHandle, "Could not export Mesa resource: %s", exportErrorText(result));
  ExportedGlObject exported;
  exported.fd = output.dmabufFd;
  exported.offset = output.bufferOffset;
  if (target == glArrayBuffer) {
    // The buffer-size entry point is looked up once and cached in the context, where every buffer
    // object of that context uses it.
    if (!context->bufferParameter) {
      context->bufferParameter = reinterpret_cast<MesaGlContext::BufferParameterFunction>(
          context->getProcAddress("glGetNamedBufferParameteri64v"));
      if (!context->bufferParameter) {
        // Wraps the dma-buf fd in a FileDescriptor before throwing, since no ExportedGlObject
        // reaches the caller to hold it.
        FileDescriptor unused(exported.fd);
        throw ApiError(cudaErrorInitializationError, "%s", "glGetNamedBufferParameteri64v could not be loaded");
      }
    }
    std::int64_t size = 0;
    context->bufferParameter(name, glBufferSize, &size);
    // A negative size from GL becomes 0 instead of wrapping to a huge unsigned size.
    exported.size = static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0));
  } else {
    exported.size = imageSize;
  }
  return exported;
}

} // namespace quorvane
