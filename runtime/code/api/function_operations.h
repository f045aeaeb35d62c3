// The bodies behind the function entry points: attributes, names, parameter
// layout and the configuration checks, on the current context's device.
#pragma once

#include <cstddef>

#include <cuda_runtime_api.h>

namespace veldo::cuda {

void getFunctionAttributes(cudaFuncAttributes* attr, const void* func);
/// One CUfunction_attribute from the attribute record; false for the cluster
/// attributes that are not supported (after writing 0).
bool getFunctionAttribute(int* value, int attribute, const void* func);
void setFunctionAttribute(const void* func, cudaFuncAttribute attr, int value);
/// The configuration calls that are accepted without effect, for a
/// registered function (code 1 for one never registered or of an unloaded
/// module).
void checkFunctionConfiguration(const char* apiName, const void* func);
/// A function is loaded while it is registered: every module loads eagerly.
void checkFunctionLoaded(const void* func);
void getRegisteredName(const char** name, const void* func);
void getLinkedName(const char** name, const void* func);
/// `strict`: both outputs must be given and the driver's texts are used.
void getParameterInfo(const void* func, std::size_t index, std::size_t* offset, std::size_t* size, bool strict);

} // namespace veldo::cuda
