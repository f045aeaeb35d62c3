// The device library's kernels as the runtime knows them: each kernel's host
// stub (the key it is registered under) and handle slot.
#pragma once

#include <cstdint>

#include <quorvane/device_library.h>

#include "kernels/tiled_copy_body.h"

namespace quorvane::devlib {

/// Host stubs of copy and fill kernel `index` (kernel_shapes.h).
const void* copyStub(unsigned index) noexcept;
const void* fillStub(unsigned index) noexcept;
/// Host stub of the generic tiled copy of 2^log2ElementSize-byte elements;
/// null where the library has none (group D).
const void* tiledCopyStub(unsigned log2ElementSize, bool toLinear) noexcept;
/// Host stub of a per-mode tiled copy; null where the library has none (and
/// in the generic build, which never chooses them).
const void* perModeTiledCopyStub(AmdSwizzleMode mode, unsigned log2ElementSize, bool toLinear) noexcept;
/// The layout the library's per-mode kernel of a mode has built in.
TiledLayout perModeLayout(AmdSwizzleMode mode, std::uint8_t log2ElementSize) noexcept;

/// The conversion kernel's handle slot, for launching it directly.
void** convertHandleSlot() noexcept;

} // namespace quorvane::devlib
