// The mode, status and trap status registers and the trap temporaries of a
// trapped wave, decoded field by field.
#pragma once

#include <cstdint>
#include <string>

#include <quorvane/export.h>

#include "diag/trap_buffer.h"

namespace quorvane {

/// The four decoded registers, for ISA majors below 12 (empty from 12 on,
/// whose register layouts differ).
QUORVANE_EXPORT std::string describeDecodedRegisters(const TrapReport& report, std::uint32_t isaMajor,
                                                     std::uint32_t isaMinor);

} // namespace quorvane
