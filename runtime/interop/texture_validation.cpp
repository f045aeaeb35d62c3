/*
 * Resolves a resource description to memory and channel format, then checks the texture and view
 * descriptions against it and against the ISA's limits to fill a ValidatedTexture.
 * checkChannelFormat runs first and yields the TextureResource that validateTextureObject reads;
 * the device form of validateTextureObject only adds the device to the ISA form. Address modes are
 * stored shifted by one, unnormalized wrap and mirror become clamp, linear textures wider than the
 * maximum width are folded into rows, and the last checks need the final pitch, size and texel
 * class.
 */
#include "interop/texture_validation.h"

#include <bit>
#include <cstring>

#include "context/device.h"
#include "foundation/api_error.h"
#include "foundation/isa_table.h"
#include "interop/texture_descriptor_fields.h"
#include "memory/cuda_array.h"

namespace quorvane {
namespace {

// Copies the channel bit counts and kind; channelsOf below rebuilds the CUDA form from them for
// judgeChannelFormat.
void takeChannels(TextureResource& out, const cudaChannelFormatDesc& desc) {
  out.x = desc.x;
  out.y = desc.y;
  out.z = desc.z;
  out.w = desc.w;
  out.kind = static_cast<std::uint32_t>(desc.f);
}

cudaChannelFormatDesc channelsOf(const TextureResource& resource) {
  cudaChannelFormatDesc desc{};
  desc.x = resource.x;
  desc.y = resource.y;
  desc.z = resource.z;
  desc.w = resource.w;
  desc.f = static_cast<cudaChannelFormatKind>(resource.kind);
  return desc;
}

/// What a view format says of its channels.
struct ViewFormat {
  std::uint32_t kind;
  std::uint32_t channels;
  std::int32_t bits;
};

/// The view formats textures accept: 1 to 18, 22 to 24, 35 to 37.
ViewFormat viewFormat(std::uint32_t format) {
  constexpr std::uint32_t fourChannels = 4;
  const auto inGroupsOfThree = [](std::uint32_t index, std::uint32_t kind, std::int32_t bits) {
    const std::uint32_t position = index % 3;
    return ViewFormat{kind, position == 2 ? fourChannels : position + 1, bits};
  };
  if (format >= 1 && format <= 18) {
    const std::uint32_t group = (format - 1) / 3;  // u8, s8, u16, s16, u32, s32
    const std::uint32_t kind = group % 2 == 0 ? cudaChannelFormatKindUnsigned : cudaChannelFormatKindSigned;
    // Bits double every second group: 8 << (group / 2) gives 8, 8, 16, 16, 32, 32.
    return inGroupsOfThree(format - 1, kind, 8 << (group / 2));
  }
  if (format >= 22 && format <= 24) return inGroupsOfThree(format - 22, cudaChannelFormatKindFloat, 32);
  const std::uint32_t kinds[] = {cudaChannelFormatKindUnsigned, cudaChannelFormatKindSigned,
                                 cudaChannelFormatKindFloat};
  return ViewFormat{kinds[format - 35], 3, 32};
}

void judgeViewFormat(std::uint32_t format) {
  if ((format >= 1 && format <= 18) || (format >= 22 && format <= 24) || (format >= 35 && format <= 37)) return;
  // Formats above 37 are invalid values; 0 and the gaps below 37 are reported as unsupported
  // instead.
  if (format > 37) refuseValue("Supplied resource view format is invalid");
  throw ApiError(cudaErrorNotSupported, "%s", "Supplied resource view format not yet supported");
}

void checkView(ValidatedTexture& out, const TextureResource& resource, const cudaResourceViewDesc& view) {
  if (view.width != resource.width)
    refuseValue("width inconsistent between resource descriptor and resource view descriptor");
  if (view.height != resource.height)
    refuseValue("height inconsistent between resource descriptor and resource view descriptor");
  // Depth is compared only for unlayered resources; the layer range below is checked only for its
  // order.
  if (!resource.layered && view.depth != resource.depth)
    refuseValue("depth inconsistent between resource descriptor and resource view descriptor");
  const ViewFormat format = viewFormat(view.format);
  if (resource.kind != format.kind)
    refuseValue("channel format kind inconsistent between resource descriptor and resource view descriptor");
  if (resource.channels != format.channels)
    refuseValue("channel format x size inconsistent between resource descriptor and resource view descriptor");
  // A channel of 0 bits is absent and matches any view channel size.
  for (std::int32_t bits : {resource.x, resource.y, resource.z, resource.w})
    if (bits != 0 && bits != format.bits)
      refuseValue("channel format channel size inconsistent between resource descriptor and resource view "
                  "descriptor");
  if (view.firstLayer > view.lastLayer) refuseValue("firstLayer > lastLayer is invalid");
  out.firstLayer = view.firstLayer;
  out.lastLayer = view.lastLayer;
  out.hasLayerRange = 1;
}

std::uint32_t addressMode(std::uint32_t mode) {
  if (mode >= 4) refuseValue("invalid pResDesc->addressMode");
  // Modes 0 to 3 are stored as 1 to 4, so comparisons elsewhere must use addressMode() of the CUDA
  // constant, never the constant itself.
  return mode + 1;
}

std::uint8_t filterSwitch(std::uint32_t mode) {
  if (mode > 1) refuseValue("invalid pResDesc->filterMode");
  return static_cast<std::uint8_t>(mode);
}

/// Seamless cubemaps ignore the address modes. Point sampling clamps to
/// each face's edges, which the sampler does exactly; linear filtering would
/// take texels of the neighbouring faces into one footprint, which sampling
/// a face as a layer of its array cannot. The flag means nothing to other
/// resources.
void applySeamlessCubemap(ValidatedTexture& out, const cudaTextureDesc& texture) {
  if (texture.seamlessCubemap == 0 || !out.cubemap) return;
  if (out.linearFilter)
    throw ApiError(cudaErrorNotSupported, "%s",
                   "pTexDesc->seamlessCubemap != 0 with linear filtering not yet implemented");
  const std::uint32_t clamp = addressMode(cudaAddressModeClamp);
  out.addressModeX = out.addressModeY = out.addressModeZ = clamp;
}

/// CUDA wraps and mirrors normalized coordinates only; under those modes
/// unnormalized ones clamp, while the sampler would repeat them.
void clampUnnormalizedRepeats(ValidatedTexture& out) {
  if (out.normalizedCoordinates) return;
  const std::uint32_t wrap = addressMode(cudaAddressModeWrap), mirror = addressMode(cudaAddressModeMirror);
  for (std::uint32_t* mode : {&out.addressModeX, &out.addressModeY, &out.addressModeZ})
    if (*mode == wrap || *mode == mirror) *mode = addressMode(cudaAddressModeClamp);
}

bool hasImageFormat(const IsaInfo& isa, const ValidatedTexture& t) {
  const DescriptorFieldTable& fields = descriptorFieldsOf(isa);
  // From generation 10 the ISA's format function decides, 0 meaning no format; generation 9 needs
  // a data format and refuses normalized reads of 32-bit integers.
  if (fields.imageFormat) return fields.imageFormat(t.texelClass, t.channels, t.normalizedRead) != 0;
  const bool integer32 = t.texelClass == TexelClass::Unsigned32 || t.texelClass == TexelClass::Signed32;
  return gfx9DataFormat(t.texelClass, t.channels) != 0 && !(t.normalizedRead && integer32);
}

/// From gfx10 on, a 2D image steps from row to row by its row padded to the
/// row alignment (which CUDA arrays take for the image units) or, from
/// gfx10.3 on, by a pitch its descriptor gives in whole alignments;
/// generation 9 descriptors give any pitch. Pitched memory whose rows lie
/// otherwise would be read at the wrong rows, so it is refused, as CUDA
/// refuses a pitch off the texture pitch alignment it reports.
void checkRowPitch(const IsaInfo& isa, std::uint64_t rowBytes, std::uint64_t pitchBytes) {
  if (isa.major < 10) return;
  const std::uint64_t alignment = isa.limits->arrayPitchAlignment;
  // Example with an alignment of 256: a 100-byte row needs pitch 256 on gfx10; gfx10.3 and later
  // also take 512 or any multiple of 256, while 300 is refused from gfx10 on.
  if (pitchBytes == (rowBytes + alignment - 1) / alignment * alignment) return;
  const bool explicitPitch = isa.major > 10 || isa.minor >= 3;
  if (!explicitPitch)
    throw ApiError(cudaErrorInvalidValue, "Texture pitch is not the row padded to %llu bytes",
                   static_cast<unsigned long long>(alignment));
  if (pitchBytes % alignment != 0)
    throw ApiError(cudaErrorInvalidValue, "Texture pitch is not a multiple of %llu bytes",
                   static_cast<unsigned long long>(alignment));
}

void checkLimits(const ValidatedTexture& t, const IsaInfo& isa, std::uint64_t pitchBytes, std::uint64_t texelBytes,
                 bool pitched2D) {
  const IsaLimits& limits = *isa.limits;
  if (t.address & 0xFF) refuseValue("Texture buffer address is not 256-byte aligned");
  if (t.address >> 48) refuseValue("Texture buffer address is not in lower 48 bits of address space");
  if (t.width == 0 || t.width > limits.maxTextureWidth) refuseValue("Texture buffer size in x dimension is not in range");
  if (t.height > limits.maxTextureHeight) refuseValue("Texture buffer size in y dimension is not in range");
  if (t.depth > (t.layered ? limits.maxTextureLayers : limits.maxTextureDepth))
    refuseValue("Texture buffer size in z dimension is not in range");
  // The pitch must hold whole texels and at least one row.
  if (pitchBytes % texelBytes != 0 || pitchBytes < t.width * texelBytes)
    refuseValue("Texture pitch is not a multiple of texel size");
  if (t.pitch > limits.maxLinearPitch) refuseValue("Texture pitch too large");
  if (pitched2D) checkRowPitch(isa, t.width * texelBytes, pitchBytes);
  const DescriptorField maxMip = descriptorFieldsOf(isa)[DescriptorFieldId::ImageMaxMip];
  // levels is at least 1 here, so levels - 1 cannot wrap; with the 4-bit field of generations 9 to
  // 11, up to 16 levels pass.
  if (t.levels - 1 >= (std::uint64_t{1} << maxMip.width)) refuseValue("Texture has more mip levels than ISA supports");
}

std::uint32_t imageTypeOf(const ValidatedTexture& t) {
  // Cubemaps are encoded as 2D arrays of their faces; a layered resource with height 0 is a 1D
  // array.
  if (t.cubemap) return 13;
  if (t.layered) return t.height == 0 ? 12 : 13;
  if (t.height == 0) return 8;
  return t.depth == 0 ? 9 : 10;
}

} // namespace

void checkChannelFormat(TextureResource& out, const cudaResourceDesc& desc) {
  // Starting from a zeroed resource, an unknown resource type leaves address, sizes and channel
  // bits 0.
  out = TextureResource{};
  std::memcpy(&out.resource, &desc, sizeof desc);
  out.kind = cudaChannelFormatKindNone;
  out.channels = 1;
  out.levels = 1;
  std::uint32_t flags = 0;
  switch (desc.resType) {
  case cudaResourceTypeArray: {
    if (!desc.res.array.array) refuseValue("pResDesc->array.array == nullptr");
    const ArrayUse array = useArray(desc.res.array.array);
    out.address = array->address;
    takeChannels(out, array->format);
    out.width = array->width;
    out.height = array->height;
    out.depth = array->depth;
    out.pitch = array->pitch;
    flags = array->flags;
    break;
  }
  case cudaResourceTypeMipmappedArray: {
    if (!desc.res.mipmap.mipmap) refuseValue("pResDesc->mipmap.mipmap == nullptr");
    const MipmappedArrayUse mipmapped = useMipmappedArray(desc.res.mipmap.mipmap);
    out.address = mipmapped->address;
    takeChannels(out, mipmapped->format);
    out.width = mipmapped->width;
    out.height = mipmapped->height;
    out.depth = mipmapped->depth;
    // A mipmapped array with no levels gets pitch 0 and levels 0, which validateTextureObject
    // raises to 1.
    out.pitch = mipmapped->levels.empty() ? 0 : mipmapped->levels[0].pitch;
    out.levels = mipmapped->levels.size();
    flags = mipmapped->flags;
    break;
  }
  case cudaResourceTypeLinear:
    out.address = reinterpret_cast<std::uint64_t>(desc.res.linear.devPtr);
    takeChannels(out, desc.res.linear.desc);
    out.width = desc.res.linear.sizeInBytes;
    break;
  case cudaResourceTypePitch2D:
    out.address = reinterpret_cast<std::uint64_t>(desc.res.pitch2D.devPtr);
    takeChannels(out, desc.res.pitch2D.desc);
    out.width = desc.res.pitch2D.width;
    out.height = desc.res.pitch2D.height;
    out.pitch = desc.res.pitch2D.pitchInBytes;
    if (out.height == 0) refuseValue("2D pitched texture height is less than 1");
    break;
  default: break;
  }
  // Only array types set flags, so linear and pitched resources are never layered or cubemaps.
  out.layered = (flags & arrayLayeredFlag) != 0;
  out.cubemap = (flags & arrayCubemapFlag) != 0;
  const TexelLayout layout = judgeChannelFormat(channelsOf(out));
  out.texelClass = layout.texelClass;
  out.channels = layout.channels;
  if (desc.resType == cudaResourceTypeLinear) {
    // Example: 4 channels of 32 bits give 16-byte texels, so 64 bytes become width 4; texel bytes
    // come from the x channel's bits alone.
    const std::uint64_t texelBytes = std::uint64_t{layout.channels} * static_cast<std::uint32_t>(out.x) / 8;
    if (out.width % texelBytes != 0) refuseValue("linear texture size in bytes is not a multiple of element size");
    out.width /= texelBytes;
  }
}

void validateTextureObject(ValidatedTexture& out, Device& device, const TextureResource& resource,
                           const cudaTextureDesc& texture, const cudaResourceViewDesc* view) {
  validateTextureObject(out, *device.isa, resource, texture, view);
  out.device = &device;
}

void validateTextureObject(ValidatedTexture& out, const IsaInfo& isa, const TextureResource& resource,
                           const cudaTextureDesc& texture, const cudaResourceViewDesc* view) {
  // Reset so fields no branch sets, such as foldShift and the layer range, stay 0.
  out = ValidatedTexture{};
  out.isa = &isa;
  if (view) {
    // View format and mip-level checks run before any resource field is read.
    judgeViewFormat(view->format);
    if (view->firstMipmapLevel != 0)
      throw ApiError(cudaErrorNotSupported, "%s", "pResViewDesc->firstMipmapLevel != 0 not yet implemented");
    if (view->lastMipmapLevel != 0)
      throw ApiError(cudaErrorNotSupported, "%s", "pResViewDesc->lastMipmapLevel != 0 not yet implemented");
  }
  out.address = resource.address;
  out.texelClass = resource.texelClass;
  out.channels = resource.channels;
  out.layered = resource.layered;
  out.cubemap = resource.cubemap;
  out.levels = resource.levels == 0 ? 1 : resource.levels;
  if (view) checkView(out, resource, *view);

  out.addressModeX = addressMode(texture.addressMode[0]);
  out.width = resource.width;
  out.addressModeY = addressMode(texture.addressMode[1]);
  out.height = resource.height;
  out.addressModeZ = addressMode(texture.addressMode[2]);
  out.depth = resource.depth;

  const IsaLimits& limits = *isa.limits;
  // Folding: with a maximum width of 8192, a linear width of 20000 gives foldShift 13, height 3
  // (two full rows and a partial one) and width 8192. countr_zero is the log2 only for a
  // power-of-two maximum.
  if (resource.resource.resType == cudaResourceTypeLinear && out.width > limits.maxTextureWidth) {
    out.foldShift = static_cast<std::uint32_t>(std::countr_zero(limits.maxTextureWidth));
    out.height = out.width / limits.maxTextureWidth + (out.width % limits.maxTextureWidth != 0);
    out.width = limits.maxTextureWidth;
  }

  out.linearFilter = filterSwitch(texture.filterMode);
  out.linearMipmapFilter = filterSwitch(texture.mipmapFilterMode);
  // Runs after the filter switches, since it refuses linear filtering on seamless cubemaps.
  applySeamlessCubemap(out, texture);
  if (texture.readMode > 1) refuseValue("invalid pResDesc->readMode");
  // A normalized read is kept only for texel classes ordered before Half; for the others it is
  // dropped.
  out.normalizedRead = texture.readMode == cudaReadModeNormalizedFloat && out.texelClass < TexelClass::Half;

  out.normalizedCoordinates = texture.normalizedCoords != 0;
  // Runs after normalizedCoordinates is set, which it reads.
  clampUnnormalizedRepeats(out);
  std::memcpy(out.borderColor, texture.borderColor, sizeof out.borderColor);
  if (texture.sRGB != 0) throw ApiError(cudaErrorNotSupported, "%s", "pTexDesc->sRGB != 0 not yet implemented");

  // Both clamps 0 means no clamp is applied; otherwise the range must be ordered.
  if (texture.minMipmapLevelClamp != 0.0f || texture.maxMipmapLevelClamp != 0.0f) {
    if (texture.minMipmapLevelClamp > texture.maxMipmapLevelClamp)
      refuseValue("minMipmapLevelClamp > maxMipmapLevelClamp is invalid");
    out.minLodClamp = texture.minMipmapLevelClamp;
    out.maxLodClamp = texture.maxMipmapLevelClamp;
    out.hasLodClamp = 1;
  }
  out.lodBias = texture.mipmapLevelBias;

  const std::uint64_t texelBytes = std::uint64_t{out.channels} * bytesPerChannel(out.texelClass);
  // Without a row pitch, rows are packed: a folded linear texture of width 8192 with 4-byte texels
  // gets 32768 bytes, stored as pitch 8192 texels.
  const std::uint64_t pitchBytes = resource.pitch != 0 ? resource.pitch : out.width * texelBytes;
  out.pitch = pitchBytes / texelBytes;
  // Runs on the folded width, and only pitched 2D resources face the row-pitch rules.
  checkLimits(out, isa, pitchBytes, texelBytes, resource.resource.resType == cudaResourceTypePitch2D);
  // Needs the final height and depth, so it follows folding.
  out.imageType = imageTypeOf(out);
  // A layout the image formats have no entry for would give the GPU an
  // image it cannot read.
  if (!hasImageFormat(isa, out))
    refuseValue("Texture channel format has no hardware image format (3 channels of 8 or 16 bits, or a normalized "
                "read of 32-bit integers)");
}

} // namespace quorvane
