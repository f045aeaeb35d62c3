// The architecture this copy of the device library is built for, and what
// depends on it.
#include <cstdint>

#include "architecture.h"

namespace quorvane::devlib {
namespace {

[[maybe_unused]] constexpr char const architectureName[] = QUORVANE_DEVLIB_ARCH;

/// The major version of a "gfx<major><minor><stepping>" name.
constexpr unsigned isaMajor(const char* name) {
  unsigned length = 0;
  while (name[length]) ++length;
  unsigned major = 0;
  for (unsigned i = 3; i + 2 < length; ++i) major = major * 10 + unsigned(name[i] - '0');
  return major;
}

constexpr unsigned architectureMajor = isaMajor(architectureName);

// The code objects, built for this architecture and embedded as they are.
#define EMBED_IMAGE(symbol, path)                                                                   \
  asm(".section .rodata\n.balign 16\n.hidden " #symbol "\n" #symbol ":\n.incbin \"" path "\"\n" \
      ".hidden " #symbol "_end\n" #symbol "_end:\n.previous");                                     \
  extern "C" const unsigned char symbol[], symbol##_end[]
EMBED_IMAGE(quorvane_devlib_copy_image, QUORVANE_DEVLIB_COPY_IMAGE);
EMBED_IMAGE(quorvane_devlib_fill_image, QUORVANE_DEVLIB_FILL_IMAGE);
EMBED_IMAGE(quorvane_devlib_convert_image, QUORVANE_DEVLIB_CONVERT_IMAGE);
EMBED_IMAGE(quorvane_devlib_tiled_image, QUORVANE_DEVLIB_TILED_IMAGE);
// The trap handler's machine code, assembled from trap/ for this
// architecture's generation (words 1 and 3 are the address literals).
EMBED_IMAGE(quorvane_devlib_trap_handler, QUORVANE_DEVLIB_TRAP_HANDLER);

} // namespace

EmbeddedImage copyImage() noexcept { return {quorvane_devlib_copy_image, quorvane_devlib_copy_image_end}; }
EmbeddedImage fillImage() noexcept { return {quorvane_devlib_fill_image, quorvane_devlib_fill_image_end}; }
EmbeddedImage tiledCopyImage() noexcept { return {quorvane_devlib_tiled_image, quorvane_devlib_tiled_image_end}; }
EmbeddedImage convertImage() noexcept { return {quorvane_devlib_convert_image, quorvane_devlib_convert_image_end}; }

TiledCopyBuild architectureTiledCopyBuild() noexcept {
  return {QUORVANE_TILED_GROUP,
          QUORVANE_TILED_ISA_MAJOR,
          {QUORVANE_TILED_CONFIG0, QUORVANE_TILED_CONFIG1, QUORVANE_TILED_CONFIG2},
          QUORVANE_TILED_PATTERN_SET};
}

unsigned architectureWaveSize() noexcept { return architectureMajor == 9 ? 64 : 32; }

TrapHandlerCode architectureTrapHandler() noexcept {
  return {quorvane_devlib_trap_handler,
          static_cast<std::size_t>(quorvane_devlib_trap_handler_end - quorvane_devlib_trap_handler)};
}

} // namespace quorvane::devlib
