// What the error log received during a stretch of a test.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include <quorvane/library_context.h>

namespace quorvane::testing {

inline std::uint32_t logPosition() { return LibraryContext::get(false)->errorLog.current(); }

/// The messages logged since `position`.
inline std::string loggedSince(std::uint32_t position) {
  std::ostringstream out;
  LibraryContext::get(false)->errorLog.dumpToStream(position, out);
  return out.str();
}

} // namespace quorvane::testing
