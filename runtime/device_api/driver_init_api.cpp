// cuInit: checks its argument only. The runtime starts on the first call
// that needs the devices, so cuInit neither starts it nor waits for it.
#include <functional>

#include <cuda.h>
#include <quorvane/export.h>

#include "foundation/api_call.h"

extern "C" QUORVANE_EXPORT CUresult cuInit(unsigned int flags) {
  std::function<void()> body = [flags] {
    if (flags != 0) throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "flags != 0");
  };
  return static_cast<CUresult>(quorvane::runApiCall("cuInit", body, 0));
}
