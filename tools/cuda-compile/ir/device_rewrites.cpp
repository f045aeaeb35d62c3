/*
 * Checks and rewrites the device module for cuda-compile. It refuses device variables whose
 * initializers hold a function's address, renames ".managed" globals to end in ".mi", and writes
 * each kernel's launch-bound maximum into the header of its ".ki" information object. It also
 * lists the device variables by name. isDeviceVariable is the filter shared by the refusal and the
 * listing, so a global renamed to ".mi" is afterwards left out of both.
 */
#include "device_rewrites.h"

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/CallingConv.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Module.h>

#include "module_rewrites.h"

namespace qvcc {
namespace {

/// Address spaces of AMDGPU global and constant memory.
constexpr unsigned globalAddressSpace = 1;
constexpr unsigned constantAddressSpace = 4;

// The ".ki" and ".mi" suffixes cover the information objects that writeLaunchBounds edits and the
// names that nameManagedInitialValues gives.
bool isCompilerData(llvm::StringRef name) {
  // Virtual tables, type information and its names hold no state: twins
  // keep their own copies, which point at twin code.
  return name.starts_with("llvm.") || name.starts_with("__clang_") || name.starts_with("__hip_cuid_") || name.starts_with("__qvcc_") ||
         name.starts_with("_ZTV") || name.starts_with("_ZTI") || name.starts_with("_ZTS") || name.ends_with(".ki") ||
         name.ends_with(".mi");
}

bool isDeviceVariable(const llvm::GlobalVariable& variable) {
  const unsigned space = variable.getAddressSpace();
  return !variable.isDeclaration() && !variable.hasPrivateLinkage() &&
         (space == globalAddressSpace || space == constantAddressSpace) && !isCompilerData(variable.getName());
}

/// A function whose address the constant holds, or null.
const llvm::Function* functionIn(const llvm::Constant& root) {
  // This is a depth-first walk over the constant's operand tree; `seen` keeps a subconstant shared
  // by several operands from being visited twice.
  llvm::SmallVector<const llvm::Constant*, 16> pending{&root};
  llvm::SmallPtrSet<const llvm::Constant*, 16> seen{&root};
  while (!pending.empty()) {
    const llvm::Constant* constant = pending.pop_back_val();
    if (const auto* function = llvm::dyn_cast<llvm::Function>(constant)) return function;
    // Other globals are not entered, so a function reached only through another variable's
    // initializer is not found here.
    if (llvm::isa<llvm::GlobalValue>(constant)) continue;
    for (const llvm::Use& operand : constant->operands())
      if (const auto* inner = llvm::dyn_cast<llvm::Constant>(operand.get()); inner && seen.insert(inner).second)
        pending.push_back(inner);
  }
  return nullptr;
}

}  // namespace

void refuseFunctionAddressesInVariables(const llvm::Module& module, const std::string& source) {
  for (const llvm::GlobalVariable& variable : module.globals()) {
    // Declarations and variables without an initializer have no constant to inspect.
    if (!isDeviceVariable(variable) || !variable.hasInitializer()) continue;
    if (const llvm::Function* function = functionIn(*variable.getInitializer()))
      throw Refusal(source + ": device variable " + demangled(variable.getName().str()) +
                    " holds the address of device function " + demangled(function->getName().str()) +
                    ", which is not supported by cuda-compile: its kernels must also run as CPU twins, "
                    "which cannot call device code addresses");
  }
}

void nameManagedInitialValues(llvm::Module& module) {
  for (llvm::GlobalVariable& variable : module.globals()) {
    llvm::StringRef name = variable.getName();
    // consume_back shortens the name only when the suffix is present, so "x.managed" becomes
    // "x.mi" and other names stay unchanged.
    if (name.consume_back(".managed")) variable.setName(name + ".mi");
  }
}

void writeLaunchBounds(llvm::Module& module) {
  for (llvm::Function& kernel : module) {
    if (kernel.isDeclaration() || kernel.getCallingConv() != llvm::CallingConv::AMDGPU_KERNEL) continue;
    llvm::GlobalVariable* information = module.getNamedGlobal((kernel.getName() + ".ki").str());
    // The attribute reads "min,max". For "1,256", the part after the comma gives 256, which
    // replaces the default header of 1024. getAsInteger returns true on failure.
    llvm::Attribute bounds = kernel.getFnAttribute("amdgpu-flat-work-group-size");
    if (information == nullptr || !information->hasInitializer() || !bounds.isStringAttribute()) continue;
    unsigned largest = 0;
    if (bounds.getValueAsString().split(',').second.getAsInteger(10, largest))
      throw std::runtime_error("kernel " + kernel.getName().str() + " has unreadable launch bounds");
    auto* object = llvm::dyn_cast<llvm::ConstantStruct>(information->getInitializer());
    if (object == nullptr || object->getNumOperands() == 0)
      throw std::runtime_error("kernel information " + information->getName().str() + " has no header");
    // Constants are immutable, so a new struct is built from all operands with only field 0, the
    // header, replaced.
    std::vector<llvm::Constant*> fields;
    for (unsigned i = 0; i < object->getNumOperands(); ++i) fields.push_back(object->getOperand(i));
    fields[0] = llvm::ConstantInt::get(fields[0]->getType(), largest);
    information->setInitializer(llvm::ConstantStruct::get(object->getType(), fields));
  }
}

// Names follow the module's global order.
std::vector<std::string> deviceVariables(const llvm::Module& module) {
  std::vector<std::string> names;
  for (const llvm::GlobalVariable& variable : module.globals()) {
    if (isDeviceVariable(variable)) names.push_back(variable.getName().str());
  }
  return names;
}

}  // namespace qvcc
