// The library context as the bodies of API calls that need devices see it.
#pragma once

#include "foundation/api_call.h"
#include "foundation/library_context_access.h"

namespace quorvane {

/// Runs the one-time initialization if needed. The call that ran a failed
/// initialization has already passed its frame's check, so the failure is
/// thrown here: no body ever works on a half-started context.
inline LibraryContext& initializedLibraryContext() {
  LibraryContext* context = LibraryContext::get(true);
  if (const ApiError* failure = context->getInitError()) [[unlikely]]
    throwInitError(*failure);
  return *context;
}

} // namespace quorvane
