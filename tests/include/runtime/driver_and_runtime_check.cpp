// Compile-only: the driver and runtime API headers in one translation unit,
// driver first. Both declare the shared handle tags and the UUID record.
#include <cuda.h>
#include <cudaGL.h>
#include <cuda_runtime.h>
#include <cuda_gl_interop.h>

#include "shared_handle_checks.h"
