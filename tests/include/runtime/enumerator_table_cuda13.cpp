// Built against the installed CUDA 13 headers only (see CMakeLists.txt).
#include <GL/gl.h>

#include <cuda_gl_interop.h>
#include <cuda_runtime_api.h>
#include <library_types.h>
#include <nvrtc.h>

#include "enumerator_table.h"

namespace quorvane::test {

std::span<const EnumeratorValue> cuda13RuntimeEnumerators()
{
#define RUNTIME_ENUMERATOR(name) {#name, static_cast<long long>(name)},
    static const EnumeratorValue values[] = {
#include "runtime_enumerators.def"
    };
#undef RUNTIME_ENUMERATOR
    return values;
}

} // namespace quorvane::test
