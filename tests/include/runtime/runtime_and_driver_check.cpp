// Compile-only: the runtime and driver API headers in one translation unit,
// runtime first.
#include <cuda_runtime.h>
#include <cuda_gl_interop.h>
#include <cuda.h>
#include <cudaGL.h>

#include "shared_handle_checks.h"
