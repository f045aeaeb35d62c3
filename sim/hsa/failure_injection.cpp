/*
 * Asks the test control whether this call must fail; a nonzero answer is the status to return.
 */
#include "failure_injection.h"

#include "qvsim/control.h"

namespace qvsim::hsa {

bool failureInjected(const char* function, hsa_status_t& status) {
  int injected = 0;
  if (qvsimCheckFailure(function, &injected) == 0) return false;
  status = static_cast<hsa_status_t>(injected);
  return true;
}

}  // namespace qvsim::hsa
