#include "foundation/api_call.h"

#include <cstdio>
#include <cxxabi.h>

#include "foundation/thread_state.h"

namespace quorvane {

constinit thread_local std::uint8_t runtimeApiCallRunning __attribute__((tls_model("initial-exec"))) = 0;

namespace {

/// Clears the nesting marker when the outermost shared-frame call leaves, by
/// a return or by the rethrow the exception mode asks for.
class OutermostCallMarker {
public:
  OutermostCallMarker(ThreadState& state, const char* apiName, std::uint8_t runtimeApi)
      : state(state), apiName(apiName) {
    state.apiName = apiName;
    state.apiFlavour = runtimeApi;
  }
  ~OutermostCallMarker() {
    if (state.apiName == apiName) state.apiName = nullptr;
  }

private:
  ThreadState& state;
  const char* apiName;
};

cudaError runOutermost(ThreadState& state, const char* apiName, std::function<void()>& body,
                       std::uint8_t runtimeApi) {
  OutermostCallMarker marker(state, apiName, runtimeApi);
  try {
    LibraryContext* context = libraryContext();
    if (const ApiError* stored = context->getInitError()) [[unlikely]]
      throwInitError(*stored);
    runRecordedBody(context, apiName, body);
    return cudaSuccess;
  } catch (ApiError& error) {
    return handleApiException(error, apiName, false);
  } catch (const std::exception& error) {
    ApiError converted(cudaErrorUnknown, error.what());
    return handleApiException(converted, apiName, false);
  } catch (...) {
    rethrowForcedUnwind();
    ApiError converted(cudaErrorUnknown, "Unknown internal exception");
    return handleApiException(converted, apiName, false);
  }
}

/// A call made from inside another shared-frame call: it neither checks the
/// stored initialization failure (the outer call did) nor touches the marker,
/// which belongs to the outer call even when both carry the same name.
cudaError runNested(const char* apiName, std::function<void()>& body) {
  try {
    body();
    return cudaSuccess;
  } catch (ApiError& error) {
    return handleApiException(error, apiName, true);
  } catch (const std::exception& error) {
    ApiError converted(cudaErrorUnknown, error.what());
    return handleApiException(converted, apiName, true);
  } catch (...) {
    rethrowForcedUnwind();
    ApiError converted(cudaErrorUnknown, "Unknown internal exception");
    return handleApiException(converted, apiName, true);
  }
}

void storeLastError(const ApiError& error) { currentThreadState().lastError = error; }

} // namespace

// The forced unwinding is no C++ object: the runtime binds the handler's
// reference to null, which the undefined-behaviour checks would stop at.
[[gnu::no_sanitize("null")]] void rethrowForcedUnwind() {
  try {
    throw;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
  }
}

void throwInitError(const ApiError& stored) { throw ApiError(stored); }

cudaError runApiCall(const char* apiName, std::function<void()>& body, std::uint8_t runtimeApi) {
  CallPinScope pins;
  RuntimeApiScope flavour(runtimeApi == 1);
  ThreadState& state = currentThreadState();
  if (state.apiName) return runNested(apiName, body);
  return runOutermost(state, apiName, body, runtimeApi);
}

cudaError handleApiException(ApiError& error, const char* apiName, bool nested) {
  if (error.code == cudaSuccess) return cudaSuccess;
  if (currentThreadState().apiFlavour == 1) storeLastError(error);
  if (nested) throw ApiError(error);
  return reportApiException(apiName, error);
}

cudaError reportApiException(const char* apiName, ApiError& error) {
  LibraryContext* context = libraryContext();
  try {
    context->errorLog.add(apiName, error.what());
  } catch (const std::exception&) {
    // A message that cannot be logged must not turn the result code into an
    // exception that unwinds through the application's C frames. Only the
    // log's own failures are caught: this runs inside the frame's handler,
    // where catching the forced unwinding of a thread cancelled in a log
    // callback (C code, which throws nothing else) would end the process.
  }
  std::uint32_t mode = context->exceptionMode.load(std::memory_order_relaxed);
  if (mode & veldo::ExceptionModePrint) std::fprintf(stderr, "VELDO exception: %s\n", error.what());
  if (mode & veldo::ExceptionModeRethrow) throw ApiError(error);
  return error.code;
}

cudaError reportInlineApiException(const char* apiName, ApiError& error) {
  if (error.code == cudaSuccess) return cudaSuccess;
  error.setContext(apiName);
  if (apiName[0] && apiName[1] && apiName[2] == 'd') storeLastError(error);
  return reportApiException(apiName, error);
}

cudaError reportInlineStdException(const char* apiName, const std::exception& error) {
  ApiError converted(cudaErrorUnknown, error.what());
  return reportInlineApiException(apiName, converted);
}

cudaError reportInlineUnknownException(const char* apiName) {
  ApiError converted(cudaErrorUnknown, "Unknown internal exception");
  return reportInlineApiException(apiName, converted);
}

} // namespace quorvane
