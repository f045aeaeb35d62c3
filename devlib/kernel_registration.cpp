// Registration of the library's code objects and kernels with libquorvane
// while the library loads, and the kernels' host stubs and handle slots.
//
// Each code object gets a local scope of its own; each kernel is registered
// under its mangled name with its host stub, whose address is the key the
// launchers find the kernel by. The results of the registration calls are
// not examined: a failure shows up when a launcher looks its kernel up. Where
// the simulated GPU is loaded, each kernel's CPU twin is registered for the
// kernel's code too.
#include "kernel_registration.h"
#include "launch_kernel.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "architecture.h"
#include "kernel_names.h"
#include "kernels/kernel_shapes.h"
#include "kernels/records.h"
#include "tiled_copy_plan.h"
#include "twins/twins.h"

extern "C" {
std::uint32_t __quorvaneGetLocalScopeId(std::uint32_t* scopeIdOut);
std::uint32_t __quorvaneRegisterKernelElf(const void* image, std::uint64_t size, std::uint32_t scopeId);
std::uint32_t __quorvaneGetKernelSymbolHandle(void** handleOut, const void* hostStub, const char* name,
                                              std::uint32_t scopeId);
}

namespace quorvane::devlib {
namespace {

constexpr unsigned copyKernelCount = copyShapeCount * maxDimensions;
constexpr unsigned fillKernelCount = fillShapeCount * maxDimensions;
/// Element sizes 1 to 16 bytes, both directions.
constexpr unsigned tiledCopyKernelCount = 10;

/// Written once, at load, with the runtime's handles.
void* copySlots[copyKernelCount];
void* fillSlots[fillKernelCount];
void* tiledCopySlots[tiledCopyKernelCount];
void* perModeSlots[perModeKernelSlots];
void* convertSlot;

/// The ordinary stub of a compiled kernel: the record by value, launched
/// through the kernel's handle slot. The launchers never call it.
template <typename Record, void** Slot>
std::uint32_t hostStub(void* stream, std::uint64_t w1, std::uint64_t w2, std::uint64_t w3, std::uint64_t w4,
                       Record record) {
  Record copy = record;
  return launchKernel(stream, w1, w2, w3, w4, &copy, sizeof copy, Slot);
}

template <typename Record, std::size_t Count, void* (&Slots)[Count]>
std::array<const void*, Count> stubTable() {
  return []<std::size_t... index>(std::index_sequence<index...>) {
    return std::array<const void*, Count>{reinterpret_cast<const void*>(&hostStub<Record, &Slots[index]>)...};
  }(std::make_index_sequence<Count>{});
}

const std::array<const void*, copyKernelCount> copyStubs = stubTable<CopyRecord, copyKernelCount, copySlots>();
const std::array<const void*, fillKernelCount> fillStubs = stubTable<FillRecord, fillKernelCount, fillSlots>();
const std::array<const void*, tiledCopyKernelCount> tiledCopyStubs =
    stubTable<TiledCopyRecord, tiledCopyKernelCount, tiledCopySlots>();
/// The per-mode kernels take the generic record in the generic build and
/// the short one elsewhere.
const std::array<const void*, perModeKernelSlots> perModeStubs =
    stubTable<PerModeTiledCopyRecord, perModeKernelSlots, perModeSlots>();
const std::array<const void*, perModeKernelSlots> genericRecordPerModeStubs =
    stubTable<TiledCopyRecord, perModeKernelSlots, perModeSlots>();
const void* const convertStub = reinterpret_cast<const void*>(&hostStub<ConvertRecord, &convertSlot>);

std::uint32_t registerImage(const EmbeddedImage& image) {
  std::uint32_t scope = 0;
  __quorvaneGetLocalScopeId(&scope);
  __quorvaneRegisterKernelElf(image.begin, image.size(), scope);
  return scope;
}

void registerKernel(const EmbeddedImage& image, std::uint32_t scope, void** slot, const void* stub,
                    const std::string& name, TwinFunction twin, const void* twinData = nullptr) {
  __quorvaneGetKernelSymbolHandle(slot, stub, name.c_str(), scope);
  registerTwin(image.begin, image.size(), name.c_str(), twin, twinData);
}

/// Registers the image and each of its kernels: kernel i under name(i),
/// with stub i, slot i and twin(i).
template <std::size_t Count, typename Name, typename Twin>
void registerKernels(const EmbeddedImage& image, void* (&slots)[Count], const std::array<const void*, Count>& stubs,
                     Name name, Twin twin) {
  if (image.size() == 0) return;
  const std::uint32_t scope = registerImage(image);
  for (unsigned index = 0; index < Count; ++index)
    registerKernel(image, scope, &slots[index], stubs[index], name(index), twin(index));
}

void registerCopyKernels() {
  const unsigned wave = architectureWaveSize();
  registerKernels(copyImage(), copySlots, copyStubs, [wave](unsigned i) { return copyKernelName(i, wave); },
                  [wave](unsigned i) { return copyTwin(i, wave); });
}

/// Kernel index = log2ElementSize * 2 + toLinear.
std::string tiledCopyKernelName(unsigned index) {
  return "_ZN12_GLOBAL__N_122tiledCopyKernelGenericILh" + std::to_string(index / 2) + "ELb" +
         std::to_string(index % 2) + "EEEvNS_18TiledCopyArgumentsE";
}

std::string perModeKernelName(unsigned mode, unsigned log2ElementSize, bool toLinear) {
  return "_ZN12_GLOBAL__N_115tiledCopyKernelILh" + std::to_string(mode) + "ELh" + std::to_string(log2ElementSize) +
         "ELb" + (toLinear ? "1" : "0") + "EEEvNS_18TiledCopyArgumentsE";
}

/// The generic kernels (all but group D), then the per-mode kernels of the
/// library's modes, by mode, element size and direction.
void registerTiledCopyKernels() {
  const EmbeddedImage image = tiledCopyImage();
  const TiledCopyBuild build = architectureTiledCopyBuild();
  const std::uint32_t scope = registerImage(image);
  if (build.carriesGeneric())
    for (unsigned index = 0; index < tiledCopyKernelCount; ++index)
      registerKernel(image, scope, &tiledCopySlots[index], tiledCopyStubs[index], tiledCopyKernelName(index),
                     tiledCopyTwin(index / 2, index % 2 != 0));
  const auto& stubs = build.generic() ? genericRecordPerModeStubs : perModeStubs;
  for (unsigned mode = 0; mode < 32; ++mode) {
    if (!hasPerModeKernels(build.group, mode)) continue;
    for (unsigned e = 0; e <= 4; ++e)
      for (bool toLinear : {false, true}) {
        const unsigned index = perModeKernelIndex(mode, e, toLinear);
        const std::string name = perModeKernelName(mode, e, toLinear);
        if (build.generic()) {
          registerKernel(image, scope, &perModeSlots[index], stubs[index], name, emptyTwin());
          continue;
        }
        // The twin reads the layout the kernel has built in.
        const TiledLayout layout = perModeLayout(static_cast<AmdSwizzleMode>(mode), static_cast<std::uint8_t>(e));
        registerKernel(image, scope, &perModeSlots[index], stubs[index], name, perModeTiledCopyTwin(e, toLinear),
                       perModeTwinData(layout));
      }
  }
}

void registerFillKernels() {
  const unsigned wave = architectureWaveSize();
  registerKernels(fillImage(), fillSlots, fillStubs, [wave](unsigned i) { return fillKernelName(i, wave); },
                  [wave](unsigned i) { return fillTwin(i, wave); });
}

void registerConvertKernels() {
  const EmbeddedImage image = convertImage();
  const std::uint32_t scope = registerImage(image);
  registerKernel(image, scope, &convertSlot, convertStub, convertKernelName, convertTwin());
}

/// In registration order: copies, tiled copies, fills, the conversion.
[[gnu::used]] const bool registered = [] {
  registerCopyKernels();
  registerTiledCopyKernels();
  registerFillKernels();
  registerConvertKernels();
  return true;
}();

} // namespace

const void* copyStub(unsigned index) noexcept { return index < copyKernelCount ? copyStubs[index] : nullptr; }
const void* fillStub(unsigned index) noexcept { return index < fillKernelCount ? fillStubs[index] : nullptr; }
const void* tiledCopyStub(unsigned log2ElementSize, bool toLinear) noexcept {
  if (log2ElementSize > 4 || !architectureTiledCopyBuild().carriesGeneric()) return nullptr;
  return tiledCopyStubs[log2ElementSize * 2 + (toLinear ? 1 : 0)];
}
const void* perModeTiledCopyStub(AmdSwizzleMode mode, unsigned log2ElementSize, bool toLinear) noexcept {
  const TiledCopyBuild build = architectureTiledCopyBuild();
  if (build.generic() || mode >= 32 || log2ElementSize > 4 || !hasPerModeKernels(build.group, mode)) return nullptr;
  return perModeStubs[perModeKernelIndex(mode, log2ElementSize, toLinear)];
}
TiledLayout perModeLayout(AmdSwizzleMode mode, std::uint8_t log2ElementSize) noexcept {
  const TiledCopyBuild build = architectureTiledCopyBuild();
  return tiledLayout(build.isaMajor, build.patternSet, build.tileConfig, mode, log2ElementSize);
}
void** convertHandleSlot() noexcept { return &convertSlot; }

} // namespace quorvane::devlib
