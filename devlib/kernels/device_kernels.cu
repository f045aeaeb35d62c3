// The device library's kernels for the GPU: one code object each for the
// copies, the tiled copies, the fills and the conversion, chosen with
// QUORVANE_DEVLIB_OBJECT (1 copy, 2 tiled copy, 3 fill, 4 convert) and built
// for one architecture whose wave size is QUORVANE_WAVE_SIZE. Each kernel
// reads its record at the start of the argument segment and its launch sizes
// from the runtime's hidden block after it, so it needs nothing of the
// code-object ABI's implicit arguments.
#include <cstddef>

#define QUORVANE_DEVICE_FUNCTION __attribute__((device)) inline
#include "bodies.h"
#include "kernel_shapes.h"
// Only the tiled copies read the swizzle patterns: the other objects leave
// them out, so that a change to the patterns recompiles only the tiled copies.
#if QUORVANE_DEVLIB_OBJECT == 2
#include "tiled_copy_body.h"
#endif
#include "../../tools/cuda-compile/include/qvcc/kernel_information.h"

#define __global__ __attribute__((global))
#define __device__ __attribute__((device))
#define MAX_BLOCK(threads) __attribute__((amdgpu_flat_work_group_size(1, threads)))

namespace {

using namespace quorvane::devlib;

template <typename Record> __device__ inline WorkItem currentItem() {
  const auto* segment = reinterpret_cast<const unsigned char*>(__builtin_amdgcn_kernarg_segment_ptr());
  return {{__builtin_amdgcn_workitem_id_x(), __builtin_amdgcn_workitem_id_y(), __builtin_amdgcn_workitem_id_z()},
          {__builtin_amdgcn_workgroup_id_x(), __builtin_amdgcn_workgroup_id_y(), __builtin_amdgcn_workgroup_id_z()},
          reinterpret_cast<const HiddenBlock*>(segment + hiddenBlockOffset(sizeof(Record)))};
}

/// The simulated GPU finds a kernel's CPU twin by a hash of its descriptor
/// and its first code bytes; kernels of one template can agree in all of
/// those and differ only later. A few no-operations at the entry, numbered
/// by family and kernel, keep every kernel's key its own.
template <unsigned Family, unsigned Index> __device__ inline void markEntry() {
  asm volatile("s_nop %0\n\ts_nop %1\n\ts_nop %2" ::"i"(Family), "i"(Index & 7), "i"(Index >> 3));
}

template <typename Kernel> constexpr auto information(Kernel kernel, unsigned maxThreads) {
  auto info = qvcc::kernelInformation(kernel);
  info.header = maxThreads;
  return info;
}

#define KERNEL_INFORMATION(variable, name, kernel, maxThreads)                                          \
  extern __device__ __attribute__((used, section(".AMDGPU.kinfo"))) const auto variable __asm__(name) = \
      information(kernel, maxThreads)

#define STRINGIFY2(x) #x
#define STRINGIFY(x) STRINGIFY2(x)
#define W QUORVANE_WAVE_SIZE

#if QUORVANE_DEVLIB_OBJECT == 1

struct Arguments {
  CopyRecord record;
};

template <unsigned A, unsigned B, unsigned C, unsigned D, unsigned E, unsigned S, unsigned F, unsigned X, unsigned G,
          unsigned H>
__global__ MAX_BLOCK(1024) void kernel(Arguments arguments) {
  markEntry<1, kernelIndex(shapeIndex(copyShapes, A, B, C), D)>();
  copyItem<A, B, C, D, X>(arguments.record, currentItem<CopyRecord>());
}

#define COPY_KERNEL(a, b, c, d, s, x)                                                                        \
  template __global__ void kernel<a, b, c, d, 0, s, 1, x, s, 1>(Arguments);                                  \
  KERNEL_INFORMATION(copyInfo##a##_##b##_##c##_##d,                                                         \
                     "_ZN12_GLOBAL__N_16kernelILj" #a "ELj" #b "ELj" #c "ELj" #d "ELj0ELj" #s "ELj1ELj" \
                     STRINGIFY(x) "ELj" #s "ELj1EEEvNS_9ArgumentsE.ki",                                    \
                     (kernel<a, b, c, d, 0, s, 1, x, s, 1>), 1024)
#define COPY_KERNELS(a, b, c) \
  COPY_KERNEL(a, b, c, 1, 1, 1024); COPY_KERNEL(a, b, c, 2, 0, W); COPY_KERNEL(a, b, c, 3, 0, W)

COPY_KERNELS(16, 16, 16);
COPY_KERNELS(16, 16, 4);
COPY_KERNELS(16, 16, 1);
COPY_KERNELS(4, 4, 4);
COPY_KERNELS(4, 4, 1);
COPY_KERNELS(1, 1, 1);

#elif QUORVANE_DEVLIB_OBJECT == 2

using quorvane::SwizzleEquation;
namespace swizzle = quorvane::swizzle;

// The tiled copies: the generic build (group B) carries ten kernels that
// evaluate the record's equation and 120 per-mode ones that are never
// chosen; the per-mode builds one kernel per mode, element size and
// direction, with the layout of the library's generation and tile
// configuration (QUORVANE_TILED_*) built in. Groups A and C carry the ten
// generic kernels too, for devices whose tile configuration is not the one
// built in; group D's layouts do not depend on it.
#if QUORVANE_TILED_GROUP == 2
struct TiledCopyArguments {
  TiledCopyRecord record;
};
#else
struct TiledCopyArguments {
  PerModeTiledCopyRecord record;
};
#endif

#if QUORVANE_TILED_GROUP != 4
/// The generic kernels' parameter. Their registered names give it the name
/// of the per-mode kernels' (which is 48 bytes in groups A and C), so they
/// are defined under another name and take the registered one as their
/// symbol.
struct GenericTiledCopyArguments {
  TiledCopyRecord record;
};

#define TILED_COPY_KERNEL(e, toLinear)                                                                     \
  __global__ MAX_BLOCK(1024) void genericTiledCopy##e##_##toLinear(GenericTiledCopyArguments)              \
      __asm__("_ZN12_GLOBAL__N_122tiledCopyKernelGenericILh" #e "ELb" #toLinear                            \
              "EEEvNS_18TiledCopyArgumentsE");                                                             \
  __global__ MAX_BLOCK(1024) void genericTiledCopy##e##_##toLinear(GenericTiledCopyArguments arguments) {  \
    markEntry<2, e * 2 + toLinear>();                                                                      \
    tiledCopyItem<e, static_cast<bool>(toLinear)>(arguments.record, currentItem<TiledCopyRecord>());       \
  }                                                                                                        \
  KERNEL_INFORMATION(tiledInfo##e##_##toLinear,                                                            \
                     "_ZN12_GLOBAL__N_122tiledCopyKernelGenericILh" #e "ELb" #toLinear                     \
                     "EEEvNS_18TiledCopyArgumentsE.ki",                                                    \
                     genericTiledCopy##e##_##toLinear, 1024)
#define TILED_COPY_KERNELS(e) TILED_COPY_KERNEL(e, 0); TILED_COPY_KERNEL(e, 1)

TILED_COPY_KERNELS(0);
TILED_COPY_KERNELS(1);
TILED_COPY_KERNELS(2);
TILED_COPY_KERNELS(3);
TILED_COPY_KERNELS(4);
#endif

/// The layout a per-mode kernel builds in: none in the generic build, and
/// none where the library's generation has no layout.
constexpr SwizzleEquation perModeEquation(unsigned char mode, unsigned char log2ElementSize) {
  if (QUORVANE_TILED_GROUP == 2) return SwizzleEquation{};
  return swizzle::equation(QUORVANE_TILED_ISA_MAJOR, mode, log2ElementSize, QUORVANE_TILED_CONFIG0,
                           QUORVANE_TILED_CONFIG1, QUORVANE_TILED_PATTERN_SET, QUORVANE_TILED_CONFIG2);
}

/// Kernels of different tile configurations can agree in their first code
/// bytes; the configuration joins the entry marks.
constexpr unsigned tiledConfigMark =
    QUORVANE_TILED_CONFIG0 | QUORVANE_TILED_CONFIG1 << 3 | QUORVANE_TILED_CONFIG2 << 6;

template <unsigned char Mode, unsigned char Log2ElementSize, bool ToLinear>
__global__ MAX_BLOCK(1024) void tiledCopyKernel(TiledCopyArguments arguments) {
  constexpr unsigned index = Mode * 10u + Log2ElementSize * 2u + (ToLinear ? 1u : 0u);
  markEntry<QUORVANE_TILED_GROUP == 2 ? 6 : 5, index>();
  asm volatile("s_nop %0\n\ts_nop %1\n\ts_nop %2\n\ts_nop %3" ::"i"(index >> 6), "i"(tiledConfigMark & 7),
               "i"((tiledConfigMark >> 3) & 7), "i"(tiledConfigMark >> 6));
#if QUORVANE_TILED_GROUP != 2
  constexpr SwizzleEquation built = perModeEquation(Mode, Log2ElementSize);
  constexpr swizzle::BlockShape shape =
      swizzle::layoutShape(QUORVANE_TILED_ISA_MAJOR, Mode, Log2ElementSize, QUORVANE_TILED_CONFIG0,
                           QUORVANE_TILED_PATTERN_SET, built);
  // A layout that would move two elements onto one place is never launched.
  constexpr SwizzleEquation equation = shape.oneToOne ? built : SwizzleEquation{};
  fixedTiledCopyItem<equation, shape.s, shape.t, Log2ElementSize, ToLinear>(arguments.record,
                                                                            currentItem<PerModeTiledCopyRecord>());
#endif
}

#define PER_MODE_KERNEL(m, e, toLinear)                                                                   \
  template __global__ void tiledCopyKernel<m, e, static_cast<bool>(toLinear)>(TiledCopyArguments);        \
  KERNEL_INFORMATION(perModeInfo##m##_##e##_##toLinear,                                                  \
                     "_ZN12_GLOBAL__N_115tiledCopyKernelILh" #m "ELh" #e "ELb" #toLinear                  \
                     "EEEvNS_18TiledCopyArgumentsE.ki",                                                   \
                     (tiledCopyKernel<m, e, static_cast<bool>(toLinear)>), 1024);
#define PER_MODE_SIZE(m, e) PER_MODE_KERNEL(m, e, 0) PER_MODE_KERNEL(m, e, 1)
#define PER_MODE(m) PER_MODE_SIZE(m, 0) PER_MODE_SIZE(m, 1) PER_MODE_SIZE(m, 2) PER_MODE_SIZE(m, 3) PER_MODE_SIZE(m, 4)
#define MODES_1_TO_7 PER_MODE(1) PER_MODE(2) PER_MODE(3) PER_MODE(4) PER_MODE(5) PER_MODE(6) PER_MODE(7)
#define MODES_8_TO_11 PER_MODE(8) PER_MODE(9) PER_MODE(10) PER_MODE(11)
#define MODES_16_TO_19 PER_MODE(16) PER_MODE(17) PER_MODE(18) PER_MODE(19)
#define MODES_20_TO_31                                                                                    \
  PER_MODE(20) PER_MODE(21) PER_MODE(22) PER_MODE(23) PER_MODE(24) PER_MODE(25) PER_MODE(26) PER_MODE(27) \
  PER_MODE(28) PER_MODE(29) PER_MODE(30) PER_MODE(31)

// Modes by group (kernel_registration.cpp registers the same lists).
#if QUORVANE_TILED_GROUP == 1
MODES_1_TO_7
MODES_8_TO_11
MODES_16_TO_19
MODES_20_TO_31
#elif QUORVANE_TILED_GROUP == 4
MODES_1_TO_7
#else
MODES_20_TO_31
#endif

#elif QUORVANE_DEVLIB_OBJECT == 3

template <unsigned A, unsigned B, unsigned C, unsigned D, unsigned E, unsigned S, unsigned F, unsigned X, unsigned G,
          unsigned H>
__global__ MAX_BLOCK(1024) void kernel(std::byte* destination, unsigned int value, unsigned long width,
                                       unsigned long height, unsigned long pitch, unsigned long depth,
                                       unsigned long slicePitch) {
  markEntry<3, kernelIndex(shapeIndex(fillShapes, A, B, C), D)>();
  const FillRecord record{reinterpret_cast<std::uint64_t>(destination), value, 0, width, height, pitch, depth,
                          slicePitch};
  fillItem<A, B, C, D, X>(record, currentItem<FillRecord>());
}

#define FILL_KERNEL(a, b, c, d, s, x)                                                                        \
  template __global__ void kernel<a, b, c, d, 0, s, 1, x, s, 1>(std::byte*, unsigned int, unsigned long,    \
                                                                unsigned long, unsigned long, unsigned long, \
                                                                unsigned long);                              \
  KERNEL_INFORMATION(fillInfo##a##_##b##_##c##_##d,                                                         \
                     "_ZN12_GLOBAL__N_16kernelILj" #a "ELj" #b "ELj" #c "ELj" #d "ELj0ELj" #s "ELj1ELj" \
                     STRINGIFY(x) "ELj" #s "ELj1EEEvPSt4bytejmmmmm.ki",                                    \
                     (kernel<a, b, c, d, 0, s, 1, x, s, 1>), 1024)
#define FILL_KERNELS(a, b, c) \
  FILL_KERNEL(a, b, c, 1, 1, 1024); FILL_KERNEL(a, b, c, 2, 0, W); FILL_KERNEL(a, b, c, 3, 0, W)

FILL_KERNELS(16, 16, 16);
FILL_KERNELS(16, 16, 1);
FILL_KERNELS(1, 4, 4);
FILL_KERNELS(1, 4, 1);
FILL_KERNELS(1, 2, 2);
FILL_KERNELS(1, 2, 1);
FILL_KERNELS(1, 1, 1);

#elif QUORVANE_DEVLIB_OBJECT == 4

__global__ MAX_BLOCK(1) void convertToDoubleKernel(double* destination, const float* source) {
  markEntry<4, 0>();
  convertItem({reinterpret_cast<std::uint64_t>(destination), reinterpret_cast<std::uint64_t>(source)});
}
KERNEL_INFORMATION(convertInfo, "_ZN12_GLOBAL__N_121convertToDoubleKernelEPdPKf.ki", convertToDoubleKernel, 1);

#endif

} // namespace
