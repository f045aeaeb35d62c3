#include "engine/background_failure.h"

#include <exception>
#include <new>

#include <veldo/exception.h>

#include "foundation/library_context_access.h"

namespace quorvane::Graph {
namespace {

void log(const char* where, const char* message) noexcept {
  try {
    libraryContext()->errorLog.add(where, message);
  } catch (...) {
    // The log itself failed (out of memory): the failure still reaches the
    // waiters through the event.
  }
}

} // namespace

Failure reportBackgroundFailure(const char* where) noexcept {
  Failure failure;
  try {
    throw;
  } catch (const FailureRecord& error) {
    // A failure of other work thrown again: the same failure.
    failure = error.shared();
    if (!failure) failure = makeFailure(error.code, error.message());
  } catch (const veldo::ErrorCodeException<cudaError>& error) {
    try {
      failure = std::make_shared<const FailureRecord>(error);
    } catch (...) {
      failure = makeFailure(cudaErrorMemoryAllocation, "out of memory");
    }
  } catch (const std::bad_alloc&) {
    failure = makeFailure(cudaErrorMemoryAllocation, "out of memory");
  } catch (const std::exception& error) {
    // veldo::Exception is a std::exception; its what() carries any context.
    failure = makeFailure(cudaErrorUnknown, error.what());
  } catch (...) {
    failure = makeFailure(cudaErrorUnknown, "Unknown internal exception");
  }
  log(where, failure->what());
  return failure;
}

void reportFailure(const char* where, const veldo::Exception& failure) noexcept { log(where, failure.what()); }

} // namespace quorvane::Graph
