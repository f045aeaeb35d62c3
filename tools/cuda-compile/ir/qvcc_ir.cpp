// qvcc_ir: the test compiler's rewrites of the front end's IR, through
// LLVM's own reader, linker and writer.
//
//   qvcc_ir host IN.ll
//       prints "binary NAME" for the unit's embedded-binary symbol (none in
//       a unit without kernels or device variables) and "kernel NAME" for
//       each kernel the host code registers, in registration order.
//   qvcc_ir device OUT.bc VARIABLES IN.ll=SOURCE...
//       prepares each unit's device IR for one architecture, links the
//       units into the program's module and writes the names of its device
//       variables, one a line, to VARIABLES.
//   qvcc_ir twin OUT.bc VARIABLES IN.ll=SOURCE...
//       prepares each unit's twin IR, links the units and points their
//       accesses to the device variables listed in VARIABLES at the
//       device's copies.
//
// A refused construct ends with status 3 and its message; other failures
// with status 1.
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <llvm/Bitcode/BitcodeWriter.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/IRReader/IRReader.h>
#include <llvm/Linker/Linker.h>
#include <llvm/Support/FileSystem.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/raw_ostream.h>

#include "device_rewrites.h"
#include "lockstep_shared_memory.h"
#include "multiply_add_fusion.h"
#include "module_rewrites.h"
#include "twin_rewrites.h"
#include "unsupported_device_code.h"
#include "whole_program.h"

namespace {

struct Input {
  std::string ir;
  std::string source;
};

std::unique_ptr<llvm::Module> read(const std::string& path, llvm::LLVMContext& context) {
  llvm::SMDiagnostic error;
  std::unique_ptr<llvm::Module> module = llvm::parseIRFile(path, error, context);
  if (!module) {
    std::string text;
    llvm::raw_string_ostream out(text);
    error.print("qvcc_ir", out);
    throw std::runtime_error(text);
  }
  return module;
}

void write(const llvm::Module& module, const std::string& path) {
  std::string problems;
  llvm::raw_string_ostream verifier(problems);
  if (llvm::verifyModule(module, &verifier)) throw std::runtime_error("the rewritten IR is invalid:\n" + problems);
  std::error_code failure;
  llvm::raw_fd_ostream out(path, failure, llvm::sys::fs::OF_None);
  if (failure) throw std::runtime_error(path + ": " + failure.message());
  llvm::WriteBitcodeToFile(module, out);
}

std::vector<Input> inputsOf(int argc, char** argv, int first) {
  std::vector<Input> inputs;
  for (int i = first; i < argc; ++i) {
    const std::string argument = argv[i];
    const size_t split = argument.find('=');
    if (split == std::string::npos) throw std::runtime_error("input " + argument + " is not IN=SOURCE");
    inputs.push_back({argument.substr(0, split), argument.substr(split + 1)});
  }
  if (inputs.empty()) throw std::runtime_error("no input");
  return inputs;
}

/// The string a constant names (a global holding a C string), or empty.
std::string stringAt(const llvm::Value* value) {
  const auto* global = llvm::dyn_cast<llvm::GlobalVariable>(value->stripPointerCasts());
  if (global == nullptr || !global->hasInitializer()) return {};
  const auto* text = llvm::dyn_cast<llvm::ConstantDataSequential>(global->getInitializer());
  return text != nullptr && text->isCString() ? text->getAsCString().str() : std::string();
}

int host(const std::string& path) {
  llvm::LLVMContext context;
  std::unique_ptr<llvm::Module> module = read(path, context);
  for (const llvm::GlobalVariable& variable : module->globals())
    if (variable.getName().starts_with("__hip_fatbin") && variable.isDeclaration())
      std::cout << "binary " << variable.getName().str() << "\n";
  if (const llvm::Function* registration = module->getFunction("__hipRegisterFunction"))
    for (const llvm::User* user : registration->users())
      if (const auto* call = llvm::dyn_cast<llvm::CallBase>(user); call && call->arg_size() > 3)
        std::cout << "kernel " << stringAt(call->getArgOperand(3)) << "\n";
  return 0;
}

/// Reads each unit, prepares it and links it into the first.
std::unique_ptr<llvm::Module> linkUnits(const std::vector<Input>& inputs, llvm::LLVMContext& context,
                                        void (*prepare)(llvm::Module&, const std::string&)) {
  std::unique_ptr<llvm::Module> program;
  for (const Input& input : inputs) {
    std::unique_ptr<llvm::Module> unit = read(input.ir, context);
    prepare(*unit, input.source);
    if (!program) {
      program = std::move(unit);
    } else if (llvm::Linker::linkModules(*program, std::move(unit))) {
      throw std::runtime_error("linking the device code of " + input.source + " failed");
    }
  }
  return program;
}

/// Refuses what no AMD GPU runs, as tessacc does, before the back end
/// would report it in its own words.
void refuseUnsupportedDeviceCode(const llvm::Module& unit, const std::string& source) {
  if (std::optional<tessacc::UnsupportedDeviceCode> unsupported = tessacc::findUnsupportedDeviceCode(unit))
    throw qvcc::Refusal(source + ": " + unsupported->construct + " is not supported by cuda-compile: " +
                        unsupported->reason);
}

void prepareDeviceUnit(llvm::Module& unit, const std::string& source) {
  refuseUnsupportedDeviceCode(unit, source);
  qvcc::resolveUnitVariables(unit);
  qvcc::settleUndefinedVariables(unit);
  qvcc::refuseFunctionAddressesInVariables(unit, source);
  qvcc::dropComdats(unit);
  qvcc::nameManagedInitialValues(unit);
  qvcc::writeLaunchBounds(unit);
}

void prepareTwinUnit(llvm::Module& unit, const std::string& source) {
  qvcc::resolveUnitVariables(unit);
  qvcc::settleUndefinedVariables(unit);
  qvcc::makeSharedVariablesThreadLocal(unit);
  qvcc::useRunnerThreadState(unit);
  qvcc::renameUnitIds(unit);
  qvcc::dropComdats(unit);
}

int device(const std::string& output, const std::string& variablesFile, const std::vector<Input>& inputs) {
  llvm::LLVMContext context;
  std::unique_ptr<llvm::Module> program = linkUnits(inputs, context, prepareDeviceUnit);
  tessacc::internalizeDeviceFunctions(*program);
  write(*program, output);
  std::ofstream variables(variablesFile);
  for (const std::string& name : qvcc::deviceVariables(*program)) variables << name << "\n";
  if (!variables) throw std::runtime_error(variablesFile + ": cannot be written");
  return 0;
}

int twin(const std::string& output, const std::string& variablesFile, const std::vector<Input>& inputs) {
  std::vector<std::string> names;
  std::ifstream variables(variablesFile);
  for (std::string name; std::getline(variables, name);)
    if (!name.empty()) names.push_back(name);
  llvm::LLVMContext context;
  std::unique_ptr<llvm::Module> program = linkUnits(inputs, context, prepareTwinUnit);
  qvcc::useDynamicSharedMemory(*program);
  qvcc::redirectDeviceVariables(*program, names);
  qvcc::interleaveSharedMemoryAccesses(*program);
  qvcc::markMeetingKernels(*program);
  qvcc::fuseMultiplyAdds(*program);
  qvcc::internalizeAllButTwinTables(*program);
  write(*program, output);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    if (command == "host" && argc == 3) return host(argv[2]);
    if (command == "device" && argc >= 5) return device(argv[2], argv[3], inputsOf(argc, argv, 4));
    if (command == "twin" && argc >= 5) return twin(argv[2], argv[3], inputsOf(argc, argv, 4));
    std::cerr << "usage: qvcc_ir host IN.ll | device OUT.bc VARIABLES IN.ll=SOURCE... | "
                 "twin OUT.bc VARIABLES IN.ll=SOURCE...\n";
    return 2;
  } catch (const qvcc::Refusal& refusal) {
    std::cerr << refusal.what() << "\n";
    return 3;
  } catch (const std::exception& error) {
    std::cerr << "qvcc_ir " << command << ": " << error.what() << "\n";
    return 1;
  }
}
