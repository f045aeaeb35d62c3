// The logs entry points of both APIs over the library context's error log.
//
// None of them starts the initialization: reading the log must never trigger
// device discovery. Like every framed entry point they still return a stored
// initialization failure.
#include <fstream>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "foundation/api_call.h"

namespace veldo::cuda {
namespace {

quorvane::ErrorLog& errorLog() { return quorvane::libraryContext()->errorLog; }

std::uint32_t iteratorValue(const unsigned int* iterator) {
  return iterator ? *iterator : quorvane::ErrorLog::fromOldest;
}

} // namespace

void logsCurrent(unsigned int* iteratorOut) {
  quorvane::checkNotNull(iteratorOut, "iterator_out");
  *iteratorOut = errorLog().current();
}

void logsDumpToFile(unsigned int* iterator, const char* path) {
  quorvane::checkNotNull(path, "pathToFile");
  // A dump that did not reach the file is a failure, and leaves the iterator
  // where it was, so that the caller can try again elsewhere. The next
  // iterator is taken under the same lock as the dump, so a message logged
  // meanwhile is in the next dump.
  std::ofstream file(path, std::ios::out | std::ios::trunc);
  if (!file.is_open())
    throw quorvane::ApiError(cudaErrorInvalidValue, "Could not open %s to dump the log", path);
  std::uint32_t next = errorLog().dumpToStream(iteratorValue(iterator), file);
  file.close();
  if (file.fail())
    throw quorvane::ApiError(cudaErrorOperatingSystem, "Could not write the log to %s", path);
  if (iterator) *iterator = next;
}

void logsDumpToMemory(unsigned int* iterator, char* buffer, std::size_t* size) {
  quorvane::checkNotNull(buffer, "buffer");
  quorvane::checkNotNull(size, "size");
  std::uint32_t next = errorLog().dumpToMemory(iteratorValue(iterator), buffer, size);
  if (iterator) *iterator = next;
}

void* logsRegisterCallback(quorvane::ErrorLog::CallbackFunction function, void* user) {
  // The log would call it for the next message.
  quorvane::checkNotNull(reinterpret_cast<const void*>(function), "callbackFunc");
  return errorLog().addCallback(function, user);
}

void logsUnregisterCallback(const void* handle) { errorLog().removeCallback(handle); }

} // namespace veldo::cuda

namespace {

// Both APIs' callback types take (void*, a 32-bit level enumeration, char*,
// size_t): the same calling convention as the log's own callback type.
template <typename Callback> quorvane::ErrorLog::CallbackFunction asLogCallback(Callback callback) {
  return reinterpret_cast<quorvane::ErrorLog::CallbackFunction>(callback);
}

} // namespace

extern "C" {

QUORVANE_EXPORT CUresult cuLogsCurrent(CUlogIterator* iterator_out, unsigned int) {
  return static_cast<CUresult>(quorvane::runApiCallInline(
      "cuLogsCurrent", [&] { veldo::cuda::logsCurrent(iterator_out); }));
}

QUORVANE_EXPORT cudaError_t cudaLogsCurrent(cudaLogIterator* iterator_out, unsigned int) {
  return quorvane::runApiCallInline("cudaLogsCurrent",
                                    [&] { veldo::cuda::logsCurrent(iterator_out); });
}

QUORVANE_EXPORT CUresult cuLogsDumpToFile(CUlogIterator* iterator, const char* pathToFile,
                                          unsigned int) {
  return static_cast<CUresult>(quorvane::runApiCallInline(
      "cuLogsDumpToFile", [&] { veldo::cuda::logsDumpToFile(iterator, pathToFile); }));
}

QUORVANE_EXPORT cudaError_t cudaLogsDumpToFile(cudaLogIterator* iterator, const char* pathToFile,
                                               unsigned int) {
  return quorvane::runApiCallInline(
      "cudaLogsDumpToFile", [&] { veldo::cuda::logsDumpToFile(iterator, pathToFile); });
}

QUORVANE_EXPORT CUresult cuLogsDumpToMemory(CUlogIterator* iterator, char* buffer, size_t* size,
                                            unsigned int) {
  return static_cast<CUresult>(quorvane::runApiCallInline(
      "cuLogsDumpToMemory", [&] { veldo::cuda::logsDumpToMemory(iterator, buffer, size); }));
}

QUORVANE_EXPORT cudaError_t cudaLogsDumpToMemory(cudaLogIterator* iterator, char* buffer,
                                                 size_t* size, unsigned int) {
  return quorvane::runApiCallInline(
      "cudaLogsDumpToMemory", [&] { veldo::cuda::logsDumpToMemory(iterator, buffer, size); });
}

QUORVANE_EXPORT CUresult cuLogsRegisterCallback(CUlogsCallback callbackFunc, void* userData,
                                                CUlogsCallbackHandle* callback_out) {
  return static_cast<CUresult>(quorvane::runApiCallInline("cuLogsRegisterCallback", [&] {
    void* handle = veldo::cuda::logsRegisterCallback(asLogCallback(callbackFunc), userData);
    if (callback_out) *callback_out = static_cast<CUlogsCallbackHandle>(handle);
  }));
}

QUORVANE_EXPORT cudaError_t cudaLogsRegisterCallback(cudaLogsCallback_t callbackFunc,
                                                     void* userData,
                                                     cudaLogsCallbackHandle* callback_out) {
  return quorvane::runApiCallInline("cudaLogsRegisterCallback", [&] {
    void* handle = veldo::cuda::logsRegisterCallback(asLogCallback(callbackFunc), userData);
    if (callback_out) *callback_out = static_cast<cudaLogsCallbackHandle>(handle);
  });
}

QUORVANE_EXPORT CUresult cuLogsUnregisterCallback(CUlogsCallbackHandle callback) {
  return static_cast<CUresult>(quorvane::runApiCallInline(
      "cuLogsUnregisterCallback", [&] { veldo::cuda::logsUnregisterCallback(callback); }));
}

QUORVANE_EXPORT cudaError_t cudaLogsUnregisterCallback(cudaLogsCallbackHandle callback) {
  return quorvane::runApiCallInline("cudaLogsUnregisterCallback",
                                    [&] { veldo::cuda::logsUnregisterCallback(callback); });
}

} // extern "C"
