// The architecture this copy of the device library is built for, and what
// depends on it.
#include <cstdint>

#include <quorvane/device_library.h>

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

} // namespace

__attribute__((visibility("hidden"))) TrapHandlerCode architectureTrapHandler() noexcept {
  return {trapHandlerWords, sizeof trapHandlerWords};
}

} // namespace quorvane::devlib
