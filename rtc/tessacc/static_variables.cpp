#include "static_variables.h"

#include <string>
#include <vector>

#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/ModuleUtils.h>

namespace tessacc {
namespace {

/// AMDGPU's global and constant memory, where device variables live.
constexpr unsigned globalAddressSpace = 1;
constexpr unsigned constantAddressSpace = 4;

/// The source name of a static variable of the global namespace, mangled
/// _ZL<length><name>; empty for any other name.
llvm::StringRef globalNamespaceName(llvm::StringRef mangled) {
  llvm::StringRef rest = mangled;
  unsigned length = 0;
  if (!rest.consume_front("_ZL") || rest.consumeInteger(10, length) || length != rest.size()) return {};
  return rest;
}

} // namespace

void keepStaticDeviceVariables(llvm::Module& module) {
  std::vector<llvm::GlobalValue*> kept;
  for (llvm::GlobalVariable& variable : module.globals()) {
    unsigned space = variable.getAddressSpace();
    // Source variables have mangled names; the compiler's own (string
    // literals, the math library's tables) do not.
    if (!variable.hasLocalLinkage() || variable.isDeclaration() || !variable.getName().starts_with("_Z") ||
        (space != globalAddressSpace && space != constantAddressSpace))
      continue;
    // A copy: renaming frees the old name.
    std::string plain = globalNamespaceName(variable.getName()).str();
    if (!plain.empty() && module.getNamedValue(plain) == nullptr) variable.setName(plain);
    variable.setLinkage(llvm::GlobalValue::ExternalLinkage);
    variable.setVisibility(llvm::GlobalValue::ProtectedVisibility);
    variable.setUnnamedAddr(llvm::GlobalValue::UnnamedAddr::None);
    variable.setExternallyInitialized(true);
    kept.push_back(&variable);
  }
  if (!kept.empty()) llvm::appendToCompilerUsed(module, kept);
}

} // namespace tessacc
