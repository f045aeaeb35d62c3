#include "lockstep_shared_memory.h"

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/PostOrderIterator.h>
#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/CFG.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>

#include "shared_pointers.h"
#include "twin_entries.h"

namespace qvcc {
namespace {

/// What an item may have done to shared memory since it last let the others
/// run.
struct Pending {
  bool loaded = false;
  bool stored = false;
  bool operator==(const Pending&) const = default;
  Pending operator|(const Pending& other) const { return {loaded || other.loaded, stored || other.stored}; }
};

/// Whether the instruction loads or stores memory that may be shared, or
/// is volatile.
bool sharedAccess(const llvm::Instruction& instruction, const SharedPointers& shared, bool* loads, bool* stores) {
  *loads = *stores = false;
  if (const auto* load = llvm::dyn_cast<llvm::LoadInst>(&instruction))
    *loads = load->isVolatile() || shared.mayAddressShared(load->getPointerOperand());
  else if (const auto* store = llvm::dyn_cast<llvm::StoreInst>(&instruction))
    *stores = store->isVolatile() || shared.mayAddressShared(store->getPointerOperand());
  else if (const auto* transfer = llvm::dyn_cast<llvm::MemTransferInst>(&instruction))
    *loads = shared.mayAddressShared(transfer->getSource()), *stores = shared.mayAddressShared(transfer->getDest());
  else if (const auto* set = llvm::dyn_cast<llvm::MemSetInst>(&instruction))
    *stores = shared.mayAddressShared(set->getDest());
  return *loads || *stores;
}

/// The entries that run a group's items one after the other (Twin's
/// runItems and loop), only ever for kernels that never meet: steps there
/// would be taken outside fibers.
bool runsItemsInLoop(const llvm::Function& function) {
  return isTwinEntry(function) &&
         (function.getName().contains("E8runItemsE") || function.getName().contains("E4loopI"));
}

/// The kernels the twin entries call, whose returns end a work-item. Where
/// an entry took in the kernel's body, the functions the kernel calls look
/// like kernels too.
llvm::SmallPtrSet<const llvm::Function*, 32> kernelsOf(const llvm::Module& module) {
  llvm::SmallPtrSet<const llvm::Function*, 32> kernels;
  for (const llvm::Function& function : module)
    if (isTwinEntry(function))
      for (const llvm::BasicBlock& block : function)
        for (const llvm::Instruction& instruction : block)
          if (const auto* call = llvm::dyn_cast<llvm::CallBase>(&instruction))
            if (const llvm::Function* callee = call->getCalledFunction();
                callee != nullptr && !callee->isDeclaration() && !isTwinEntry(*callee))
              kernels.insert(callee);
  return kernels;
}

/// The module's kernels, the pointers that may address shared memory, and
/// the functions that may touch it, themselves or through what they call.
struct ModuleFacts {
  explicit ModuleFacts(llvm::Module& module) : kernels(kernelsOf(module)), shared(module) {
    llvm::DenseMap<const llvm::Function*, llvm::SmallVector<const llvm::Function*, 4>> callers;
    llvm::SmallVector<const llvm::Function*, 16> pending;
    for (const llvm::Function& function : module)
      for (const llvm::BasicBlock& block : function)
        for (const llvm::Instruction& instruction : block) {
          bool loads, stores;
          const auto* call = llvm::dyn_cast<llvm::CallBase>(&instruction);
          const llvm::Function* callee = call != nullptr ? call->getCalledFunction() : nullptr;
          if (call != nullptr && callee == nullptr && !call->isInlineAsm()) {
            if (touching.insert(&function).second) pending.push_back(&function);  // through a pointer
          } else if (callee != nullptr && !callee->isDeclaration()) {
            callers[callee].push_back(&function);
          } else if (sharedAccess(instruction, shared, &loads, &stores) && touching.insert(&function).second) {
            pending.push_back(&function);
          }
        }
    while (!pending.empty())
      for (const llvm::Function* caller : callers.lookup(pending.pop_back_val()))
        if (touching.insert(caller).second) pending.push_back(caller);
  }
  const llvm::SmallPtrSet<const llvm::Function*, 32> kernels;
  const SharedPointers shared;
  llvm::SmallPtrSet<const llvm::Function*, 32> touching;
};

enum class Access { none, load, store, loadThenStore, step, call, callEndingItem };

/// What an instruction does, as far as the warp's lockstep goes.
Access accessOf(const llvm::Instruction& instruction, const ModuleFacts& facts) {
  bool loads, stores;
  if (sharedAccess(instruction, facts.shared, &loads, &stores))
    return loads ? (stores ? Access::loadThenStore : Access::load) : Access::store;
  const auto* call = llvm::dyn_cast<llvm::CallBase>(&instruction);
  if (call == nullptr || llvm::isa<llvm::IntrinsicInst>(call) || call->isInlineAsm()) return Access::none;
  const llvm::Function* callee = call->getCalledFunction();
  // The runner's primitives that wait are steps already; the library's
  // functions do not touch shared memory.
  if (callee != nullptr && callee->isDeclaration())
    return callee->getName().starts_with("qvccTwin") ? Access::step : Access::none;
  if (callee != nullptr && !facts.touching.contains(callee)) return Access::none;
  return callee != nullptr && facts.kernels.contains(callee) ? Access::callEndingItem : Access::call;
}

/// A function's steps. It starts with nothing pending (its callers step
/// before they call it) and leaves nothing pending to its callers, unless
/// its return may end the work-item: after a call of such a function
/// anything may be pending.
class Interleaving {
 public:
  Interleaving(llvm::Function& function, const ModuleFacts& facts)
      : function_(function), facts_(facts),
        endsItem_(isTwinEntry(function) || facts.kernels.contains(&function)) {}

  void run() {
    // The state at each block's entry: what any path to it may leave
    // pending, until nothing changes.
    llvm::ReversePostOrderTraversal<llvm::Function*> order(&function_);
    for (bool changed = true; changed;) {
      changed = false;
      for (llvm::BasicBlock* block : order) {
        const Pending out = walk(*block, false);
        for (llvm::BasicBlock* successor : llvm::successors(block)) {
          Pending& in = entries_[successor];
          if (!((in | out) == in)) {
            in = in | out;
            changed = true;
          }
        }
      }
    }
    for (llvm::BasicBlock* block : order) walk(*block, true);
  }

 private:
  /// The state after the block; with `insert`, places its steps.
  Pending walk(llvm::BasicBlock& block, bool insert) {
    Pending state = &block == &function_.getEntryBlock() ? Pending{} : entries_.lookup(&block);
    for (llvm::Instruction& instruction : llvm::make_early_inc_range(block)) {
      const Access access = accessOf(instruction, facts_);
      const bool pending = state.loaded || state.stored;
      const bool needsStep = (access == Access::load && state.stored) ||
                             ((access == Access::store || access == Access::loadThenStore) && state.loaded) ||
                             ((access == Access::call || access == Access::callEndingItem) && pending) ||
                             (llvm::isa<llvm::ReturnInst>(instruction) && pending && !endsItem_);
      if (needsStep) {
        if (insert) step(instruction);
        state = {};
      }
      switch (access) {
      case Access::load: state.loaded = true; break;
      case Access::store: state.stored = true; break;
      case Access::loadThenStore: state = {true, true}; break;
      case Access::step:
      case Access::call: state = {}; break;
      case Access::callEndingItem: state = {true, true}; break;
      case Access::none: break;
      }
    }
    return state;
  }

  void step(llvm::Instruction& before) {
    llvm::Module& module = *function_.getParent();
    const llvm::FunctionCallee stepping = module.getOrInsertFunction(
        "qvccTwinStep", llvm::FunctionType::get(llvm::Type::getVoidTy(module.getContext()), false));
    llvm::IRBuilder<>(&before).CreateCall(stepping);
  }

  llvm::Function& function_;
  const ModuleFacts& facts_;
  const bool endsItem_;
  llvm::DenseMap<llvm::BasicBlock*, Pending> entries_;
};

}  // namespace

void interleaveSharedMemoryAccesses(llvm::Module& module) {
  const ModuleFacts facts(module);
  for (llvm::Function& function : module)
    if (facts.touching.contains(&function) && !runsItemsInLoop(function)) Interleaving(function, facts).run();
}

}  // namespace qvcc
