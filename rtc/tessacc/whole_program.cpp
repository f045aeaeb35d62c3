/*
 * Gives internal linkage and default visibility to every function the module defines that is not a
 * kernel, and to every defined variable in shared memory. Kernels and other variables keep their
 * linkage.
 */
#include "whole_program.h"

#include <llvm/IR/CallingConv.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Module.h>

namespace tessacc {
namespace {

constexpr unsigned sharedAddressSpace = 3;

void internalize(llvm::GlobalValue& value) {
  // Local linkage requires default visibility, so visibility is reset together with the linkage.
  value.setLinkage(llvm::GlobalValue::InternalLinkage);
  value.setVisibility(llvm::GlobalValue::DefaultVisibility);
}

} // namespace

void internalizeDeviceFunctions(llvm::Module& module) {
  for (llvm::Function& function : module.functions())
    if (!function.isDeclaration() && function.getCallingConv() != llvm::CallingConv::AMDGPU_KERNEL)
      internalize(function);
  for (llvm::GlobalVariable& variable : module.globals())
    if (!variable.isDeclaration() && variable.getAddressSpace() == sharedAddressSpace) internalize(variable);
}

} // namespace tessacc
