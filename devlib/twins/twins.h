// The CPU twins of the device libraries' kernels, in one library that every
// device library links, so that the kernels of several libraries whose code
// is identical share one twin instead of making the simulator's key
// ambiguous. Nothing here needs the simulated GPU: it is looked up at run
// time, and without it nothing is registered.
#pragma once

#include <cstddef>

#include <quorvane/export.h>

struct hsa_kernel_dispatch_packet_s;

namespace quorvane::devlib {

struct TiledLayout;

using TwinFunction = void (*)(const void* kernarg, const hsa_kernel_dispatch_packet_s* packet, void* userData);

/// The twin of copy or fill kernel `kernelIndex` (kernel_shapes.h) of a
/// library of wave size `waveSize` (32 or 64).
QUORVANE_EXPORT TwinFunction copyTwin(unsigned kernelIndex, unsigned waveSize);
QUORVANE_EXPORT TwinFunction fillTwin(unsigned kernelIndex, unsigned waveSize);
QUORVANE_EXPORT TwinFunction convertTwin();
/// The generic tiled copy of elements of 2^log2ElementSize bytes (0 to 4).
QUORVANE_EXPORT TwinFunction tiledCopyTwin(unsigned log2ElementSize, bool toLinear);

/// A per-mode tiled copy of 2^log2ElementSize-byte elements; it reads the
/// layout its kernel has built in (a devlib::TiledLayout) from the
/// registration's user data.
QUORVANE_EXPORT TwinFunction perModeTiledCopyTwin(unsigned log2ElementSize, bool toLinear);
/// The user data of a per-mode twin: the one copy of `layout` in the
/// process. Libraries built alike (gfx900, gfx906 and gfx909 are) embed the
/// same code for a mode's kernel, which the simulator cannot tell apart; with
/// equal layouts as one datum their kernels keep one twin instead of making
/// its key ambiguous.
QUORVANE_EXPORT const void* perModeTwinData(const TiledLayout& layout);
/// A kernel that does nothing.
QUORVANE_EXPORT TwinFunction emptyTwin();

/// Registers `twin` with the simulated GPU for kernel `name` of a code
/// object, by the key of its code, with `userData` for the twin; does
/// nothing without the simulator. False when the simulator is present but
/// the object lacks the kernel.
QUORVANE_EXPORT bool registerTwin(const void* image, std::size_t size, const char* name, TwinFunction twin,
                                  const void* userData = nullptr);

} // namespace quorvane::devlib
