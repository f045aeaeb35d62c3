// A program object: one CUDA source with its headers, the results of the
// three compilation stages, its name expressions and the texts built from
// the results. Callers hold it through the program handle; programs live in
// libquorvane's handle arena, so that a handle that names no live program
// (destroyed, or another object altogether) is told apart and refused.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <quorvane/toolchain.h>

#include "foundation/handle_store.h"
#include "rtc_options.h"

namespace quorvane::rtc {

/// A stage result has run when it failed, has bytes or has a log.
bool hasRun(const Toolchain::Output& result);

class RtcProgram : public HandleObject<HandleKind::rtcProgram> {
public:
  RtcProgram(std::string source, std::map<std::string, std::string> headers, std::string name);

  /// Runs the stages into the results; see nvrtcCompileProgram. Throws
  /// veldo::RtcException.
  void compile(const RtcOptions& options);

  /// Throws code 5 with `reason`, which also becomes the log (as a failed
  /// first stage) unless the program is compiled: the compile's options
  /// are refused.
  [[noreturn]] void refuseOptions(std::string reason);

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

/// The compile's options, translated; a refusal is code 5 and the
/// program's log (RtcProgram::refuseOptions).
RtcOptions translateOptions(RtcProgram& program, int count, const char* const* options);

/// Returns, or throws what a getter reports: code 6 with the log (built
/// and cached here) after a
/// failed stage; else, unless `code` is 0, `code` with "Program is not yet
/// compiled with nvrtcCompileProgram." while stage 3 has produced nothing.
void ensureCompiled(RtcProgram& program, std::uint32_t code);

/// The live program `prog` names: code 3 for null, code 4 for a handle that
/// names no live program.
RtcProgram& checkProgram(const RtcProgram* prog);

/// The library context's toolchain; its creation failures are code 11.
const Toolchain& getRtcToolchain();

} // namespace quorvane::rtc

/// The object behind the program handles of the published API.
struct _nvrtcProgram final : quorvane::rtc::RtcProgram {
  using RtcProgram::RtcProgram;
};
