/*
 * Stores an exception's message in its own heap array, and `what()` lazily joins it with a
 * borrowed context pointer into a cached "context: message" text. Copies duplicate both owned
 * arrays but share the context pointer. Formatting measures the text first, then replaces the
 * message. If message storage cannot be allocated, the process aborts. Mode and printf stream live
 * in the library-wide context rather than in any exception.
 */
#include <veldo/exception.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <unistd.h>

#include "foundation/library_context_access.h"

namespace veldo {
namespace {

[[noreturn]] void abortOnMessageAllocation() {
  static const char text[] = "Failed to allocate memory for exception message :'(";
  // write(2) rather than stdio: the heap is what just failed.
  ssize_t ignored = ::write(STDERR_FILENO, text, sizeof(text) - 1);
  (void)ignored;
  std::abort();
}

/// A new array holding a copy of `text`, or null for a null text.
char* copyText(const char* text) {
  if (!text) return nullptr;
  // The size counts the terminator so memcpy copies it too: "abc" needs 4 bytes.
  std::size_t size = std::strlen(text) + 1;
  char* copy = new (std::nothrow) char[size];
  if (!copy) abortOnMessageAllocation();
  std::memcpy(copy, text, size);
  return copy;
}

} // namespace

Exception::Exception(const char* message) : message_(copyText(message)) {}

Exception::Exception(const Exception& other) : std::exception(other) { copyFrom(other); }

// This copies rather than steals, so `other` keeps its texts and frees them in its own destructor.
Exception::Exception(Exception&& other) : std::exception(other) { copyFrom(other); }

Exception& Exception::operator=(const Exception& other) {
  // Releasing first and then copying would read the texts just freed.
  if (this == &other) return *this;
  release();
  copyFrom(other);
  return *this;
}

// Unlike the copy, this takes over the arrays and nulls them in `other`, so each array is freed
// exactly once.
Exception& Exception::operator=(Exception&& other) noexcept {
  if (this == &other) return *this;
  release();
  context_ = other.context_;
  cachedWhat_ = other.cachedWhat_;
  message_ = other.message_;
  other.context_ = nullptr;
  other.cachedWhat_ = nullptr;
  other.message_ = nullptr;
  return *this;
}

Exception::~Exception() { release(); }

void Exception::copyFrom(const Exception& other) {
  context_ = other.context_;
  cachedWhat_ = copyText(other.cachedWhat_);
  message_ = copyText(other.message_);
}

void Exception::release() noexcept {
  delete[] cachedWhat_;
  delete[] message_;
  cachedWhat_ = nullptr;
  message_ = nullptr;
}

void Exception::setContext(const char* context) noexcept {
  if (context == context_) return;
  // The cached text joins the old context; it must not outlive it.
  delete[] cachedWhat_;
  cachedWhat_ = nullptr;
  context_ = context;
}

const char* Exception::what() const noexcept {
  if (cachedWhat_) return cachedWhat_;
  const char* message = this->message();
  if (!context_) return message;
  std::size_t contextLength = std::strlen(context_);
  std::size_t messageLength = std::strlen(message);
  // Three extra bytes hold ": " and the terminator: context "cu" and message "x" need 6 bytes for
  // "cu: x".
  char* joined = new (std::nothrow) char[contextLength + messageLength + 3];
  // If allocation fails, the bare message is returned, and a later call tries again.
  if (!joined) return message;
  std::memcpy(joined, context_, contextLength);
  joined[contextLength] = ':';
  joined[contextLength + 1] = ' ';
  std::memcpy(joined + contextLength + 2, message, messageLength + 1);
  cachedWhat_ = joined;
  return joined;
}

void Exception::setFormattedMessage(const char* format, va_list args) {
  va_list measureArgs;
  // Measuring consumes a va_list, and `args` is still needed for the real formatting below.
  va_copy(measureArgs, args);
  int length = std::vsnprintf(nullptr, 0, format, measureArgs);
  va_end(measureArgs);
  // A formatting error counts as an empty text of size 1.
  if (length < 0) length = 0;
  std::size_t size = static_cast<std::size_t>(length) + 1;

  char stackBuffer[1024];
  char* buffer = stackBuffer;
  if (size > sizeof(stackBuffer)) {
    buffer = new (std::nothrow) char[size];
    if (!buffer) abortOnMessageAllocation();
  }
  std::vsnprintf(buffer, size, format, args);
  char* copy = copyText(buffer);
  if (buffer != stackBuffer) delete[] buffer;

  // The copy is made before release(), so arguments pointing into this exception's old message are
  // read before it is freed; release also drops the cached what() text.
  release();
  message_ = copy;
}

void Exception::formatMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  setFormattedMessage(format, args);
  va_end(args);
}

void Exception::setMode(ExceptionMode mode) {
  quorvane::LibraryContext::get(true)->exceptionMode.exchange(mode);
}

ExceptionMode Exception::getMode() {
  return static_cast<ExceptionMode>(quorvane::LibraryContext::get(true)->exceptionMode.load());
}

void setPrintfStream(std::ostream& stream) {
  quorvane::LibraryContext::get(true)->printfStream = &stream;
}

// Explicit instantiation compiles the template's members in this file.
template class ErrorCodeException<cudaError>;

} // namespace veldo
