/*
 * Sets the amdgpu-num-vgpr attribute to the given count on each function the module defines;
 * declarations are skipped.
 */
#include "register_limit.h"

#include <string>

#include <llvm/IR/Function.h>
#include <llvm/IR/Module.h>

namespace tessacc {

void limitRegisters(llvm::Module& module, unsigned count) {
  for (llvm::Function& function : module)
    if (!function.isDeclaration()) function.addFnAttr("amdgpu-num-vgpr", std::to_string(count));
}

} // namespace tessacc
