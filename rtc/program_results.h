// What a compiled program hands out: the code object, the bitcode, the
// IR as PTX-style text, the program log, and the supported architectures.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rtc_program.h"

namespace quorvane::rtc {

/// The IR text followed by its directive trailer; cached in the program.
const std::string& buildPtxText(RtcProgram& program);
/// One ";.entry", ";.func" or ";.global" comment line per kernel, device
/// function and global variable of `ir`, each after a newline: the text
/// stays valid IR, which module loading compiles.
std::string appendPtxDirectives(std::string_view ir);

/// The logs of the stages that ran, stage 1's followed by its missing
/// includes in NVRTC's wording; cached in the program.
const std::string& buildProgramLog(RtcProgram& program);
/// A line "FILE(LINE): catastrophic error: cannot open source file \"NAME\""
/// after a newline for each of clang's "file not found" lines in `log`.
std::string translateClangLog(std::string_view log);

/// The compute capabilities the compute-capability map names, else the
/// long compute capabilities of the toolchain's architectures.
std::vector<std::uint32_t> getSupportedArchList();

} // namespace quorvane::rtc
