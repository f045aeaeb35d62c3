/*
 * Runs LLVM's new-pass-manager pipeline over a tessacc module as clang would at the chosen -O
 * level. A target machine built for the module's triple and the compilation's arch gives the
 * passes AMDGPU's cost model. The four analysis managers are registered and cross-linked before
 * the pipeline runs. When inline remarks are requested, a diagnostic handler installed on the
 * module's context prints them during the run.
 */
#include "optimization.h"

#include <memory>
#include <stdexcept>
#include <string>

#include <llvm/Analysis/CGSCCPassManager.h>
#include <llvm/Analysis/LoopAnalysisManager.h>
#include <llvm/Analysis/TargetLibraryInfo.h>
#include <llvm/IR/DiagnosticHandler.h>
#include <llvm/IR/DiagnosticInfo.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/PassManager.h>
#include <llvm/MC/TargetRegistry.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Target/TargetMachine.h>
#include <llvm/Target/TargetOptions.h>

#include "command_line.h"

extern "C" void LLVMInitializeAMDGPUTargetInfo();
extern "C" void LLVMInitializeAMDGPUTarget();
extern "C" void LLVMInitializeAMDGPUTargetMC();

namespace tessacc {
namespace {

/// Prints the inliner's remarks as clang's -Rpass=inline does.
class InlineRemarks final : public llvm::DiagnosticHandler {
public:
  // Only the inliner's remarks are enabled, so other passes' optimization remarks are not
  // produced.
  bool isPassedOptRemarkEnabled(llvm::StringRef pass) const override { return pass == "inline"; }
  bool isAnyRemarkEnabled() const override { return true; }
  bool handleDiagnostics(const llvm::DiagnosticInfo& info) override {
    const auto* remark = llvm::dyn_cast<llvm::OptimizationRemark>(&info);
    // Missed and analysis remarks, and any other diagnostic, return false, which leaves them to
    // LLVMContext's default handling.
    if (remark == nullptr) return false;
    llvm::errs() << remark->getLocationStr() << ": remark: " << remark->getMsg() << " [-Rpass=inline]\n";
    return true;
  }
};

std::unique_ptr<llvm::TargetMachine> targetMachine(const llvm::Module& module, const Compilation& compilation) {
  // Only the AMDGPU target's registration functions are called, so lookupTarget can find no other
  // target.
  LLVMInitializeAMDGPUTargetInfo();
  LLVMInitializeAMDGPUTarget();
  LLVMInitializeAMDGPUTargetMC();
  std::string error;
  const llvm::Target* target = llvm::TargetRegistry::lookupTarget(module.getTargetTriple(), error);
  if (target == nullptr) throw std::runtime_error("no AMDGPU target: " + error);
  // Any level other than 0, 1 or 2 maps to Aggressive, as in the IR pipeline choice below.
  llvm::CodeGenOptLevel level = compilation.optLevel == 0   ? llvm::CodeGenOptLevel::None
                                : compilation.optLevel == 1 ? llvm::CodeGenOptLevel::Less
                                : compilation.optLevel == 2 ? llvm::CodeGenOptLevel::Default
                                                            : llvm::CodeGenOptLevel::Aggressive;
  // The arch is passed as the CPU name, so the cost model and subtarget are those of that GPU; the
  // empty feature string adds no features.
  return std::unique_ptr<llvm::TargetMachine>(target->createTargetMachine(
      module.getTargetTriple(), compilation.arch, "", llvm::TargetOptions(), llvm::Reloc::PIC_, std::nullopt, level));
}

} // namespace

void optimize(llvm::Module& module, const Compilation& compilation) {
  std::unique_ptr<llvm::TargetMachine> machine = targetMachine(module, compilation);
  // The handler stays installed on the context after this function returns.
  if (compilation.inlineRemarks) module.getContext().setDiagnosticHandler(std::make_unique<InlineRemarks>());

  // The tuning clang's driver sets: unrolling from -O1, vectorizers from -O2.
  llvm::PipelineTuningOptions tuning;
  tuning.LoopUnrolling = compilation.optLevel >= 1;
  tuning.LoopInterleaving = compilation.optLevel >= 1;
  tuning.LoopVectorization = compilation.optLevel >= 2;
  tuning.SLPVectorization = compilation.optLevel >= 2;
  llvm::PassBuilder builder(machine.get(), tuning);

  llvm::LoopAnalysisManager loops;
  llvm::FunctionAnalysisManager functions;
  llvm::CGSCCAnalysisManager cgsccs;
  llvm::ModuleAnalysisManager modules;
  llvm::TargetLibraryInfoImpl libraries(module.getTargetTriple());
  // This is registered before the builder's own analyses because a second registration of the same
  // analysis is ignored, so this triple-specific library information is the one used. `libraries`
  // is captured by reference and must outlive the pipeline run.
  functions.registerPass([&] { return llvm::TargetLibraryAnalysis(libraries); });
  builder.registerModuleAnalyses(modules);
  builder.registerCGSCCAnalyses(cgsccs);
  builder.registerFunctionAnalyses(functions);
  builder.registerLoopAnalyses(loops);
  // This must follow all four registrations, so that each manager can reach the others' results
  // through proxies.
  builder.crossRegisterProxies(loops, functions, cgsccs, modules);

  llvm::OptimizationLevel level = compilation.optLevel == 0   ? llvm::OptimizationLevel::O0
                                  : compilation.optLevel == 1 ? llvm::OptimizationLevel::O1
                                  : compilation.optLevel == 2 ? llvm::OptimizationLevel::O2
                                                              : llvm::OptimizationLevel::O3;
  llvm::ModulePassManager pipeline;
  // -O0 has its own builder entry point; with -flto it still runs in the full-LTO pre-link phase.
  // Above -O0, -flto selects the pre-link pipeline, which leaves the whole-program optimizations
  // to the later link.
  if (compilation.optLevel == 0)
    pipeline = builder.buildO0DefaultPipeline(level, compilation.linkTimeOptimization
                                                         ? llvm::ThinOrFullLTOPhase::FullLTOPreLink
                                                         : llvm::ThinOrFullLTOPhase::None);
  else if (compilation.linkTimeOptimization)
    pipeline = builder.buildLTOPreLinkDefaultPipeline(level);
  else
    pipeline = builder.buildPerModuleDefaultPipeline(level);
  pipeline.run(module, modules);
}

} // namespace tessacc
