// Internal failures carry the status that the entry point returns.
#pragma once

#include <stdexcept>

#include "hsa/status.h"

namespace qvsim::hsa {

class HsaError : public std::runtime_error {
 public:
  HsaError(hsa_status_t status, const char* what) : std::runtime_error(what), status_(status) {}
  hsa_status_t status() const { return status_; }

 private:
  hsa_status_t status_;
};

/// Runs an entry point's body and turns its exceptions into status codes, so
/// that nothing unwinds into the caller's C frames.
template <typename Body>
hsa_status_t guardedCall(Body&& body) {
  try {
    return body();
  } catch (const HsaError& error) {
    return error.status();
  } catch (const std::bad_alloc&) {
    return HSA_STATUS_ERROR_OUT_OF_RESOURCES;
  } catch (...) {
    return HSA_STATUS_ERROR;
  }
}

}  // namespace qvsim::hsa
