// The domain an NVTX call's handle names, checked as the runtime checks its
// own handles.
//
// A null handle names the default domain. Any other must name a live domain
// in the handle arena; a destroyed domain, a handle of another kind, a
// pointer into anything else or garbage names none, and the call does
// nothing and returns its refusal value. A call pins the domain it uses
// (call_pins.h) and checks it again once pinned; a destroy retires the
// handle first (only one of several destroys of a domain goes on), waits
// until no call pins the domain, then frees it. So a domain is never freed
// twice nor under a call that uses it.
#pragma once

#include <exception>

#include "foundation/call_pins.h"
#include "foundation/handle_store.h"
#include "nvtx_domain.h"

namespace quorvane {

/// `use(domain)` on the domain `handle` names; `refused` when it names
/// none, or when the call cannot be carried out (no memory for a string).
template <typename Result, typename Use>
Result withNvtxDomain(const void* handle, Result refused, Use use) noexcept {
  try {
    if (!handle) return use(defaultNvtxDomain());
    CallPinScope pins;
    NvtxDomain* domain = liveHandleObject<NvtxDomain>(handle);
    if (!domain) return refused;
    pinForCall(domain);
    // A destroy that retired the handle before the pin was seen waits for
    // nothing: the domain is used only if it is still live now.
    if (!isLiveHandle(domain, HandleKind::nvtxDomain)) return refused;
    return use(*domain);
  } catch (const std::exception&) {
    return refused;
  }
}

/// Frees the domain `handle` names once no call uses it; nothing for null,
/// a domain already destroyed or anything that names no domain.
QUORVANE_EXPORT void destroyNvtxDomain(const void* handle) noexcept;

} // namespace quorvane
