#include "rtc_program.h"

#include <span>

#include <nvrtc.h>
#include <quorvane/external_program_execution.h>
#include <quorvane/library_context.h>
#include <veldo/exception.h>
#include <veldo/rtc_exception.h>

#include "bitcode_stage.h"
#include "name_expressions.h"
#include "program_results.h"

namespace quorvane::rtc {
namespace {

/// A failure with the run's standard error as log when the tool exited
/// non-zero; else its output (empty output is code 999 of libquorvane).
Toolchain::Output stageResult(ExternalProgramExecution& run) {
  if (run.exitStatus != 0) {
    Toolchain::Output failure;
    failure.failed = true;
    failure.log = std::move(run.standardError);
    return failure;
  }
  return Toolchain::Output(std::move(run.standardOutput), std::move(run.standardError));
}

} // namespace

bool hasRun(const Toolchain::Output& result) {
  return result.failed || !result.bytes.empty() || !result.log.empty();
}

RtcProgram::RtcProgram(std::string source, std::map<std::string, std::string> headers, std::string name)
    : source(std::move(source)), headers(std::move(headers)), name(std::move(name)) {}

void RtcProgram::compile(const RtcOptions& options) {
  if (isCompiled()) throw veldo::RtcException(NVRTC_ERROR_COMPILATION, "Program is already compiled.");
  cachedPtx.reset();
  cachedLog.reset();

  // The definitions start on a line of their own: a source ending in a
  // comment would otherwise swallow the first of them.
  std::string definitions = buildNameExpressionSource(nameExpressions);
  std::string text = definitions.empty() ? source : source + "\n" + definitions;
  ExternalProgramExecution driver = compileToBitcode(text, options, headers, name);
  bitcodeResult = stageResult(driver);
  if (bitcodeResult.failed) return;

  const char* disassembler[] = {getRtcToolchain().llvmDis.c_str()};
  ExternalProgramExecution disassembly(disassembler, bitcodeResult.bytes);
  textIrResult = stageResult(disassembly);
  if (textIrResult.failed) return;
  textIrResult.bytes.push_back(std::byte{0});

  try {
    machineCodeResult = getRtcToolchain().irToMachineCode(textIrResult.bytes, options);
  } catch (const veldo::Exception& error) {
    throw veldo::RtcException(NVRTC_ERROR_COMPILATION, error.what());
  }
  if (machineCodeResult.failed) return;
  const std::vector<std::byte>& ir = textIrResult.bytes;
  resolveNameExpressions(nameExpressions, std::string_view(reinterpret_cast<const char*>(ir.data()), ir.size() - 1));
}

void ensureCompiled(RtcProgram& program, std::uint32_t code) {
  if (program.bitcodeResult.failed || program.textIrResult.failed || program.machineCodeResult.failed)
    throw veldo::RtcException(NVRTC_ERROR_COMPILATION, "Compilation contains errors:\n" + buildProgramLog(program));
  if (code == 0 || !program.machineCodeResult.bytes.empty() || !program.machineCodeResult.log.empty()) return;
  throw veldo::RtcException(code, "Program is not yet compiled with nvrtcCompileProgram.");
}

const Toolchain& getRtcToolchain() {
  try {
    return LibraryContext::get(true)->getToolchain();
  } catch (const veldo::Exception& error) {
    throw veldo::RtcException(NVRTC_ERROR_INTERNAL_ERROR, error.what());
  }
}

} // namespace quorvane::rtc
