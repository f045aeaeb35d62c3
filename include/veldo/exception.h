// The exception of the runtime and its sibling libraries.
//
// Inside the runtime every failure is a veldo::ErrorCodeException<cudaError>;
// only the API boundary turns it into a result code. Applications that ask for
// it (VELDO_EXCEPTIONS bit 0) receive a copy and catch it as veldo::Exception
// or std::exception, so the layout, the virtual operations and the type
// information of these classes are part of the exported interface.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iosfwd>

#include <driver_types.h>
#include <quorvane/export.h>

namespace veldo {

/// The process-wide exception mode. Bits other than these two are kept and
/// read back unchanged.
enum ExceptionMode : std::uint32_t {
  ExceptionModeNone = 0,
  /// A failed API call throws its exception to the application.
  ExceptionModeRethrow = 1,
  /// A failed API call prints "VELDO exception: ..." to standard error.
  ExceptionModePrint = 2,
};

class QUORVANE_EXPORT Exception : public std::exception {
public:
  Exception() noexcept = default;
  explicit Exception(const char* message);
  Exception(const Exception& other);
  /// Copies like the copy constructor (the source keeps its texts), so a
  /// thrown exception never leaves a half-empty original behind.
  Exception(Exception&& other);
  Exception& operator=(const Exception& other);
  Exception& operator=(Exception&& other) noexcept;
  ~Exception() override;

  /// The context, a colon, a blank and the message when a context is set;
  /// the message alone otherwise; "" for a default-constructed exception.
  const char* what() const noexcept override;

  /// The text given to the constructor, without the context; never null.
  const char* message() const noexcept { return message_ ? message_ : ""; }
  const char* context() const noexcept { return context_; }
  /// `context` is borrowed (the runtime passes static API names).
  void setContext(const char* context) noexcept;

  static void setMode(ExceptionMode mode);
  static ExceptionMode getMode();

protected:
  /// Replaces the message by the printf-style formatting of `format`; texts
  /// of up to 1023 characters are formatted on the stack, longer ones in a
  /// heap buffer of their exact size.
  void setFormattedMessage(const char* format, va_list args);
  void formatMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
  void copyFrom(const Exception& other);
  void release() noexcept;

  const char* context_ = nullptr;
  /// Built by the first what() that needs it; an exception belongs to one
  /// thread at a time, so no lock guards it.
  mutable char* cachedWhat_ = nullptr;
  char* message_ = nullptr;
};

template <typename Code> class QUORVANE_EXPORT ErrorCodeException : public Exception {
public:
  ErrorCodeException() noexcept = default;
  ErrorCodeException(Code code, const char* text) : Exception(text), code(code) {}
  /// printf-style message; only with further arguments, so that a text that
  /// happens to hold a '%' is never taken for a format.
  template <typename... Args>
    requires(sizeof...(Args) > 0)
  ErrorCodeException(Code code, const char* format, Args... args) : code(code) {
    formatMessage(format, args...);
  }
  ErrorCodeException(const ErrorCodeException&) = default;
  ErrorCodeException(ErrorCodeException&&) = default;
  ErrorCodeException& operator=(const ErrorCodeException&) = default;
  ErrorCodeException& operator=(ErrorCodeException&&) noexcept = default;
  ~ErrorCodeException() override = default;

  Code code = Code();
};

extern template class ErrorCodeException<cudaError>;

/// Where device printf output goes (std::cout until set). The caller keeps
/// the stream alive for as long as device output may be flushed.
QUORVANE_EXPORT void setPrintfStream(std::ostream& stream);

} // namespace veldo
