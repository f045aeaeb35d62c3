// Runs a callable and reports the CUDA error code and message it threw.
#pragma once

#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <veldo/exception.h>

namespace quorvane::test {

struct CodeError {
  int code;
  std::string message;
  bool operator==(const CodeError&) const = default;
};

inline void PrintTo(const CodeError& error, std::ostream* out) {
  *out << "code " << error.code << " \"" << error.message << "\"";
}

template <typename F> std::optional<CodeError> codeErrorOf(F&& body) {
  try {
    body();
  } catch (const veldo::ErrorCodeException<cudaError>& error) {
    return CodeError{static_cast<int>(error.code), error.message()};
  }
  return std::nullopt;
}

} // namespace quorvane::test
