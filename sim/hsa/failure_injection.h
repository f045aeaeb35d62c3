// Every entry point asks the test control first whether it must fail.
#pragma once

#include "hsa/status.h"

namespace qvsim::hsa {

/// True when the test control makes this call of `function` fail; `status`
/// then holds the status to return.
bool failureInjected(const char* function, hsa_status_t& status);

}  // namespace qvsim::hsa

/// Returns the injected status from the calling entry point, if any.
#define QVSIM_HSA_INJECTION_POINT(function)                            \
  do {                                                                 \
    hsa_status_t injectedStatus_;                                      \
    if (::qvsim::hsa::failureInjected(function, injectedStatus_)) \
      return injectedStatus_;                                          \
  } while (0)
