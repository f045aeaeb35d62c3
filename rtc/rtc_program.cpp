/*
 * Runs a program's compile pipeline. The source plus name-expression definitions goes to the
 * driver for bitcode, then to llvm-dis for text IR, then to the toolchain for machine code. Name
 * expressions are then resolved against the IR. Each stage's Output is stored in the program, a
 * failed stage stops the later ones, and hasRun tells which stages ran. Option errors are recorded
 * as a first-stage failure before code 5 is thrown. The remaining functions guard the API entry
 * points.
 */
#include "rtc_program.h"

#include <span>

#include <nvrtc.h>
#include <quorvane/external_program_execution.h>
#include <quorvane/library_context.h>
#include <veldo/exception.h>
#include <veldo/rtc_exception.h>

#include "bitcode_stage.h"
#include "header_overlay.h"
#include "name_expressions.h"
#include "program_results.h"
#include "tessacc/driver_interface.h"

namespace quorvane::rtc {
namespace {

/// A failed stage with `log`.
Toolchain::Output failure(std::string log) {
  Toolchain::Output result;
  result.failed = true;
  result.log = std::move(log);
  return result;
}

/// A failure with the run's standard error as log when the tool exited
/// non-zero; else its output (empty output is code 999 of libquorvane).
Toolchain::Output stageResult(ExternalProgramExecution& run) {
  // On a non-zero exit, standard output is discarded and standard error becomes the log.
  if (run.exitStatus != 0) return failure(std::move(run.standardError));
  return Toolchain::Output(std::move(run.standardOutput), std::move(run.standardError));
}

} // namespace

bool hasRun(const Toolchain::Output& result) {
  // A default Output with no bytes, no log and no failure counts as a stage that never ran.
  return result.failed || !result.bytes.empty() || !result.log.empty();
}

RtcProgram::RtcProgram(std::string source, std::map<std::string, std::string> headers, std::string name)
    : source(std::move(source)), headers(std::move(headers)), name(std::move(name)) {}

void RtcProgram::compile(const RtcOptions& options) {
  // A second compile is refused with code 6. Otherwise the caches are reset so the text and log
  // are rebuilt from the new results.
  if (isCompiled()) throw veldo::RtcException(NVRTC_ERROR_COMPILATION, "Program is already compiled.");
  cachedPtx.reset();
  cachedLog.reset();

  // The definitions start on a line of their own: a source ending in a
  // comment would otherwise swallow the first of them.
  std::string definitions = buildNameExpressionSource(nameExpressions);
  std::string text = definitions.empty() ? source : source + "\n" + definitions;
  int driverStatus = 0;
  try {
    ExternalProgramExecution driver = compileToBitcode(text, options, headers, name);
    driverStatus = driver.exitStatus;
    bitcodeResult = stageResult(driver);
  } catch (const UnmountableHeader& error) {
    // A header that cannot be mounted is stored as a first-stage failure and compile returns
    // normally, so the caller reads it from the log.
    bitcodeResult = failure(std::string(error.what()) + "\n");
    return;
  }
  if (bitcodeResult.failed) {
    // The driver's message says which option.
    if (driverStatus == tessacc::refusedCommandLine) {
      std::string_view reason = bitcodeResult.log;
      while (reason.ends_with('\n')) reason.remove_suffix(1);
      refuseOptions(std::string(reason));
    }
    return;
  }

  const char* disassembler[] = {getRtcToolchain().llvmDis.c_str()};
  ExternalProgramExecution disassembly(disassembler, bitcodeResult.bytes);
  textIrResult = stageResult(disassembly);
  if (textIrResult.failed) return;
  // The terminating NUL is part of the stored bytes. buildPtxText and the name-expression
  // resolution below both exclude it.
  textIrResult.bytes.push_back(std::byte{0});

  try {
    machineCodeResult = getRtcToolchain().irToMachineCode(textIrResult.bytes, options);
  } catch (const veldo::Exception& error) {
    // Toolchain errors reach the caller as code 6 rather than as internal errors.
    throw veldo::RtcException(NVRTC_ERROR_COMPILATION, error.what());
  }
  if (machineCodeResult.failed) return;
  const std::vector<std::byte>& ir = textIrResult.bytes;
  // Name expressions are resolved only once machine code has succeeded.
  resolveNameExpressions(nameExpressions, std::string_view(reinterpret_cast<const char*>(ir.data()), ir.size() - 1));
}

void RtcProgram::refuseOptions(std::string reason) {
  // On an already compiled program the existing results stay untouched. Otherwise the reason
  // becomes the first stage's log, so the program log shows it. Either way code 5 is thrown.
  if (!isCompiled()) {
    cachedPtx.reset();
    cachedLog.reset();
    bitcodeResult = failure(reason + "\n");
  }
  throw veldo::RtcException(NVRTC_ERROR_INVALID_OPTION, std::move(reason));
}

RtcOptions translateOptions(RtcProgram& program, int count, const char* const* options) {
  try {
    return parseRtcOptions(count, options);
  } catch (const veldo::RtcException& error) {
    // Only code 5 is recorded in the program; any other code propagates unchanged. refuseOptions
    // always throws, so control never leaves the function without a value.
    if (error.code != NVRTC_ERROR_INVALID_OPTION) throw;
    program.refuseOptions(error.message);
  }
}

void ensureCompiled(RtcProgram& program, std::uint32_t code) {
  // A failed stage always raises code 6 with the full program log. With code 0 only failures are
  // checked; otherwise machine-code bytes or a log must exist, else `code` is thrown.
  if (program.bitcodeResult.failed || program.textIrResult.failed || program.machineCodeResult.failed)
    throw veldo::RtcException(NVRTC_ERROR_COMPILATION, "Compilation contains errors:\n" + buildProgramLog(program));
  if (code == 0 || !program.machineCodeResult.bytes.empty() || !program.machineCodeResult.log.empty()) return;
  throw veldo::RtcException(code, "Program is not yet compiled with nvrtcCompileProgram.");
}

RtcProgram& checkProgram(const RtcProgram* prog) {
  // A null handle gives code 3; a handle that is not a live program gives code 4.
  if (prog == nullptr) throw veldo::RtcException(NVRTC_ERROR_INVALID_INPUT, "prog == nullptr");
  if (RtcProgram* program = liveHandleObject<RtcProgram>(prog)) [[likely]]
    return *program;
  throw veldo::RtcException(NVRTC_ERROR_INVALID_PROGRAM, "prog is not a live program");
}

const Toolchain& getRtcToolchain() {
  try {
    return LibraryContext::get(true)->getToolchain();
  } catch (const veldo::Exception& error) {
    // Failures to get the toolchain from the library context become code 11.
    throw veldo::RtcException(NVRTC_ERROR_INTERNAL_ERROR, error.what());
  }
}

} // namespace quorvane::rtc
