// Failures of HSA runtime and HSAKMT calls as runtime exceptions.
//
// Every call site of the platform checks its status through these, choosing
// the result code and the message of its own failure; the status text is
// appended after a line end.
#pragma once

#include <driver_types.h>
#include <quorvane/export.h>

#include "hsa/status.h"
#include "hsakmt/types.h"

namespace quorvane {

/// The text of an HSAKMT status; a status without a text of its own gives
/// "Unknown HSAKMT status".
QUORVANE_EXPORT const char* hsaKmtStatusString(int status);

/// The HSA runtime's text for a status, or "Unknown HSA status".
QUORVANE_EXPORT const char* hsaStatusText(hsa_status_t status);

/// Throws (code, "<message>\nHSA Status: <status text>").
[[noreturn]] QUORVANE_EXPORT void throwHsaError(hsa_status_t status, cudaError code, const char* message);
/// Throws (code, "<message>\nHSAKMT Status: <status text>").
[[noreturn]] QUORVANE_EXPORT void throwHsaKmtError(HSAKMT_STATUS status, cudaError code, const char* message);

/// Success returns; any other status throws as throwHsaError.
inline void checkHsa(hsa_status_t status, cudaError code, const char* message) {
  if (status != HSA_STATUS_SUCCESS) [[unlikely]]
    throwHsaError(status, code, message);
}

/// Success returns; any other status throws as throwHsaKmtError.
inline void checkHsaKmt(HSAKMT_STATUS status, cudaError code, const char* message) {
  if (status != HSAKMT_STATUS_SUCCESS) [[unlikely]]
    throwHsaKmtError(status, code, message);
}

} // namespace quorvane
