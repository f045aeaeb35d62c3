/*
 * Rewrites a unit's globals so that it links and loads. resolveUnitVariables points leftover
 * declarations at their ".static." definitions, dropComdats detaches every object from its group
 * and empties the table, and settleUndefinedVariables erases unused declarations and defines the
 * qvcc_ built-in structs. Each works on the module alone, in any order the caller picks.
 */
#include "module_rewrites.h"

#include <vector>

#include <llvm/Demangle/Demangle.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Module.h>

namespace qvcc {

void resolveUnitVariables(llvm::Module& module) {
  // Declarations are gathered first because erasing them while walking module.globals() would
  // break the walk.
  std::vector<llvm::GlobalVariable*> declarations;
  for (llvm::GlobalVariable& variable : module.globals())
    if (variable.isDeclaration()) declarations.push_back(&variable);
  for (llvm::GlobalVariable* declaration : declarations) {
    const std::string prefix = (declaration->getName() + ".static.").str();
    llvm::GlobalVariable* definition = nullptr;
    for (llvm::GlobalVariable& candidate : module.globals())
      if (!candidate.isDeclaration() && candidate.getName().starts_with(prefix)) definition = &candidate;
    if (definition == nullptr) continue;
    llvm::Constant* replacement = definition;
    // Pointer types differ only when the address spaces do, so the cast keeps every use's type as
    // it was.
    if (definition->getType() != declaration->getType())
      replacement = llvm::ConstantExpr::getAddrSpaceCast(definition, declaration->getType());
    declaration->replaceAllUsesWith(replacement);
    declaration->eraseFromParent();
  }
}

void dropComdats(llvm::Module& module) {
  for (llvm::GlobalObject& object : module.global_objects()) object.setComdat(nullptr);
  module.getComdatSymbolTable().clear();
}

void settleUndefinedVariables(llvm::Module& module) {
  // Early increment lets the current variable be erased without breaking the loop.
  for (llvm::GlobalVariable& variable : llvm::make_early_inc_range(module.globals())) {
    if (!variable.isDeclaration()) continue;
    if (variable.use_empty()) {
      variable.eraseFromParent();
      continue;
    }
    auto* type = llvm::dyn_cast<llvm::StructType>(variable.getValueType());
    if (type != nullptr && type->hasName() && type->getName().starts_with("struct.qvcc_") &&
        type->getName().ends_with("_t")) {
      variable.setInitializer(llvm::Constant::getNullValue(type));
      // A zero definition with internal linkage leaves no symbol for the linker to look for, and
      // LLVM requires local linkage to have default visibility.
      variable.setLinkage(llvm::GlobalValue::InternalLinkage);
      variable.setVisibility(llvm::GlobalValue::DefaultVisibility);
    }
  }
}

std::string demangled(const std::string& name) { return llvm::demangle(name); }

}  // namespace qvcc
