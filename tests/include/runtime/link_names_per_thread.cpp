/*
 * Lists each case's API name as the header maps it with per-thread default streams. The define
 * must come before the includes.
 */
#define CUDA_API_PER_THREAD_DEFAULT_STREAM
#include <cuda_gl_interop.h>
#include <cuda_runtime_api.h>

#include "link_names.h"

#define QV_EXPANDED_NAME(name) #name
#define LINK_NAME(api, byDefault, perThread) QV_EXPANDED_NAME(api),

namespace quorvane::test {

std::span<const char* const> perThreadLinkNames()
{
    static const char* const names[] = {
#include "link_name_cases.def"
    };
    return names;
}

} // namespace quorvane::test
