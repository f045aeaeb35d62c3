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

/// s_mov_b32 ttmpN, <32-bit literal> (SOP1; the literal is the next word).
constexpr std::uint32_t moveLiteralToTtmp(unsigned ttmp) {
  constexpr std::uint32_t sop1 = 0xBE800000u;
  constexpr unsigned firstTtmp = 108;
  constexpr std::uint32_t literalOperand = 0xFF;
  std::uint32_t opcode = architectureMajor == 10 ? 3 : 0;
  return sop1 | ((firstTtmp + ttmp) << 16) | (opcode << 8) | literalOperand;
}

/// s_endpgm, whose SOPP opcode moved with gfx11.
constexpr std::uint32_t endProgram = architectureMajor >= 11 ? 0xBFB00000u : 0xBF810000u;

/// A minimal handler until the real one stores the wave's state: it loads
/// the trap buffer's address into ttmp2/ttmp3 and ends the wave. Words 1 and
/// 3 are the literals the runtime patches with that address.
constexpr std::uint32_t trapHandlerWords[] = {moveLiteralToTtmp(2), 0, moveLiteralToTtmp(3), 0, endProgram};

// The code objects, built for this architecture and embedded as they are.
#define EMBED_IMAGE(symbol, path)                                                                   \
  asm(".section .rodata\n.balign 16\n.hidden " #symbol "\n" #symbol ":\n.incbin \"" path "\"\n" \
      ".hidden " #symbol "_end\n" #symbol "_end:\n.previous");                                     \
  extern "C" const unsigned char symbol[], symbol##_end[]
EMBED_IMAGE(quorvane_devlib_copy_image, QUORVANE_DEVLIB_COPY_IMAGE);
EMBED_IMAGE(quorvane_devlib_fill_image, QUORVANE_DEVLIB_FILL_IMAGE);
EMBED_IMAGE(quorvane_devlib_convert_image, QUORVANE_DEVLIB_CONVERT_IMAGE);
EMBED_IMAGE(quorvane_devlib_tiled_image, QUORVANE_DEVLIB_TILED_IMAGE);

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

TrapHandlerCode architectureTrapHandler() noexcept { return {trapHandlerWords, sizeof trapHandlerWords}; }

} // namespace quorvane::devlib
