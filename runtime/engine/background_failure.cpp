#include "engine/background_failure.h"

#include <exception>

#include <veldo/exception.h>

#include "core/foundation/library_context_access.h"

namespace quorvane::Graph {

void reportBackgroundFailure(const char* where) noexcept {
  try {
    const char* message = "Unknown internal exception";
    try {
      throw;
    } catch (const std::exception& error) {
      // veldo::Exception is a std::exception; its what() carries any context.
      libraryContext()->errorLog.add(where, error.what());
      return;
    } catch (...) {
    }
    libraryContext()->errorLog.add(where, message);
  } catch (...) {
    // The log itself failed (out of memory): nothing more can be done.
  }
}

} // namespace quorvane::Graph
