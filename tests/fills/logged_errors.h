// What the error log received since a position: the texts entry points log
// for their failures.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include <quorvane/library_context.h>

namespace quorvane::test {

inline std::uint32_t logPosition() { return LibraryContext::get(false)->errorLog.current(); }

inline std::string loggedSince(std::uint32_t position) {
  std::ostringstream out;
  LibraryContext::get(false)->errorLog.dumpToStream(position, out);
  return out.str();
}

} // namespace quorvane::test
