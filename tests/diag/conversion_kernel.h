// A kernel for profiled programs to launch: the gfx90a device library's
// float-to-double conversion, which stands in for an application's kernel.
#pragma once

#include <dlfcn.h>

#include <string>

#include <cuda_runtime_api.h>

#include "build_tree.h"

namespace quorvane::testing {

/// Launches the conversion `launches` times on the legacy stream and waits;
/// false when the library or its launcher is missing, a launch or the wait
/// fails, or the value does not come back converted. The runtime must
/// already be initialized, which loads the library.
inline bool launchConversionKernel(int launches) {
  const std::string library = test::buildPath("lib/libquorvane_gfx90a.so");
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return false;
  using Convert = int (*)(double*, const float*, void*);
  auto convert = reinterpret_cast<Convert>(dlsym(handle, "_ZN8quorvane21deviceConvertToDoubleEPdPKfP11CUstream_st"));
  if (!convert) return false;
  double converted = 0;
  const float value = 2.5f;
  for (int launch = 0; launch < launches; ++launch)
    if (convert(&converted, &value, nullptr) != 0) return false;
  return cudaDeviceSynchronize() == cudaSuccess && converted == 2.5;
}

} // namespace quorvane::testing
