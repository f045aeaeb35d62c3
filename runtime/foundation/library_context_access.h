// The runtime's own fast path to the library context.
//
// LibraryContext::get is exported and so reached through the PLT; the call
// frames look the context up on every API call, so inside the library they
// read the pointer directly and fall back to get() only before it exists.
#pragma once

#include <quorvane/library_context.h>

namespace quorvane {

/// Set once, while the library loads (or by an earlier get()).
QUORVANE_EXPORT extern LibraryContext* libraryContextInstance;

/// get(false) without leaving the library.
inline LibraryContext* libraryContext() {
  if (LibraryContext* context = libraryContextInstance) [[likely]]
    return context;
  return LibraryContext::get(false);
}

} // namespace quorvane
