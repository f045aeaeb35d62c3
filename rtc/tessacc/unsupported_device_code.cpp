/*
 * Looks for device code that no AMD GPU runs in two places: in a module's instructions, and in the
 * front end's diagnostics text. The IR scan goes through functions and instructions in module
 * order and returns at the first call that is either inline assembly or a call to an undefined
 * global allocation or deallocation function. So at most one finding is reported per compile. Each
 * finding pairs the construct, named with its demangled function, with the reason it cannot run.
 */
#include "unsupported_device_code.h"

#include <array>
#include <regex>
#include <string_view>

#include <llvm/Demangle/Demangle.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

namespace tessacc {
namespace {

/// The global allocation and deallocation functions by the mangling of
/// their names (every form: sized, aligned, nothrow). The placement forms
/// are inline and never left as declarations.
struct AllocationFunction {
  std::string_view prefix;
  std::string_view name;
};
// Matched by prefix. The four prefixes are disjoint, so their order never changes which name a
// callee gets.
constexpr std::array<AllocationFunction, 4> allocationFunctions = {{
    {"_Znw", "operator new"},
    {"_Zna", "operator new[]"},
    {"_Zdl", "operator delete"},
    {"_Zda", "operator delete[]"},
}};

std::optional<std::string_view> allocationFunctionName(const llvm::Function* callee) {
  // An indirect call has no called function. A definition means the module supplies the operator
  // itself. Neither counts.
  if (callee == nullptr || !callee->isDeclaration()) return std::nullopt;
  for (const AllocationFunction& function : allocationFunctions)
    if (callee->getName().starts_with(function.prefix)) return function.name;
  return std::nullopt;
}

constexpr std::string_view inlineAssembly = "inline assembly in device code";
constexpr std::string_view assemblyReason =
    "PTX assembly has no AMDGPU form, and device code here is compiled from C++ alone";

std::string inFunction(const llvm::Function& function) {
  // Demangled so the message names the function as the source does: _Z6kernelPi reads
  // kernel(int*).
  return " (in " + llvm::demangle(function.getName().str()) + ")";
}

} // namespace

std::optional<UnsupportedDeviceCode> findUnsupportedDeviceCode(const llvm::Module& module) {
  for (const llvm::Function& function : module) {
    for (const llvm::Instruction& instruction : llvm::instructions(function)) {
      const auto* call = llvm::dyn_cast<llvm::CallBase>(&instruction);
      if (call == nullptr) continue;
      if (call->isInlineAsm())
        return UnsupportedDeviceCode{std::string(inlineAssembly) + inFunction(function),
                                     std::string(assemblyReason)};
      if (std::optional<std::string_view> name = allocationFunctionName(call->getCalledFunction()))
        return UnsupportedDeviceCode{std::string(*name) + " in device code" + inFunction(function),
                                     "device code has no heap to allocate from"};
    }
  }
  return std::nullopt;
}

std::optional<UnsupportedDeviceCode> findRefusedAssembly(std::string_view frontEndDiagnostics) {
  // Compiled once and kept across calls. It matches the front end's wording for a constraint it
  // rejects, such as invalid input constraint 'l' in asm.
  static const std::regex refusedConstraint("invalid (input|output) constraint '[^']*' in asm");
  if (!std::regex_search(frontEndDiagnostics.begin(), frontEndDiagnostics.end(), refusedConstraint))
    return std::nullopt;
  return UnsupportedDeviceCode{std::string(inlineAssembly), std::string(assemblyReason)};
}

} // namespace tessacc
