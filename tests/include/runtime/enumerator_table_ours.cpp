/*
 * Builds two tables from our own headers. The first holds the runtime enumerators in the shared
 * list's order. The second holds our enumerators that differ under CUDA 13, with their reasons.
 */
#include <builtin_types.h>
#include <cuda_gl_interop.h>
#include <cuda_runtime_api.h>
#include <library_types.h>
#include <nvrtc.h>

#include "enumerator_table.h"

namespace quorvane::test {

std::span<const EnumeratorValue> ourRuntimeEnumerators()
{
#define RUNTIME_ENUMERATOR(name) {#name, static_cast<long long>(name)},
    static const EnumeratorValue values[] = {
#include "runtime_enumerators.def"
    };
#undef RUNTIME_ENUMERATOR
    return values;
}

std::span<const EnumeratorDifference> ourDifferingEnumerators()
{
#define ENUMERATOR_DIFFERENCE(name, reason) {#name, static_cast<long long>(name), reason},
    static const EnumeratorDifference values[] = {
#include "cuda13_enumerator_differences.def"
    };
#undef ENUMERATOR_DIFFERENCE
    return values;
}

} // namespace quorvane::test
