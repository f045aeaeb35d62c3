// Device code that compiles but that no AMD GPU can run, found in the front
// end's IR so that the compile fails with a message saying why instead of
// the assembler's or the loader's: inline assembly (CUDA code writes PTX,
// which the front end hands on as text) and the allocating forms of
// operator new and delete (device code has no heap). tessacc refuses such
// modules, and so does the test compiler (tools/cuda-compile), which
// compiles this file too.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace llvm {
class Module;
}

namespace tessacc {

struct UnsupportedDeviceCode {
  /// What is not supported, as a message begins: "inline assembly in
  /// device code (in kernel(int*))".
  std::string construct;
  /// Why, for the message's end.
  std::string reason;
};

/// The first unsupported construct that a function of `module` uses.
std::optional<UnsupportedDeviceCode> findUnsupportedDeviceCode(const llvm::Module& module);

/// Inline assembly that the front end refused itself, by its diagnostics:
/// PTX's operand constraints ("l", "f", "h", "d") are no AMDGPU ones, so
/// such statements never reach the IR.
std::optional<UnsupportedDeviceCode> findRefusedAssembly(std::string_view frontEndDiagnostics);

} // namespace tessacc
