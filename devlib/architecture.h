// What differs between the device libraries of different architectures:
// defined once per library file (architecture.cpp), used by the code that
// all of them share.
#pragma once

#include <cstddef>

#include <quorvane/device_library.h>

namespace quorvane::devlib {

/// An embedded code object.
struct EmbeddedImage {
  const unsigned char* begin;
  const unsigned char* end;

  std::size_t size() const { return static_cast<std::size_t>(end - begin); }
};

/// The library's code objects.
EmbeddedImage copyImage() noexcept;
EmbeddedImage fillImage() noexcept;
EmbeddedImage convertImage() noexcept;
EmbeddedImage tiledCopyImage() noexcept;

/// Which tiled copy the library carries and, for the per-mode builds, the
/// generation and tile configuration its kernels' layouts are built for.
struct TiledCopyBuild {
  unsigned group;
  unsigned isaMajor;
  unsigned tileConfig[3];
  bool patternSet;

  /// Group B: the generic kernels only (its per-mode kernels are empty).
  bool generic() const { return group == 2; }
  /// Groups A, B and C: the generic kernels, which groups A and C take
  /// where the device's layout is not the one built in.
  bool carriesGeneric() const { return group != 4; }
};
TiledCopyBuild architectureTiledCopyBuild() noexcept;

/// 64 on gfx9, 32 on later generations.
unsigned architectureWaveSize() noexcept;

/// The architecture's trap handler.
TrapHandlerCode architectureTrapHandler() noexcept;

} // namespace quorvane::devlib
