// The function entry points of both APIs: attributes, names, parameters,
// cache and shared-memory configuration, and a few constant answers.
#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "code/api/function_operations.h"
#include "foundation/api_call.h"
#include "device_api/context_api_support.h"

namespace {

// Passed to runApiCall to mark a call as a runtime (1) or driver (0) entry point. As
// cuFuncGetAttribute notes, a driver-flavoured failure does not become the runtime's last error.
constexpr std::uint8_t runtimeFlavour = 1;
constexpr std::uint8_t driverFlavour = 0;

// Wraps the body in a std::function so runApiCall can run it under apiName. The returned code is
// how a failure in the body, including a thrown ApiError, reaches the caller.
template <typename Body> cudaError closure(const char* apiName, std::uint8_t flavour, Body&& body) {
  std::function<void()> run = std::forward<Body>(body);
  return quorvane::runApiCall(apiName, run, flavour);
}

/// A driver entry point that runs the runtime body as a nested call: a
/// failure is reported once, under the driver name, and leaves the last
/// error alone.
template <typename Body> CUresult nestedRuntime(const char* driverName, const char* runtimeName, Body&& body) {
  // The outer call runs under the driver name with the driver flavour. The inner call runs the
  // body under the runtime name. Its failure code is rethrown as an ApiError, so the outer call
  // fails with that same code.
  return static_cast<CUresult>(closure(driverName, driverFlavour, [&] {
    cudaError code = closure(runtimeName, runtimeFlavour, body);
    if (code != cudaSuccess) throw quorvane::ApiError(code, "%s", runtimeName);
  }));
}

} // namespace

extern "C" {

QUORVANE_EXPORT cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attr, const void* func) {
  return closure("cudaFuncGetAttributes", runtimeFlavour, [&] { veldo::cuda::getFunctionAttributes(attr, func); });
}

// getFunctionAttribute returns false for attributes it cannot answer. A call that otherwise
// succeeded then becomes CUDA_ERROR_NOT_SUPPORTED, while a thrown failure keeps its own code.
QUORVANE_EXPORT CUresult cuFuncGetAttribute(int* pi, CUfunction_attribute attrib, CUfunction hfunc) {
  // A driver call: its failure is not the runtime's last error.
  bool supported = true;
  // Runs under the runtime name but with the driver flavour.
  cudaError code = closure("cudaFuncGetAttributes", driverFlavour, [&] {
    veldo::cuda::checkNotNull(pi, "pi");
    supported = veldo::cuda::getFunctionAttribute(pi, static_cast<int>(attrib), hfunc);
  });
  if (code == cudaSuccess && !supported) return CUDA_ERROR_NOT_SUPPORTED;
  return static_cast<CUresult>(code);
}

QUORVANE_EXPORT cudaError_t cudaFuncSetAttribute(const void* func, cudaFuncAttribute attr, int value) {
  return closure("cudaFuncSetAttribute", runtimeFlavour,
                 [&] { veldo::cuda::setFunctionAttribute(func, attr, value); });
}

QUORVANE_EXPORT CUresult cuFuncSetAttribute(CUfunction hfunc, CUfunction_attribute attrib, int value) {
  // The driver attribute number is cast straight to the runtime enum. setFunctionAttribute checks
  // only the dynamic shared memory size and accepts any other attribute without storing it.
  return nestedRuntime("cuFuncSetAttribute", "cudaFuncSetAttribute", [&] {
    veldo::cuda::setFunctionAttribute(hfunc, static_cast<cudaFuncAttribute>(attrib), value);
  });
}

// Answers with the name the host stub was registered under. cudaFuncGetName instead gives the
// linked symbol name of the kernel on the current device.
QUORVANE_EXPORT CUresult cuFuncGetName(const char** name, CUfunction hfunc) {
  return static_cast<CUresult>(
      closure("cuFuncGetName", driverFlavour, [&] { veldo::cuda::getRegisteredName(name, hfunc); }));
}

QUORVANE_EXPORT cudaError_t cudaFuncGetName(const char** name, const void* func) {
  return closure("cudaFuncGetName", runtimeFlavour, [&] { veldo::cuda::getLinkedName(name, func); });
}

QUORVANE_EXPORT CUresult cuFuncGetParamInfo(CUfunction func, size_t paramIndex, size_t* paramOffset,
                                            size_t* paramSize) {
  // Passing true makes both output pointers required, as the driver form demands. The runtime form
  // passes false, which requires func and lets either output be null.
  return static_cast<CUresult>(closure("cuFuncGetParamInfo", driverFlavour, [&] {
    veldo::cuda::getParameterInfo(func, paramIndex, paramOffset, paramSize, true);
  }));
}

QUORVANE_EXPORT cudaError_t cudaFuncGetParamInfo(const void* func, size_t paramIndex, size_t* paramOffset,
                                                 size_t* paramSize) {
  return closure("cudaFuncGetParamInfo", runtimeFlavour, [&] {
    veldo::cuda::getParameterInfo(func, paramIndex, paramOffset, paramSize, false);
  });
}

// The cache preference is ignored. The call only checks capture state, that func is non-null, and
// that func is a registered kernel.
QUORVANE_EXPORT cudaError_t cudaFuncSetCacheConfig(const void* func, cudaFuncCache) {
  return closure("cudaFuncSetCacheConfig", runtimeFlavour,
                 [&] { veldo::cuda::checkFunctionConfiguration("cudaFuncSetCacheConfig", func); });
}

// The check runs under the runtime name, so a failure inside reads as cudaFuncSetCacheConfig's,
// while the outer report uses the driver name.
QUORVANE_EXPORT CUresult cuFuncSetCacheConfig(CUfunction hfunc, CUfunc_cache) {
  return nestedRuntime("cuFuncSetCacheConfig", "cudaFuncSetCacheConfig",
                       [&] { veldo::cuda::checkFunctionConfiguration("cudaFuncSetCacheConfig", hfunc); });
}

// The bank configuration is ignored. As with the cache configuration, only capture state and
// registration are checked.
QUORVANE_EXPORT cudaError_t cudaFuncSetSharedMemConfig(const void* func, cudaSharedMemConfig) {
  return closure("cudaFuncSetSharedMemConfig", runtimeFlavour,
                 [&] { veldo::cuda::checkFunctionConfiguration("cudaFuncSetSharedMemConfig", func); });
}

QUORVANE_EXPORT CUresult cuFuncSetSharedMemConfig(CUfunction hfunc, CUsharedconfig) {
  return nestedRuntime("cuFuncSetSharedMemConfig", "cudaFuncSetSharedMemConfig",
                       [&] { veldo::cuda::checkFunctionConfiguration("cudaFuncSetSharedMemConfig", hfunc); });
}

QUORVANE_EXPORT CUresult cuFuncIsLoaded(CUfunctionLoadingState* state, CUfunction function) {
  // Runs inline rather than through closure, with no flavour. *state is written only after both
  // checks pass, so any registered function reads as loaded.
  return static_cast<CUresult>(quorvane::runApiCallInline("cuFuncIsLoaded", [&] {
    quorvane::checkNotNull(state, "state");
    veldo::cuda::checkFunctionLoaded(function);
    *state = CU_FUNCTION_LOADING_STATE_LOADED;
  }));
}

// Nothing is loaded lazily here: the call only confirms that the function is registered.
QUORVANE_EXPORT CUresult cuFuncLoad(CUfunction function) {
  return static_cast<CUresult>(
      quorvane::runApiCallInline("cuFuncLoad", [&] { veldo::cuda::checkFunctionLoaded(function); }));
}

// Accepts and ignores the pointer, always reporting success; cudaSetDoubleForHost below does the
// same.
QUORVANE_EXPORT cudaError_t cudaSetDoubleForDevice(double*) { return cudaSuccess; }

QUORVANE_EXPORT cudaError_t cudaSetDoubleForHost(double*) { return cudaSuccess; }

} // extern "C"
