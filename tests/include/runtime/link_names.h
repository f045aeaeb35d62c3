// Link names that the runtime API header gives its entry points in three
// configurations; each table comes from its own translation unit because the
// configuration is fixed when the header is included.
#pragma once

#include <span>

namespace quorvane::test {

/// Expanded names with the default configuration.
std::span<const char* const> defaultLinkNames();
/// Expanded names with CUDA_API_PER_THREAD_DEFAULT_STREAM defined.
std::span<const char* const> perThreadLinkNames();
/// Expanded names as the runtime sees them (__CUDART_API_VERSION_INTERNAL).
std::span<const char* const> internalLinkNames();

} // namespace quorvane::test
