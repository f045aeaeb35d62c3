#include "shared_pointers.h"

#include <llvm/ADT/STLExtras.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/Analysis/ValueTracking.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>

#include "twin_entries.h"

namespace qvcc {
namespace {

/// A group's copy of a shared variable (thread-local in twins) other than
/// the runner's own state.
bool isSharedVariable(const llvm::Value* object) {
  const auto* variable = llvm::dyn_cast<llvm::GlobalVariable>(object);
  return variable != nullptr && variable->isThreadLocal() && !variable->getName().starts_with("__qvcc_twin_");
}

/// Whether the load reads the kernel's arguments, which a twin entry
/// hands the kernel from the segment the host wrote.
bool readsKernelArguments(const llvm::LoadInst& load) {
  llvm::SmallVector<const llvm::Value*, 4> objects;
  llvm::getUnderlyingObjects(load.getPointerOperand(), objects, nullptr, 0);
  return llvm::all_of(objects, [](const llvm::Value* object) {
    const auto* parameter = llvm::dyn_cast<llvm::Argument>(object);
    return parameter != nullptr && isTwinEntry(*parameter->getParent());
  });
}

/// Whether a constant holds a shared variable's address in some form: an
/// integer made of it, an aggregate holding it.
bool mentionsShared(const llvm::Constant* constant) {
  if (isSharedVariable(constant)) return true;
  if (!llvm::isa<llvm::ConstantExpr, llvm::ConstantAggregate>(constant)) return false;
  return llvm::any_of(constant->operands(), [](const llvm::Use& operand) {
    return mentionsShared(llvm::cast<llvm::Constant>(operand.get()));
  });
}

}  // namespace

SharedPointers::SharedPointers(const llvm::Module& module) {
  // A parameter found to take shared addresses passes them on to the calls
  // it is handed to, and an escape makes every pointer of unknown origin
  // suspect: round after round until nothing new is learnt.
  for (bool learnt = true; learnt;) {
    learnt = false;
    for (const llvm::Function& function : module)
      for (const llvm::BasicBlock& block : function)
        for (const llvm::Instruction& instruction : block) learnt |= follow(instruction);
  }
}

bool SharedPointers::mayAddressShared(const llvm::Value* pointer) const {
  llvm::SmallVector<const llvm::Value*, 4> objects;
  // No depth limit: a shared address behind a long chain of offsets is
  // shared all the same.
  llvm::getUnderlyingObjects(pointer, objects, nullptr, 0);
  return llvm::any_of(objects, [this](const llvm::Value* object) { return mayBeShared(object); });
}

bool SharedPointers::mayBeShared(const llvm::Value* object) const {
  // A shared variable, or an address the optimizer made of one by integer
  // arithmetic.
  if (const auto* constant = llvm::dyn_cast<llvm::Constant>(object)) return mentionsShared(constant);
  if (llvm::isa<llvm::AllocaInst>(object)) return false;
  if (const auto* parameter = llvm::dyn_cast<llvm::Argument>(object)) {
    const llvm::Function* function = parameter->getParent();
    // A by-value parameter is the callee's own copy; a twin entry's, the
    // kernel's argument segment.
    if (parameter->hasByValAttr() || isTwinEntry(*function)) return false;
    return sharedParameters_.contains(parameter) || (escaped_ && function->hasAddressTaken());
  }
  if (const auto* load = llvm::dyn_cast<llvm::LoadInst>(object); load != nullptr && readsKernelArguments(*load))
    return false;
  if (const auto* call = llvm::dyn_cast<llvm::CallBase>(object)) {
    const llvm::Function* callee = call->getCalledFunction();
    if (callee != nullptr && !callee->isDeclaration()) return sharedResults_.contains(callee);
  }
  // Loaded from memory, returned through a pointer or by code not
  // followed, made from an integer.
  return escaped_;
}

bool SharedPointers::follow(const llvm::Instruction& instruction) {
  bool learnt = false;
  auto escapes = [&](const llvm::Value* handed) {
    if (!escaped_ && handed->getType()->isPointerTy() && mayAddressShared(handed)) escaped_ = learnt = true;
  };
  // A shared address the optimizer folded into a constant of another type
  // (stored as an integer, say) cannot be followed either.
  for (const llvm::Use& operand : instruction.operands())
    if (const auto* constant = llvm::dyn_cast<llvm::Constant>(operand.get());
        !escaped_ && constant != nullptr && !constant->getType()->isPointerTy() && mentionsShared(constant))
      escaped_ = learnt = true;
  if (const auto* call = llvm::dyn_cast<llvm::CallBase>(&instruction)) {
    const llvm::Function* callee = call->getCalledFunction();
    const bool followed = callee != nullptr && !callee->isDeclaration();
    // Intrinsics (memory transfers, lifetimes) keep no address, unless
    // they give one back.
    const bool keeps = !llvm::isa<llvm::IntrinsicInst>(call) || call->getType()->isPointerTy();
    for (unsigned i = 0; i < call->arg_size(); ++i) {
      const llvm::Value* argument = call->getArgOperand(i);
      if (!argument->getType()->isPointerTy()) continue;
      if (followed && i < callee->arg_size()) {
        const llvm::Argument* parameter = callee->getArg(i);
        if (!parameter->hasByValAttr() && !sharedParameters_.contains(parameter) && mayAddressShared(argument)) {
          sharedParameters_.insert(parameter);
          learnt = true;
        }
      } else if (keeps) {
        escapes(argument);
      }
    }
  } else if (const auto* store = llvm::dyn_cast<llvm::StoreInst>(&instruction)) {
    escapes(store->getValueOperand());
  } else if (const auto* exchange = llvm::dyn_cast<llvm::AtomicRMWInst>(&instruction)) {
    escapes(exchange->getValOperand());
  } else if (const auto* exchange = llvm::dyn_cast<llvm::AtomicCmpXchgInst>(&instruction)) {
    escapes(exchange->getNewValOperand());
  } else if (const auto* result = llvm::dyn_cast<llvm::ReturnInst>(&instruction)) {
    const llvm::Value* returned = result->getReturnValue();
    if (returned != nullptr && returned->getType()->isPointerTy() && !sharedResults_.contains(result->getFunction()) &&
        mayAddressShared(returned)) {
      sharedResults_.insert(result->getFunction());
      learnt = true;
    }
  } else if (llvm::isa<llvm::PtrToIntInst>(instruction)) {
    escapes(instruction.getOperand(0));
  } else if (llvm::isa<llvm::InsertValueInst, llvm::InsertElementInst>(instruction)) {
    escapes(instruction.getOperand(1));
  }
  return learnt;
}

}  // namespace qvcc
