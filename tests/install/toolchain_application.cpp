// A program built against the installed tree that finds the toolchain of
// that tree and loads LLVM IR through it, as text into a module and as
// bitcode through a link, on the simulated GPU.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <cuda.h>
#include <quorvane/external_program_execution.h>
#include <quorvane/toolchain.h>

#include "sample_ir.h"

namespace {

const char* kernelIr = quorvane::test::sampleKernelIr;

int fail(const char* step, CUresult result) {
  const char* text = nullptr;
  cuGetErrorString(result, &text);
  std::printf("%s failed: %d %s\n", step, static_cast<int>(result), text ? text : "");
  return 1;
}

/// The module's kernel and global, as the loader placed them.
int checkModule(CUmodule module, const char* how) {
  CUfunction function = nullptr;
  if (CUresult r = cuModuleGetFunction(&function, module, "scale")) return fail("cuModuleGetFunction", r);
  CUdeviceptr counter = 0;
  size_t bytes = 0;
  if (CUresult r = cuModuleGetGlobal(&counter, &bytes, module, "counter")) return fail("cuModuleGetGlobal", r);
  // On the simulated GPU a device address is a host address.
  std::printf("%s: counter %zu bytes = %d\n", how, bytes, *reinterpret_cast<const int*>(counter));
  return 0;
}

} // namespace

int main() {
  quorvane::Toolchain toolchain;
  std::printf("prefix: %s\narchitectures: %zu\n", toolchain.installPrefix.c_str(), toolchain.architectures.size());

  CUmodule module = nullptr;
  if (CUresult r = cuModuleLoadData(&module, kernelIr)) return fail("cuModuleLoadData", r);
  if (checkModule(module, "text")) return 1;
  cuModuleUnload(module);

  const char* assemble[] = {toolchain.opt.c_str(), "-O0"};
  quorvane::ExternalProgramExecution bitcode(
      assemble, {reinterpret_cast<const std::byte*>(kernelIr), std::strlen(kernelIr)});
  if (bitcode.exitStatus != 0) {
    std::printf("opt failed: %s\n", bitcode.standardError.c_str());
    return 1;
  }
  CUjit_option options[] = {CU_JIT_OPTIMIZATION_LEVEL};
  void* values[] = {nullptr};
  CUlinkState link = nullptr;
  if (CUresult r = cuLinkCreate(1, options, values, &link)) return fail("cuLinkCreate", r);
  if (CUresult r = cuLinkAddData(link, CU_JIT_INPUT_NVVM, bitcode.standardOutput.data(),
                                 bitcode.standardOutput.size(), "kernel.bc", 0, nullptr, nullptr))
    return fail("cuLinkAddData", r);
  void* image = nullptr;
  size_t size = 0;
  if (CUresult r = cuLinkComplete(link, &image, &size)) return fail("cuLinkComplete", r);
  if (CUresult r = cuModuleLoadData(&module, image)) return fail("cuModuleLoadData (linked)", r);
  cuLinkDestroy(link);
  if (checkModule(module, "bitcode")) return 1;
  cuModuleUnload(module);
  return 0;
}
