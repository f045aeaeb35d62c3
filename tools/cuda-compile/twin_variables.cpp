// qvcc-twin-variables IN.ll OUT.bc NAME...
//
// Points a CPU twin's accesses to device variables at the device's own
// copies. A twin is host code: left alone, its __device__, __constant__ and
// __managed__ variables would be host globals of its own, apart from the
// memory the runtime allocated and initialized for the device. Every use of
// variable NAME number i in a function becomes the address held in slot i of
// the thread-local table `__qvcc_twin_variables`, which the twin runner
// points at the dispatched code object's variable table (placed and
// relocated by the runtime's linker like any code object data). Constant
// expressions over the variables are expanded into instructions first, so
// no use keeps the twin's own copy. Initializers of other globals keep it:
// those globals are the twin's dead copies of device variables themselves.
#include <memory>
#include <string>

#include <llvm/Bitcode/BitcodeWriter.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/ReplaceConstant.h>
#include <llvm/IR/Verifier.h>
#include <llvm/IRReader/IRReader.h>
#include <llvm/Support/FileSystem.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/raw_ostream.h>

namespace {

/// Where the rewritten use computes the variable's address: before the
/// instruction, or for a phi at the end of the block the value comes from.
llvm::Instruction* insertionPoint(llvm::Use& use) {
  auto* user = llvm::cast<llvm::Instruction>(use.getUser());
  if (auto* phi = llvm::dyn_cast<llvm::PHINode>(user)) return phi->getIncomingBlock(use)->getTerminator();
  return user;
}

void redirect(llvm::GlobalVariable& variable, unsigned slot, llvm::GlobalVariable& table) {
  llvm::convertUsersOfConstantsToInstructions({&variable});
  llvm::Type* pointer = llvm::PointerType::getUnqual(variable.getContext());
  for (llvm::Use& use : llvm::make_early_inc_range(variable.uses())) {
    if (!llvm::isa<llvm::Instruction>(use.getUser())) continue;
    llvm::IRBuilder<> builder(insertionPoint(use));
    llvm::Value* slots = builder.CreateLoad(pointer, builder.CreateThreadLocalAddress(&table), "qvcc.variables");
    llvm::Value* address = builder.CreateLoad(pointer, builder.CreateConstInBoundsGEP1_64(pointer, slots, slot),
                                              variable.getName() + ".device");
    use.set(address);
  }
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    llvm::errs() << "usage: qvcc-twin-variables IN.ll OUT.bc NAME...\n";
    return 2;
  }
  llvm::LLVMContext context;
  llvm::SMDiagnostic error;
  std::unique_ptr<llvm::Module> module = llvm::parseIRFile(argv[1], error, context);
  if (!module) {
    error.print(argv[0], llvm::errs());
    return 1;
  }
  auto* table = new llvm::GlobalVariable(*module, llvm::PointerType::getUnqual(context), false,
                                         llvm::GlobalValue::ExternalLinkage, nullptr, "__qvcc_twin_variables",
                                         nullptr, llvm::GlobalValue::InitialExecTLSModel);
  for (int i = 3; i < argc; ++i)
    if (llvm::GlobalVariable* variable = module->getNamedGlobal(argv[i]))
      redirect(*variable, static_cast<unsigned>(i - 3), *table);
  if (llvm::verifyModule(*module, &llvm::errs())) return 1;
  std::error_code failure;
  llvm::raw_fd_ostream out(argv[2], failure, llvm::sys::fs::OF_None);
  if (failure) {
    llvm::errs() << argv[2] << ": " << failure.message() << "\n";
    return 1;
  }
  llvm::WriteBitcodeToFile(*module, out);
  return 0;
}
