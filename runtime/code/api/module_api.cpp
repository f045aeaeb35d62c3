// The module entry points: loading device code, looking kernels and globals
// up in it, unloading it.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <cuda.h>
#include <quorvane/export.h>

#include "code/modules/device_code.h"
#include "code/modules/jit_options.h"
#include "code/api/module.h"
#include "code/modules/whole_file.h"
#include "context/cuda_context.h"
#include "foundation/api_result_call.h"
#include "foundation/initialized_context.h"

namespace {

using quorvane::ApiError;
using quorvane::DeviceCodeInputs;
using quorvane::Module;

using veldo::cuda::driverCall;

void checkNotNull(const void* pointer, const char* name) {
  if (!pointer) throw ApiError(cudaErrorInvalidValue, "`%s` is null", name);
}

/// The module a non-null handle names; code 400 when it names no live one.
Module* moduleOf(CUmodule handle) { return &quorvane::checkHandle<Module>(handle, "hmod"); }

/// Builds the module from one blob; writes the handle only on success.
void loadModule(CUmodule* module, const void* image, std::uint64_t size, bool sizeKnown, std::string* errorLog,
                std::string* infoLog, quorvane::Toolchain::CompilationOptions options) {
  DeviceCodeInputs inputs;
  quorvane::addDeviceCode(inputs, image, size, sizeKnown, errorLog, infoLog, std::move(options));
  *module = reinterpret_cast<CUmodule>(new Module(inputs));
}

CUresult moduleLoadData(CUmodule* module, const void* image) {
  return driverCall("cuModuleLoadData", [&] {
    checkNotNull(module, "mod");
    checkNotNull(image, "image");
    loadModule(module, image, 0, false, nullptr, nullptr, {});
  });
}

} // namespace

extern "C" {

QUORVANE_EXPORT CUresult cuModuleLoad(CUmodule* module, const char* fname) {
  return driverCall("cuModuleLoad", [&] {
    checkNotNull(module, "mod");
    checkNotNull(fname, "fname");
    std::vector<std::byte> bytes = quorvane::readWholeFile(fname);
    loadModule(module, bytes.data(), bytes.size(), true, nullptr, nullptr, {});
  });
}

QUORVANE_EXPORT CUresult cuModuleLoadData(CUmodule* module, const void* image) {
  return moduleLoadData(module, image);
}

/// A fat binary is taken as any other device-code blob.
QUORVANE_EXPORT CUresult cuModuleLoadFatBinary(CUmodule* module, const void* fatCubin) {
  return moduleLoadData(module, fatCubin);
}

QUORVANE_EXPORT CUresult cuModuleLoadDataEx(CUmodule* module, const void* image, unsigned int numOptions,
                                            CUjit_option* options, void** optionValues) {
  return driverCall("cuModuleLoadDataEx", [&] {
    checkNotNull(module, "mod");
    checkNotNull(image, "image");
    quorvane::JitOptions jitOptions;
    quorvane::parseJitOptions(jitOptions, numOptions, options, optionValues);
    // Delivered when the call ends, successfully or not.
    quorvane::JitLogs logs(&jitOptions);
    loadModule(module, image, 0, false, &logs.errorLog, &logs.infoLog, {jitOptions.arch, jitOptions.optLevel});
  });
}

QUORVANE_EXPORT CUresult cuModuleUnload(CUmodule hmod) {
  return driverCall("cuModuleUnload", [&] {
    // Owned from here on: the module goes even when a wait reports failed
    // work, since that work has ended too. Of two unloads of one module, the
    // second is refused.
    if (hmod && !quorvane::retireHandle(moduleOf(hmod), quorvane::HandleKind::module))
      quorvane::refuseHandle("hmod", quorvane::HandleKind::module);
    std::unique_ptr<Module> module(reinterpret_cast<Module*>(hmod));
    quorvane::initializedLibraryContext();
    quorvane::CUDAContext::get(false)->synchronize();
    if (module) module->synchronizeUsers();
  });
}

QUORVANE_EXPORT CUresult cuModuleGetFunction(CUfunction* hfunc, CUmodule hmod, const char* name) {
  return driverCall("cuModuleGetFunction", [&] {
    checkNotNull(hfunc, "hfunc");
    checkNotNull(hmod, "hmod");
    if (!name) throw std::logic_error("basic_string: construction from null is not valid");
    *hfunc = reinterpret_cast<CUfunction>(const_cast<char*>(moduleOf(hmod)->getFunction(name)));
  });
}

QUORVANE_EXPORT CUresult cuModuleGetGlobal_v2(CUdeviceptr* dptr, size_t* bytes, CUmodule hmod, const char* name) {
  return driverCall("cuModuleGetGlobal", [&] {
    checkNotNull(hmod, "hmod");
    const quorvane::LinkedSymbol* symbol = moduleOf(hmod)->getGlobal(name);
    if (dptr) *dptr = symbol->address;
    if (bytes) *bytes = symbol->size;
  });
}

QUORVANE_EXPORT CUresult cuModuleGetLoadingMode(CUmoduleLoadingMode* mode) {
  return driverCall("cuModuleGetLoadingMode", [&] {
    checkNotNull(mode, "mode");
    *mode = CU_MODULE_EAGER_LOADING;
  });
}

} // extern "C"
