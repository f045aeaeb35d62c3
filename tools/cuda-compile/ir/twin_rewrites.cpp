/*
 * Rewrites a twin module's IR in place, one independent pass per function. Shared variables found
 * through the module's annotations, and a single dynamic shared buffer, become thread-local.
 * Device variables are reached through loads from a thread-local slot table. Each kernel's
 * TwinKernel flags are worked out by walking the direct calls below its invoke entry and written
 * back into the unit tables' kernel arrays. A final pass gives internal linkage to every
 * definition except the unit tables and "llvm." globals.
 */
#include "twin_rewrites.h"

#include <set>

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InlineAsm.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/ReplaceConstant.h>

#include "module_rewrites.h"

namespace qvcc {
namespace {

/// Services of the twin runner that return without waiting for other
/// work-items. Every other runner function ("qvccTwin...") is taken as a
/// meeting point, so that a new primitive is safe before it is listed here.
const std::set<std::string, std::less<>> servicesThatDoNotMeet = {
    "qvccTwinCurrentItem", "qvccTwinHiddenArguments", "qvccTwinTrap", "qvccTwinGridBarrierWord",
    "qvccTwinTextureSample", "qvccTwinTextureFetch"};

/// Meeting points where work-items of other groups take part; the others
/// (the block barrier, warp primitives, yielding) involve only the group.
const std::set<std::string, std::less<>> gridMeetingPoints = {"qvccTwinGridSync"};

/// Flags of TwinKernel (qvcc/fatbin.h).
constexpr unsigned meetsFlag = 1, meetsGridFlag = 2;

/// Where a rewritten use computes a value: before the instruction, or for a
/// phi at the end of the block the value comes from.
llvm::Instruction* insertionPoint(llvm::Use& use) {
  auto* user = llvm::cast<llvm::Instruction>(use.getUser());
  // A phi cannot have instructions placed before it, so the value is built at the end of the
  // incoming block, where that edge leaves.
  if (auto* phi = llvm::dyn_cast<llvm::PHINode>(user)) return phi->getIncomingBlock(use)->getTerminator();
  return user;
}

void redirect(llvm::GlobalVariable& variable, unsigned slot, llvm::GlobalVariable& table) {
  // Constant expressions over the variable become instructions first, so their uses can take a
  // loaded address; uses that stay constants, such as other globals' initializers, are skipped
  // below.
  llvm::convertUsersOfConstantsToInstructions({&variable});
  llvm::Type* pointer = llvm::PointerType::getUnqual(variable.getContext());
  // The early-increment range is needed because use.set unlinks the current use from the
  // variable's use list.
  for (llvm::Use& use : llvm::make_early_inc_range(variable.uses())) {
    if (!llvm::isa<llvm::Instruction>(use.getUser())) continue;
    llvm::IRBuilder<> builder(insertionPoint(use));
    // The table pointer is loaded again at every use through its thread-local address. Slot 2, for
    // example, reads the pointer two pointer-widths past the start of the table the runner set.
    llvm::Value* slots = builder.CreateLoad(pointer, builder.CreateThreadLocalAddress(&table), "qvcc.variables");
    llvm::Value* address = builder.CreateLoad(pointer, builder.CreateConstInBoundsGEP1_64(pointer, slots, slot),
                                              variable.getName() + ".device");
    use.set(address);
  }
}

/// The TwinKernel flags of a kernel whose invoke entry is `root`: whether a
/// call made by it, or by anything it calls, can wait for other work-items,
/// and for other groups' items.
unsigned meetingFlags(const llvm::Function& root) {
  constexpr unsigned anyMeeting = meetsFlag | meetsGridFlag;
  unsigned flags = 0;
  llvm::SmallPtrSet<const llvm::Function*, 32> seen{&root};
  llvm::SmallVector<const llvm::Function*, 32> pending{&root};
  // This is a worklist walk over direct callees, and it stops as soon as both flags are set, since
  // nothing can add more.
  while (!pending.empty() && flags != anyMeeting) {
    const llvm::Function* function = pending.pop_back_val();
    for (const llvm::BasicBlock& block : *function)
      for (const llvm::Instruction& instruction : block) {
        const auto* call = llvm::dyn_cast<llvm::CallBase>(&instruction);
        // Inline assembly is not taken as a meeting point.
        if (call == nullptr || call->isInlineAsm()) continue;
        const llvm::Function* callee = call->getCalledFunction();
        // An indirect call might reach any function, so it returns both flags at once.
        if (callee == nullptr) return anyMeeting;  // through a pointer: any function
        if (callee->isDeclaration()) {
          llvm::StringRef name = callee->getName();
          // Only runner declarations count. A call to qvccTwinBarrier gives 1, qvccTwinGridSync
          // gives 3, and qvccTwinCurrentItem gives 0. Other external functions add nothing.
          if (name.starts_with("qvccTwin") && !servicesThatDoNotMeet.contains(name))
            flags |= gridMeetingPoints.contains(name) ? anyMeeting : meetsFlag;
          continue;
        }
        // The seen set keeps recursive or shared callees from being walked twice.
        if (seen.insert(callee).second) pending.push_back(callee);
      }
  }
  return flags;
}

/// The kernel array a unit's twin table points at.
llvm::GlobalVariable* kernelsOf(llvm::GlobalVariable& unitTable) {
  auto* table = llvm::dyn_cast<llvm::ConstantStruct>(unitTable.getInitializer());
  // The table must be a two-field struct whose second field is the kernel array; any other shape
  // gives null and the unit is skipped.
  if (table == nullptr || table->getNumOperands() != 2) return nullptr;
  return llvm::dyn_cast<llvm::GlobalVariable>(table->getOperand(1)->stripPointerCasts());
}

}  // namespace

void makeSharedVariablesThreadLocal(llvm::Module& module) {
  llvm::GlobalVariable* annotations = module.getNamedGlobal("llvm.global.annotations");
  if (annotations == nullptr || !annotations->hasInitializer()) return;
  auto* entries = llvm::dyn_cast<llvm::ConstantArray>(annotations->getInitializer());
  if (entries == nullptr) return;
  for (const llvm::Use& entry : entries->operands()) {
    auto* fields = llvm::dyn_cast<llvm::ConstantStruct>(entry.get());
    if (fields == nullptr || fields->getNumOperands() < 2) continue;
    // Field 0 of an annotation entry is the annotated global, and field 1 is the global holding
    // the annotation text.
    auto* variable = llvm::dyn_cast<llvm::GlobalVariable>(fields->getOperand(0)->stripPointerCasts());
    auto* label = llvm::dyn_cast<llvm::GlobalVariable>(fields->getOperand(1)->stripPointerCasts());
    if (variable == nullptr || label == nullptr || !label->hasInitializer()) continue;
    auto* text = llvm::dyn_cast<llvm::ConstantDataSequential>(label->getInitializer());
    // isCString requires a single trailing null, and only the exact text matches.
    if (text != nullptr && text->isCString() && text->getAsCString() == "qvcc.shared") variable->setThreadLocal(true);
  }
}

void useRunnerThreadState(llvm::Module& module) {
  if (llvm::GlobalVariable* item = module.getNamedGlobal("__qvcc_twin_item"))
    item->setThreadLocalMode(llvm::GlobalValue::InitialExecTLSModel);
}

void renameUnitIds(llvm::Module& module) {
  for (llvm::GlobalVariable& variable : module.globals()) {
    llvm::StringRef name = variable.getName();
    // consume_front strips the prefix in place, so "__hip_cuid_x" becomes "__qvcc_twin_cuid_x".
    if (name.consume_front("__hip_cuid_")) variable.setName("__qvcc_twin_cuid_" + name);
  }
}

void useDynamicSharedMemory(llvm::Module& module) {
  llvm::SmallVector<llvm::GlobalVariable*, 4> arrays;
  for (llvm::GlobalVariable& variable : module.globals()) {
    auto* type = llvm::dyn_cast<llvm::ArrayType>(variable.getValueType());
    // Only declarations qualify; defined zero-length arrays are left alone.
    if (variable.isDeclaration() && type != nullptr && type->getNumElements() == 0) arrays.push_back(&variable);
  }
  if (arrays.empty()) return;
  llvm::LLVMContext& context = module.getContext();
  // getOrInsertGlobal returns an existing __qvcc_dynamic_shared if there is one, and that global
  // may itself be in the list, hence the skip below.
  auto* shared = llvm::cast<llvm::GlobalVariable>(module.getOrInsertGlobal(
      "__qvcc_dynamic_shared", llvm::ArrayType::get(llvm::Type::getInt8Ty(context), 0)));
  shared->setThreadLocal(true);
  shared->setAlignment(llvm::Align(16));
  for (llvm::GlobalVariable* array : arrays) {
    if (array == shared) continue;
    // All uses are moved to the buffer before erasing, since a global that still has uses cannot
    // be erased.
    array->replaceAllUsesWith(shared);
    array->eraseFromParent();
  }
}

void redirectDeviceVariables(llvm::Module& module, const std::vector<std::string>& names) {
  // The table is declared without an initializer, so it resolves to a definition outside this
  // module.
  auto* table = new llvm::GlobalVariable(module, llvm::PointerType::getUnqual(module.getContext()), false,
                                         llvm::GlobalValue::ExternalLinkage, nullptr, "__qvcc_twin_variables",
                                         nullptr, llvm::GlobalValue::InitialExecTLSModel);
  for (unsigned slot = 0; slot < names.size(); ++slot)
    if (llvm::GlobalVariable* variable = module.getNamedGlobal(names[slot])) redirect(*variable, slot, *table);
}

void markMeetingKernels(llvm::Module& module) {
  for (llvm::GlobalVariable& unitTable : module.globals()) {
    if (!unitTable.getName().starts_with("__qvcc_twin_unit_") || !unitTable.hasInitializer()) continue;
    llvm::GlobalVariable* kernels = kernelsOf(unitTable);
    if (kernels == nullptr || !kernels->hasInitializer()) continue;
    auto* entries = llvm::dyn_cast<llvm::ConstantArray>(kernels->getInitializer());
    if (entries == nullptr) continue;  // no kernels: a zero placeholder
    std::vector<llvm::Constant*> rewritten;
    for (const llvm::Use& entry : entries->operands()) {
      // The cast assumes every entry is a struct. Field 1 holds the invoke entry and field 3 the
      // flags, which are rebuilt with field 3's own integer type.
      auto* fields = llvm::cast<llvm::ConstantStruct>(entry.get());
      std::vector<llvm::Constant*> values;
      for (const llvm::Use& field : fields->operands()) values.push_back(llvm::cast<llvm::Constant>(field.get()));
      auto* invoke = llvm::dyn_cast<llvm::Function>(values[1]->stripPointerCasts());
      if (invoke != nullptr) values[3] = llvm::ConstantInt::get(values[3]->getType(), meetingFlags(*invoke));
      rewritten.push_back(llvm::ConstantStruct::get(fields->getType(), values));
    }
    // Constants are immutable, so the whole array is rebuilt and the initializer replaced.
    kernels->setInitializer(llvm::ConstantArray::get(entries->getType(), rewritten));
  }
}

void internalizeAllButTwinTables(llvm::Module& module) {
  for (llvm::GlobalValue& value : module.global_values()) {
    // Declarations cannot take internal linkage, and "llvm." globals keep their special linkage.
    if (value.isDeclaration() || value.getName().starts_with("__qvcc_twin_unit_") ||
        value.getName().starts_with("llvm."))
      continue;
    value.setLinkage(llvm::GlobalValue::InternalLinkage);
    // Local linkage is only valid with default visibility.
    value.setVisibility(llvm::GlobalValue::DefaultVisibility);
  }
}

}  // namespace qvcc
