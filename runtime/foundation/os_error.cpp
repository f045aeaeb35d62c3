/*
 * Throws ApiError for failed system calls, with the caller's code and text followed by the
 * system's wording of the error number.
 */
#include "foundation/os_error.h"

#include <cerrno>
#include <system_error>

#include "foundation/api_error.h"

namespace quorvane {

void checkErrorNumber(int errorNumber, cudaError code, const char* text) {
  if (errorNumber == 0) return;
  std::string message = std::generic_category().message(errorNumber);
  throw ApiError(code, "%s: %s", text, message.c_str());
}

void throwErrno(cudaError code, const char* text) {
  // Saved first, because building the message may change errno.
  int errorNumber = errno;
  std::string message = std::generic_category().message(errorNumber);
  throw ApiError(code, "%s: %s", text, message.c_str());
}

} // namespace quorvane
