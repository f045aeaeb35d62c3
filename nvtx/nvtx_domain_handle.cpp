/*
 * Retires a domain's handle, waits for calls that pin it, then frees it.
 */
#include "nvtx_domain_handle.h"

namespace quorvane {

void destroyNvtxDomain(const void* handle) noexcept {
  // Retiring fails for a handle another destroy retired first or that names no domain.
  if (!handle || !retireHandle(handle, HandleKind::nvtxDomain)) return;
  waitForCallPins(handle);
  delete static_cast<NvtxDomain*>(const_cast<void*>(handle));
}

} // namespace quorvane
