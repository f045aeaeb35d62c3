// Which API the entry point running on the calling thread belongs to.
//
// Both APIs' entry points run the same bodies, yet the runtime API's use of
// a primary context holds it where the driver API's counts nothing
// (context/primary_context.h). The runtime API's frames mark the thread for
// the length of their call, so the shared code can tell the two apart with
// one thread-local read.
#pragma once

#include <cstdint>

#include <quorvane/export.h>

namespace quorvane {

/// 1 while a runtime-API entry point, or a registration function that
/// compiled code calls, runs on the calling thread (the calls it makes
/// included); 0 otherwise.
QUORVANE_EXPORT extern constinit thread_local std::uint8_t runtimeApiCallRunning
    __attribute__((tls_model("initial-exec")));

/// Whether an entry point's name is one of the runtime API's ("cuda...").
/// Frames pass literal names, so the answer is known where they expand.
constexpr bool isRuntimeApiName(const char* apiName) {
  return apiName[0] == 'c' && apiName[1] == 'u' && apiName[2] == 'd';
}

/// Marks the thread as running a runtime-API call while it lives; for a
/// driver-API call it does nothing. A nested call leaves the mark of the
/// call around it as it found it.
class RuntimeApiScope {
public:
  explicit RuntimeApiScope(bool runtimeApi) noexcept : runtimeApi(runtimeApi) {
    if (runtimeApi) {
      saved = runtimeApiCallRunning;
      runtimeApiCallRunning = 1;
    }
  }
  ~RuntimeApiScope() {
    if (runtimeApi) runtimeApiCallRunning = saved;
  }
  RuntimeApiScope(const RuntimeApiScope&) = delete;
  RuntimeApiScope& operator=(const RuntimeApiScope&) = delete;

private:
  bool runtimeApi;
  std::uint8_t saved = 0;
};

} // namespace quorvane
