/*
 * Turns HSA and HSAKMT status values into text and throws ApiError with the caller's code and
 * message, the status text appended. HSAKMT texts come from a local table searched linearly, and
 * HSA texts from the HSA runtime's hsa_status_string.
 */
#include "foundation/platform_status.h"

#include <iterator>

#include "foundation/api_error.h"

namespace quorvane {
namespace {

// Pairs one HSAKMT status value with its text; the table lists only values that have a text of
// their own.
struct HsaKmtStatusText {
  int status;
  const char* text;
};

/// The texts of the published HSAKMT status values.
constexpr HsaKmtStatusText hsaKmtStatusTexts[] = {
    {1, "General error"},
    {2, "User mode component is not compatible with kernel HSA driver"},
    {3, "Invalid parameter"},
    {4, "Invalid handle"},
    {5, "Invalid node or unit"},
    {6, "No memory available"},
    {7, "Buffer too small"},
    {10, "Not implemented"},
    {11, "KFD function not supported"},
    {12, "KFD function not available"},
    {13, "Out of resources"},
    {20, "KFD driver path not opened"},
    {21, "User-kernel mode communication failure"},
    {22, "KFD driver path already opened"},
    {23, "ATS/PRI 1.1 not available (IOMMU driver not installed or not-available)"},
    {30, "Wait operation failed"},
    {31, "Wait operation timed out"},
    {35, "Memory buffer already registered"},
    {36, "Memory buffer not registered"},
    {37, "Memory parameter not aligned"},
};

} // namespace

// A linear scan of the table; any value it lacks, 0 included, gets the fallback text.
const char* hsaKmtStatusString(int status) {
  for (const HsaKmtStatusText& entry : hsaKmtStatusTexts)
    if (entry.status == status) return entry.text;
  return "Unknown HSAKMT status";
}

const char* hsaStatusText(hsa_status_t status) {
  const char* text = nullptr;
  // A failed lookup and a null text both fall back, so the caller always gets a printable string.
  if (hsa_status_string(status, &text) != HSA_STATUS_SUCCESS || !text) return "Unknown HSA status";
  return text;
}

void throwHsaError(hsa_status_t status, cudaError code, const char* message) {
  throw ApiError(code, "%s\nHSA Status: %s", message, hsaStatusText(status));
}

// The status is converted to int for the table lookup.
void throwHsaKmtError(HSAKMT_STATUS status, cudaError code, const char* message) {
  throw ApiError(code, "%s\nHSAKMT Status: %s", message, hsaKmtStatusString(status));
}

} // namespace quorvane
