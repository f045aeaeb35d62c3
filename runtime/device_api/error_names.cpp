// cuGetErrorName, cuGetErrorString, cudaGetErrorName, cudaGetErrorString.
//
// Plain functions: no call frame, no initialization, no last error. Each API
// knows only its own table, although both return the same numbers.
#include <algorithm>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "device_api/error_tables.h"

namespace quorvane {

const ErrorTableEntry* findError(std::span<const ErrorTableEntry> table, int code) {
  auto entry = std::lower_bound(table.begin(), table.end(), code,
                                [](const ErrorTableEntry& e, int c) { return e.code < c; });
  if (entry == table.end() || entry->code != code) return nullptr;
  return &*entry;
}

} // namespace quorvane

namespace {

constexpr const char* unrecognized = "unrecognized error code";

CUresult lookUpDriverError(CUresult error, const char** pStr, const char* quorvane::ErrorTableEntry::*field) {
  // A null output cannot receive the null that marks an unknown code either.
  if (!pStr) return CUDA_ERROR_INVALID_VALUE;
  const quorvane::ErrorTableEntry* entry =
      quorvane::findError(quorvane::driverErrorTable(), static_cast<int>(error));
  *pStr = entry ? entry->*field : nullptr;
  return entry ? CUDA_SUCCESS : CUDA_ERROR_INVALID_VALUE;
}

} // namespace

extern "C" {

QUORVANE_EXPORT CUresult cuGetErrorName(CUresult error, const char** pStr) {
  return lookUpDriverError(error, pStr, &quorvane::ErrorTableEntry::name);
}

QUORVANE_EXPORT CUresult cuGetErrorString(CUresult error, const char** pStr) {
  return lookUpDriverError(error, pStr, &quorvane::ErrorTableEntry::text);
}

QUORVANE_EXPORT const char* cudaGetErrorName(cudaError_t error) {
  const quorvane::ErrorTableEntry* entry =
      quorvane::findError(quorvane::runtimeErrorTable(), static_cast<int>(error));
  return entry ? entry->name : unrecognized;
}

QUORVANE_EXPORT const char* cudaGetErrorString(cudaError_t error) {
  const quorvane::ErrorTableEntry* entry =
      quorvane::findError(quorvane::runtimeErrorTable(), static_cast<int>(error));
  return entry ? entry->text : unrecognized;
}

} // extern "C"
