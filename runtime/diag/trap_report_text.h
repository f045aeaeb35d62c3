// The parts of a GPU crash report that come from the trap buffer alone: the
// cause, the program counter and the raw registers of the trapped wave.
#pragma once

#include <cstdint>
#include <string>

#include <quorvane/export.h>

#include "diag/trap_buffer.h"

namespace quorvane {

/// The cause lines, from the trap id and host bit of ttmp1 and the
/// exception bits of the trap status register (hardware register 3).
QUORVANE_EXPORT std::string describeTrapCause(std::uint32_t ttmp1, std::uint32_t trapStatus);

/// The trapped instruction: the saved program counter, rewound by the count
/// of 4-byte words in ttmp1 bits 25-31.
QUORVANE_EXPORT std::uint64_t trapProgramCounter(const TrapReport& report) noexcept;

/// Registers the handler saved. The counts come from the wave's GPR
/// allocation (hardware register 5), which the device wrote: they are held
/// to what the buffer has room for.
QUORVANE_EXPORT std::uint32_t trapSgprCount(const TrapReport& report, std::uint32_t isaMajor) noexcept;
QUORVANE_EXPORT std::uint32_t trapVgprCount(const TrapReport& report, std::uint32_t isaMajor) noexcept;

/// exec, vcc, m0, the trap temporaries, the hardware registers, the SGPRs
/// and the VGPRs of every lane of a `waveSize` wave (at most 64).
QUORVANE_EXPORT std::string describeTrapRegisters(const TrapReport& report, std::uint32_t isaMajor,
                                                  std::uint32_t waveSize);

} // namespace quorvane
