#include "foundation/environment.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <veldo/exception.h>

namespace quorvane {
namespace {

/// "0", "000", "0.0", "0." and "." are false: only zeros and at most one
/// point. A leading point followed by a non-zero digit (".5") is not.
bool isZeroNumber(const char* value) {
  bool seenPoint = false;
  for (const char* c = value; *c; ++c) {
    if (*c == '.') {
      if (seenPoint) return false;
      seenPoint = true;
    } else if (*c != '0') {
      return false;
    }
  }
  return true;
}

bool isFalseWord(const char* value) {
  static const char* const falseWords[] = {"no",  "No",  "NO",    "off",   "Off",
                                           "OFF", "false", "False", "FALSE"};
  for (const char* word : falseWords)
    if (std::strcmp(value, word) == 0) return true;
  return false;
}

} // namespace

bool getEnvBool(const char* name, bool defaultValue) {
  const char* value = std::getenv(name);
  if (!value) return defaultValue;
  if (*value == '\0') return false;
  if (isZeroNumber(value)) return false;
  return !isFalseWord(value);
}

int getEnvInt(const char* name, int defaultValue, int minimum, int maximum) {
  const char* value = std::getenv(name);
  if (!value) return defaultValue;

  char* end = nullptr;
  errno = 0;
  long long parsed = std::strtoll(value, &end, 10);
  // strtoll accepts leading blanks and a sign; it must also have consumed at
  // least one digit and the whole value, and the result must fit in an int.
  if (end == value || *end != '\0' || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX)
    throw veldo::ErrorCodeException<cudaError>(cudaErrorInitializationError,
                                               "%s is not set to a valid integer", name);
  if (parsed < minimum || parsed > maximum)
    throw veldo::ErrorCodeException<cudaError>(cudaErrorInitializationError,
                                               "%s is out of range: [%i, %i]", name, minimum,
                                               maximum);
  return static_cast<int>(parsed);
}

} // namespace quorvane
