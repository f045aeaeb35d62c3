/*
 * Adds to an AMDGPU device module what the runtime's loader expects. addKernelInformation walks
 * the defined kernels and reads each one's largest block size and explicit argument layout from
 * its IR. It then emits one packed constant per kernel. dropComdats strips COMDAT membership from
 * every global object. The two functions share no state.
 */
#include "loader_preparation.h"

#include <vector>

#include <llvm/IR/CallingConv.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/Alignment.h>
#include <llvm/Transforms/Utils/ModuleUtils.h>

namespace tessacc {
namespace {

/// The largest block a kernel takes when its launch bounds say nothing.
constexpr unsigned defaultMaxThreads = 1024;
/// AMDGPU's global memory, where device variables live.
constexpr unsigned globalAddressSpace = 1;

// The attribute holds "min,max", and the value after the comma is taken: "1,256" gives 256. A
// missing attribute or an unparsable maximum falls back to 1024.
unsigned largestBlock(const llvm::Function& kernel) {
  llvm::Attribute bounds = kernel.getFnAttribute("amdgpu-flat-work-group-size");
  unsigned largest = 0;
  if (!bounds.isStringAttribute() || bounds.getValueAsString().split(',').second.getAsInteger(10, largest))
    return defaultMaxThreads;
  return largest;
}

/// {offset, size} of each explicit argument: in order, each at its
/// alignment (a byref aggregate's own), as the kernel argument segment
/// holds them.
std::vector<unsigned> argumentPlaces(const llvm::Function& kernel, const llvm::DataLayout& layout) {
  // The result is flat, with offset and size alternating, two words per argument. Example: (i32,
  // pointer to global) gives {0, 4, 8, 8}, because the pointer's offset is rounded up from 4 to
  // its 8-byte alignment.
  std::vector<unsigned> places;
  std::uint64_t offset = 0;
  for (const llvm::Argument& argument : kernel.args()) {
    llvm::Type* type = argument.getType();
    llvm::MaybeAlign given = argument.getParamAlign();
    // For a byref argument the IR type is a pointer, so the size and alignment used are those of
    // the pointed-to aggregate, which is what occupies the segment.
    if (llvm::Type* byReference = argument.getParamByRefType()) {
      type = byReference;
      given = argument.getParamAlign();
    }
    // An explicit parameter alignment takes precedence over the type's ABI alignment.
    llvm::Align alignment = layout.getValueOrABITypeAlignment(given, type);
    std::uint64_t size = layout.getTypeAllocSize(type);
    offset = llvm::alignTo(offset, alignment);
    places.push_back(static_cast<unsigned>(offset));
    places.push_back(static_cast<unsigned>(size));
    offset += size;
  }
  return places;
}

} // namespace

void addKernelInformation(llvm::Module& module) {
  llvm::LLVMContext& context = module.getContext();
  const llvm::DataLayout& layout = module.getDataLayout();
  llvm::Type* u32 = llvm::Type::getInt32Ty(context);
  llvm::Type* u64 = llvm::Type::getInt64Ty(context);
  std::vector<llvm::GlobalValue*> added;
  for (llvm::Function& kernel : module) {
    // Only definitions with the AMDGPU kernel calling convention get an object; device functions
    // and external declarations are skipped.
    if (kernel.isDeclaration() || kernel.getCallingConv() != llvm::CallingConv::AMDGPU_KERNEL) continue;
    std::string name = (kernel.getName() + ".ki").str();
    // An existing "<name>.ki" is kept as it is, so running this twice adds nothing.
    if (module.getNamedGlobal(name) != nullptr) continue;
    std::vector<unsigned> places = argumentPlaces(kernel, layout);
    std::vector<llvm::Constant*> entries;
    for (unsigned value : places) entries.push_back(llvm::ConstantInt::get(u32, value));
    // A kernel without parameters still has one (zero) entry word pair's
    // first word, as the test compiler's object has.
    if (entries.empty()) entries.push_back(llvm::ConstantInt::get(u32, 0));
    auto* array = llvm::ArrayType::get(u32, entries.size());
    // The struct is packed so that the u32 count directly follows the u64 with no padding between
    // them.
    auto* type = llvm::StructType::get(context, {u64, u32, array}, /*isPacked=*/true);
    // The count is the number of arguments, so a kernel without parameters reports 0 even though
    // its array holds one word.
    llvm::Constant* value = llvm::ConstantStruct::get(
        type, {llvm::ConstantInt::get(u64, largestBlock(kernel)),
               llvm::ConstantInt::get(u32, static_cast<unsigned>(places.size() / 2)),
               llvm::ConstantArray::get(array, entries)});
    // External linkage lets the object be found under its name outside the module.
    auto* information = new llvm::GlobalVariable(module, type, /*isConstant=*/true, llvm::GlobalValue::ExternalLinkage,
                                                 value, name, nullptr, llvm::GlobalValue::NotThreadLocal,
                                                 globalAddressSpace);
    information->setVisibility(llvm::GlobalValue::ProtectedVisibility);
    information->setSection(".AMDGPU.kinfo");
    added.push_back(information);
  }
  // Nothing in the IR refers to these constants, so listing them in llvm.compiler.used keeps
  // optimization passes from deleting them as dead.
  if (!added.empty()) llvm::appendToCompilerUsed(module, added);
}

void dropComdats(llvm::Module& module) {
  // Each object is detached before the table is cleared, because the table owns the Comdat entries
  // the objects point to.
  for (llvm::GlobalObject& object : module.global_objects()) object.setComdat(nullptr);
  module.getComdatSymbolTable().clear();
}

} // namespace tessacc
