// A program object: one CUDA source with its headers, the results of the
// three compilation stages, its name expressions and the texts built from
// the results. Callers hold it through the program handle.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <quorvane/toolchain.h>

#include "rtc_options.h"

namespace quorvane::rtc {

/// A stage result has run when it failed, has bytes or has a log.
bool hasRun(const Toolchain::Output& result);

class RtcProgram {
public:
  RtcProgram(std::string source, std::map<std::string, std::string> headers, std::string name);

  /// Runs the stages into the results; see nvrtcCompileProgram. Throws
  /// veldo::RtcException.
  void compile(const RtcOptions& options);

  /// Compiled: stage 3 has run, successfully or not. A compiled program
  /// takes no further name expressions and no second compilation.
  bool isCompiled() const { return hasRun(machineCodeResult); }

  std::string source;
  /// Include name to header text, ordered byte-wise.
  std::map<std::string, std::string> headers;
  std::string name;
  /// LLVM bitcode from the compiler driver.
  Toolchain::Output bitcodeResult;
  /// Textual IR from llvm-dis, with a NUL byte appended.
  Toolchain::Output textIrResult;
  /// The AMDGPU code object.
  Toolchain::Output machineCodeResult;
  /// Name expression to lowered name; empty until resolved.
  std::map<std::string, std::string> nameExpressions;
  /// Built on first demand after each compilation.
  std::optional<std::string> cachedPtx;
  std::optional<std::string> cachedLog;
};

/// Returns, or throws what a getter reports: code 6 with the log (built
/// and cached here) after a
/// failed stage; else, unless `code` is 0, `code` with "Program is not yet
/// compiled with nvrtcCompileProgram." while stage 3 has produced nothing.
void ensureCompiled(RtcProgram& program, std::uint32_t code);

/// The library context's toolchain; its creation failures are code 11.
const Toolchain& getRtcToolchain();

} // namespace quorvane::rtc

/// The object behind the program handles of the published API.
struct _nvrtcProgram final : quorvane::rtc::RtcProgram {
  using RtcProgram::RtcProgram;
};
