/*
 * Builds CUDA arrays and mipmapped arrays, and tracks the live ones so that handles can be
 * checked. Creation computes a row pitch, slice pitch and size with overflow-checked arithmetic,
 * then allocates from an ArrayMemory. A mipmapped array makes one allocation and describes each
 * level with a CUDAArray that owns nothing. A process-wide map keyed by object address holds a use
 * count and a taken flag per handle: use calls add holds and releaseUse drops them. A take or
 * unregister marks the handle taken, so lookups fail at once, then waits on a condition variable
 * until no hold remains before erasing it.
 */
#include "memory/cuda_array.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

#include <llvm/ADT/DenseMap.h>

#include "foundation/api_error.h"
#include "foundation/isa_table.h"

namespace quorvane {
namespace {

// The one message for every size computation that would exceed 64 bits.
constexpr const char* wrapsText = "array size exceeds the address space";

// Multiplies, refusing with wrapsText instead of returning a wrapped product.
std::uint64_t product(std::uint64_t a, std::uint64_t b) {
  std::uint64_t result = 0;
  if (__builtin_mul_overflow(a, b, &result)) refuseValue(wrapsText);
  return result;
}

// Rounds up by division, so alignment need not be a power of two; 0 and 1 leave the value as it
// is. For example 400 aligned to 256 gives (400 + 255) / 256 * 256 = 512. Adding alignment - 1 can
// overflow near 2^64, so that sum is checked.
std::uint64_t alignUp(std::uint64_t value, std::uint64_t alignment) {
  if (alignment <= 1) return value;
  std::uint64_t padded = 0;
  if (__builtin_add_overflow(value, alignment - 1, &padded)) refuseValue(wrapsText);
  return padded / alignment * alignment;
}

void checkFlags(std::uint32_t flags) {
  // Any bit outside layered, cubemap and texture gather is refused with code 801 rather than code
  // 1.
  if (flags & ~arrayAcceptedFlags) throw ApiError(cudaErrorNotSupported, "%s", "flags has unsupported value");
}

bool layersOrFaces(std::uint32_t flags) { return (flags & (arrayLayeredFlag | arrayCubemapFlag)) != 0; }

/// The extent of level `level`: halved per level, never below 1, and kept
/// whole when it is below 2 already.
std::uint64_t levelExtent(std::uint64_t extent, std::uint64_t level) {
  // An extent of 0 (an absent dimension) stays 0 and an extent of 1 stays 1. Otherwise 10 at level
  // 2 gives 2, and at level 5 gives 0, which the clamp raises to 1.
  if (level == 0 || extent < 2) return extent;
  return std::max<std::uint64_t>(extent >> level, 1);
}

/// A live handle's holds. Once a free has taken it, lookups fail and the
/// free waits for `uses` to reach 0.
struct HandleState {
  // Holds counted by hold and dropped by release.
  std::uint32_t uses = 0;
  // Set by a take or unregister; liveState then treats the handle as gone while the entry stays
  // until uses drops to 0.
  bool taken = false;
};

/// The process-wide set of live array objects.
struct LiveArrays {
  std::mutex mutex;
  /// Signalled when the last hold on a taken handle goes.
  std::condition_variable released;
  // Plain arrays, including every level of a registered mipmapped array.
  llvm::DenseMap<const void*, HandleState> arrays;
  // Mipmapped arrays, apart from their levels.
  llvm::DenseMap<const void*, HandleState> mipmapped;
};

LiveArrays& liveArrays() {
  // Never deleted, so the map is not destroyed at exit while other code may still reach it.
  static LiveArrays* live = new LiveArrays();  // used until the process ends
  return *live;
}

// Both refusers throw, and are passed to hold as plain function pointers.
[[noreturn]] void refuseHandle() { throw ApiError(cudaErrorInvalidResourceHandle, "%s", "invalid array handle"); }
[[noreturn]] void refuseMipmappedHandle() {
  throw ApiError(cudaErrorInvalidResourceHandle, "%s", "invalid mipmapped array handle");
}

/// The state of a live handle not taken yet, or null; mutex held.
HandleState* liveState(llvm::DenseMap<const void*, HandleState>& handles, const void* handle) {
  auto found = handles.find(handle);
  // A taken entry answers like a missing one, so new holds and second takes are refused.
  return found == handles.end() || found->second.taken ? nullptr : &found->second;
}

/// Counts one more use of a live handle, or refuses it.
void hold(llvm::DenseMap<const void*, HandleState>& handles, const void* handle, void (*refuseIt)()) {
  LiveArrays& live = liveArrays();
  std::lock_guard<std::mutex> lock(live.mutex);
  HandleState* state = liveState(handles, handle);
  // refuseIt always throws, so the increment runs only for a live state.
  if (!state) refuseIt();
  ++state->uses;
}

void release(llvm::DenseMap<const void*, HandleState>& handles, const void* handle) noexcept {
  LiveArrays& live = liveArrays();
  std::lock_guard<std::mutex> lock(live.mutex);
  // Expects a hold made by hold, so the entry exists and uses is above 0.
  HandleState& state = handles.find(handle)->second;
  // A waiter exists only once the handle is taken, so the notify is skipped on every other
  // release.
  if (--state.uses == 0 && state.taken) live.released.notify_all();
}

} // namespace

std::uint64_t elementSizeOf(const cudaChannelFormatDesc& format) {
  std::uint64_t bytes = 0;
  // Each channel rounds up to whole bytes on its own: channels of 10, 10, 0 and 0 bits give 2 + 2
  // = 4 bytes.
  for (auto [bits, name] : {std::pair{format.x, "x"}, std::pair{format.y, "y"}, std::pair{format.z, "z"},
                            std::pair{format.w, "w"}}) {
    if (bits < 0) throw ApiError(cudaErrorInvalidValue, "channel format description %s < 0", name);
    bytes += (static_cast<std::uint64_t>(bits) + 7) / 8;
  }
  return bytes;
}

ArrayLayout arrayLayout(const IsaLimits& limits, std::uint32_t flags, std::uint64_t width, std::uint64_t height,
                        std::uint64_t depth, std::uint64_t elementSize) {
  ArrayLayout layout;
  const std::uint64_t rowBytes = product(width, elementSize);
  // Only 1D arrays that are not layered keep unpadded rows; any height or layering pads the row to
  // the pitch alignment.
  const bool padded = height != 0 || (flags & arrayLayeredFlag);
  // With a pitch alignment of 256, a row of 100 four-byte elements (400 bytes) would get a pitch
  // of 512.
  layout.pitch = padded ? alignUp(rowBytes, limits.arrayPitchAlignment) : rowBytes;
  // With a depth (3D or layered), each row's stride is rounded once more to the slice alignment
  // before it is multiplied into the slice pitch.
  const std::uint64_t stride = depth != 0 ? alignUp(layout.pitch, limits.arraySliceAlignment) : layout.pitch;
  // A height or depth of 0 counts as 1, so a 1D array's size is its pitch.
  layout.slicePitch = product(std::max<std::uint64_t>(height, 1), stride);
  layout.size = product(std::max<std::uint64_t>(depth, 1), layout.slicePitch);
  return layout;
}

// The source's address and ownsMemory are zeroed, so only the new object's destructor frees the
// memory.
CUDAArray::CUDAArray(CUDAArray&& other) noexcept
    : flags(other.flags), address(std::exchange(other.address, 0)), width(other.width), height(other.height),
      depth(other.depth), format(other.format), pitch(other.pitch), slicePitch(other.slicePitch),
      swizzle(other.swizzle), isMipLevel(other.isMipLevel), ownsMemory(std::exchange(other.ownsMemory, 0)),
      ofGraphicsResource(other.ofGraphicsResource), memory(other.memory) {}

CUDAArray::~CUDAArray() {
  // Frees only an allocation this array owns. Mip levels and moved-from objects never set or keep
  // ownsMemory, so they free nothing.
  if (ownsMemory && address && memory) memory->free(address);
}

void CUDAArray::checkExtent(const IsaLimits& limits, std::uint32_t flags, std::uint64_t width, std::uint64_t height,
                            std::uint64_t depth) {
  const bool layered = flags & arrayLayeredFlag;
  if (width == 0) refuseValue("Array width is 0");
  // A layered array's depth is its layer count, so 0 layers is refused, while depth 0 means 2D for
  // other arrays.
  if (depth == 0 && layered) refuseValue("Layered array has no layers");
  // Outside layering, a depth needs a height.
  if (depth != 0 && height == 0 && !layered) refuseValue("Array height is 0 but depth is not");
  if (flags & arrayCubemapFlag) {
    if (width != height) refuseValue("Cubemap width and height differ");
    // A cubemap has exactly 6 faces; a layered cubemap has whole sets of 6, and its depth of 0 was
    // already refused above.
    if (layered ? depth % 6 != 0 : depth != 6) refuseValue("Cubemap depth is not multiple of 6");
  }
  // Layered depth counts layers, so it is bounded by the layer limit rather than the 3D depth
  // limit.
  const std::uint64_t depthLimit = layered ? limits.maxTextureLayers : limits.maxTextureDepth;
  if (width > limits.maxTextureWidth || height > limits.maxTextureHeight || depth > depthLimit)
    refuseValue("Array extent exceeds the device's limits");
}

void CUDAArray::init(const IsaLimits& limits, ArrayMemory& source, std::uint32_t newFlags, std::uint64_t newWidth,
                     std::uint64_t newHeight, std::uint64_t newDepth, const cudaChannelFormatDesc& newFormat) {
  flags = newFlags;
  width = newWidth;
  height = newHeight;
  depth = newDepth;
  format = newFormat;
  checkFlags(flags);
  checkExtent(limits, flags, width, height, depth);
  const ArrayLayout layout = arrayLayout(limits, flags, width, height, depth, elementSizeOf(format));
  pitch = layout.pitch;
  slicePitch = layout.slicePitch;
  memory = &source;
  // Channels of 0 bits give size 0; then nothing is allocated and address stays 0.
  if (layout.size != 0) address = source.allocate(layout.size, limits.arrayMemoryAlignment);
  // Set only after allocate returns, so a throwing allocate leaves nothing owned.
  ownsMemory = 1;
}

MipmappedArray::~MipmappedArray() {
  if (address && memory) memory->free(address);
}

void MipmappedArray::init(const IsaLimits& limits, ArrayMemory& source, std::uint32_t newFlags,
                          std::uint64_t numLevels, std::uint64_t newWidth, std::uint64_t newHeight,
                          std::uint64_t newDepth, const cudaChannelFormatDesc& newFormat) {
  flags = newFlags;
  width = newWidth;
  height = newHeight;
  depth = newDepth;
  format = newFormat;
  levels.clear();
  checkFlags(flags);
  // Also bounds shapes to its inline capacity of maxMipLevels.
  if (numLevels == 0 || numLevels > maxMipLevels) refuseValue("numLevels out of range");
  CUDAArray::checkExtent(limits, flags, width, height, depth);
  const std::uint64_t elementSize = elementSizeOf(format);
  // For layered and cubemap arrays, every level keeps the full layer or face count. The chain then
  // lays out one layer's levels, and the whole chain repeats once per layer.
  const bool shared = layersOrFaces(flags);

  struct Level {
    std::uint64_t width, height, depth, pitch, slice, offset;
  };
  llvm::SmallVector<Level, maxMipLevels> shapes(numLevels);
  std::uint64_t chain = 0;
  // The smallest level lies first, level 0 last.
  for (std::uint64_t l = numLevels; l-- > 0;) {
    Level& level = shapes[l];
    level.width = levelExtent(width, l);
    level.height = levelExtent(height, l);
    level.depth = shared ? depth : levelExtent(depth, l);
    const ArrayLayout layout = arrayLayout(limits, flags, level.width, level.height, level.depth, elementSize);
    level.pitch = layout.pitch;
    level.slice = layout.slicePitch;
    // Every level's rows are padded to the slice alignment, whatever its depth, unlike
    // arrayLayout's stride.
    const std::uint64_t rows =
        product(std::max<std::uint64_t>(level.height, 1), alignUp(level.pitch, limits.arraySliceAlignment));
    // A shared level holds one layer here; otherwise the level holds all its own slices.
    const std::uint64_t size = shared ? rows : product(rows, std::max<std::uint64_t>(level.depth, 1));
    level.offset = chain;
    if (__builtin_add_overflow(chain, size, &chain)) refuseValue(wrapsText);
  }
  // With two shared levels of A and B bytes per layer, chain is A + B, and depth layers take depth
  // * (A + B).
  const std::uint64_t total = shared ? product(chain, std::max<std::uint64_t>(depth, 1)) : chain;
  memory = &source;
  size = total;
  // Like init, an empty total allocates nothing and leaves address 0.
  if (total != 0) address = source.allocate(total, limits.arrayMemoryAlignment);
  // Pushed in index order, so levels[0] is level 0. The levels keep ownsMemory 0; the mipmapped
  // array frees the one allocation.
  for (const Level& level : shapes) {
    CUDAArray& array = levels.emplace_back();
    array.flags = flags;
    array.address = address + level.offset;
    array.width = level.width;
    array.height = level.height;
    array.depth = level.depth;
    array.format = format;
    array.pitch = level.pitch;
    // For shared levels, layer k of a level lies at its offset plus k * chain, so chain is the
    // step between layers.
    array.slicePitch = shared ? chain : level.slice;
    array.isMipLevel = 1;
  }
}

void registerArray(const CUDAArray& array) {
  LiveArrays& live = liveArrays();
  std::lock_guard<std::mutex> lock(live.mutex);
  // Replaces any earlier state for this address with a fresh one holding no uses and not taken.
  live.arrays[&array] = HandleState{};
}

void registerMipmappedArray(const MipmappedArray& array) {
  LiveArrays& live = liveArrays();
  std::lock_guard<std::mutex> lock(live.mutex);
  live.mipmapped[&array] = HandleState{};
  // Each level becomes its own array handle, which takeArray refuses to free alone.
  for (const CUDAArray& level : array.levels) live.arrays[&level] = HandleState{};
}

ArrayUse useArray(const void* handle) {
  hold(liveArrays().arrays, handle, refuseHandle);
  // The map stores const keys; the object itself was registered by address and is not const.
  return ArrayUse(const_cast<CUDAArray*>(static_cast<const CUDAArray*>(handle)));
}

MipmappedArrayUse useMipmappedArray(const void* handle) {
  hold(liveArrays().mipmapped, handle, refuseMipmappedHandle);
  return MipmappedArrayUse(const_cast<MipmappedArray*>(static_cast<const MipmappedArray*>(handle)));
}

void releaseUse(const CUDAArray* array) noexcept { release(liveArrays().arrays, array); }

void releaseUse(const MipmappedArray* array) noexcept { release(liveArrays().mipmapped, array); }

CUDAArray* takeArray(const void* handle) {
  LiveArrays& live = liveArrays();
  std::unique_lock<std::mutex> lock(live.mutex);
  HandleState* state = liveState(live.arrays, handle);
  if (!state) refuseHandle();
  auto* array = const_cast<CUDAArray*>(static_cast<const CUDAArray*>(handle));
  // These checks come before taken is set, so a refused free leaves the handle usable.
  if (array->isMipLevel) refuseValue("cannot free mip level array");
  if (array->ofGraphicsResource) refuseValue("cannot free the array of a mapped graphics resource");
  // From here on a second take of the same handle meets refuseHandle, so only one caller gets the
  // object.
  state->taken = true;
  // The map may grow meanwhile: look the state up again after each wake.
  live.released.wait(lock, [&] { return live.arrays.find(handle)->second.uses == 0; });
  live.arrays.erase(handle);
  return array;
}

MipmappedArray* takeMipmappedArray(const void* handle) {
  LiveArrays& live = liveArrays();
  std::unique_lock<std::mutex> lock(live.mutex);
  HandleState* state = liveState(live.mipmapped, handle);
  if (!state) refuseMipmappedHandle();
  auto* array = const_cast<MipmappedArray*>(static_cast<const MipmappedArray*>(handle));
  state->taken = true;
  // Levels are taken too, so no new hold on a level starts while the mipmapped array waits.
  for (const CUDAArray& level : array->levels) live.arrays.find(&level)->second.taken = true;
  // Waits until neither the mipmapped array nor any level has a hold left; the wait releases the
  // mutex between checks.
  live.released.wait(lock, [&] {
    if (live.mipmapped.find(handle)->second.uses != 0) return false;
    return std::all_of(array->levels.begin(), array->levels.end(),
                       [&](const CUDAArray& level) { return live.arrays.find(&level)->second.uses == 0; });
  });
  live.mipmapped.erase(handle);
  for (const CUDAArray& level : array->levels) live.arrays.erase(&level);
  return array;
}

void unregisterArray(const CUDAArray& array) noexcept {
  LiveArrays& live = liveArrays();
  std::unique_lock<std::mutex> lock(live.mutex);
  auto found = live.arrays.find(&array);
  // An array that was never registered, or is already erased, returns at once.
  if (found == live.arrays.end()) return;
  found->second.taken = true;
  live.released.wait(lock, [&] { return live.arrays.find(&array)->second.uses == 0; });
  live.arrays.erase(&array);
}

} // namespace quorvane
