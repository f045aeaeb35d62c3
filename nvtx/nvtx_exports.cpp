// The exported NVTX functions. Those that return values work on the
// domain's counters and string lists; the others accept their arguments and
// do nothing, since the library records nothing. A handle that names no
// domain (nvtx_domain_handle.h) makes a call do nothing and return NVTX's
// failure value: a null string handle, a negative depth, range id 0.
#include <nvtx3/nvToolsExt.h>
#include <nvtx3/nvToolsExtCuda.h>
#include <nvtx3/nvToolsExtCudaRt.h>

#include <exception>

#include <quorvane/export.h>

#include "nvtx_domain.h"
#include "nvtx_domain_handle.h"

namespace {

using quorvane::NvtxDomain;
using quorvane::withNvtxDomain;

/// A copy of a string argument; a null string counts as empty, so that a
/// bad argument cannot crash the application through its annotations.
template <typename Char>
std::basic_string<Char> copyOf(const Char* text) {
  return text ? std::basic_string<Char>(text) : std::basic_string<Char>();
}

/// String handles are indices in the pointer-typed handle.
nvtxStringHandle_t stringHandle(std::size_t index) {
  return reinterpret_cast<nvtxStringHandle_t>(index);
}

/// A new domain named `name`; null when there is no room for it.
template <typename Char>
nvtxDomainHandle_t createDomain(const Char* name) noexcept {
  try {
    return reinterpret_cast<nvtxDomainHandle_t>(new NvtxDomain(copyOf(name)));
  } catch (const std::exception&) {
    return nullptr;
  }
}

template <typename Char>
nvtxStringHandle_t registerString(nvtxDomainHandle_t domain, const Char* string) noexcept {
  return withNvtxDomain(domain, nvtxStringHandle_t{},
                        [string](NvtxDomain& kept) { return stringHandle(kept.registerString(copyOf(string))); });
}

/// What push and pop return for a handle that names no domain.
constexpr int refusedDepth = -1;

} // namespace

#define QUORVANE_NVTX_EXPORT extern "C" QUORVANE_EXPORT

/// Present for tools that look it up; the library never reads or writes it.
extern "C" {
QUORVANE_EXPORT void* __veldo_nvtx3_dispatch_table[42] = {};
}

QUORVANE_NVTX_EXPORT nvtxDomainHandle_t __VELDO_nvtxDomainCreateA(const char* name) { return createDomain(name); }

QUORVANE_NVTX_EXPORT nvtxDomainHandle_t __VELDO_nvtxDomainCreateW(const wchar_t* name) { return createDomain(name); }

QUORVANE_NVTX_EXPORT void __VELDO_nvtxDomainDestroy(nvtxDomainHandle_t domain) {
  quorvane::destroyNvtxDomain(domain);
}

QUORVANE_NVTX_EXPORT nvtxStringHandle_t __VELDO_nvtxDomainRegisterStringA(nvtxDomainHandle_t domain,
                                                                         const char* string) {
  return registerString(domain, string);
}

QUORVANE_NVTX_EXPORT nvtxStringHandle_t __VELDO_nvtxDomainRegisterStringW(nvtxDomainHandle_t domain,
                                                                         const wchar_t* string) {
  return registerString(domain, string);
}

QUORVANE_NVTX_EXPORT int __VELDO_nvtxDomainRangePushEx(nvtxDomainHandle_t domain, const nvtxEventAttributes_t*) {
  return withNvtxDomain(domain, refusedDepth, [](NvtxDomain& kept) { return kept.push(); });
}

QUORVANE_NVTX_EXPORT int __VELDO_nvtxDomainRangePop(nvtxDomainHandle_t domain) {
  return withNvtxDomain(domain, refusedDepth, [](NvtxDomain& kept) { return kept.pop(); });
}

QUORVANE_NVTX_EXPORT nvtxRangeId_t __VELDO_nvtxDomainRangeStartEx(nvtxDomainHandle_t domain,
                                                                 const nvtxEventAttributes_t*) {
  return withNvtxDomain(domain, nvtxRangeId_t{0}, [](NvtxDomain& kept) { return kept.startRange(); });
}

QUORVANE_NVTX_EXPORT int __VELDO_nvtxRangePushA(const char*) { return quorvane::defaultNvtxDomain().push(); }
QUORVANE_NVTX_EXPORT int __VELDO_nvtxRangePushW(const wchar_t*) { return quorvane::defaultNvtxDomain().push(); }
QUORVANE_NVTX_EXPORT int __VELDO_nvtxRangePushEx(const nvtxEventAttributes_t*) {
  return quorvane::defaultNvtxDomain().push();
}
QUORVANE_NVTX_EXPORT int __VELDO_nvtxRangePop(void) { return quorvane::defaultNvtxDomain().pop(); }

QUORVANE_NVTX_EXPORT nvtxRangeId_t __VELDO_nvtxRangeStartA(const char*) {
  return quorvane::defaultNvtxDomain().startRange();
}
QUORVANE_NVTX_EXPORT nvtxRangeId_t __VELDO_nvtxRangeStartW(const wchar_t*) {
  return quorvane::defaultNvtxDomain().startRange();
}
QUORVANE_NVTX_EXPORT nvtxRangeId_t __VELDO_nvtxRangeStartEx(const nvtxEventAttributes_t*) {
  return quorvane::defaultNvtxDomain().startRange();
}

// Marks, range ends (their ids are not checked) and names: nothing to keep.
QUORVANE_NVTX_EXPORT void __VELDO_nvtxDomainMarkEx(nvtxDomainHandle_t, const nvtxEventAttributes_t*) {}
QUORVANE_NVTX_EXPORT void __VELDO_nvtxDomainRangeEnd(nvtxDomainHandle_t, nvtxRangeId_t) {}
QUORVANE_NVTX_EXPORT void __VELDO_nvtxMarkA(const char*) {}
QUORVANE_NVTX_EXPORT void __VELDO_nvtxMarkW(const wchar_t*) {}
QUORVANE_NVTX_EXPORT void __VELDO_nvtxMarkEx(const nvtxEventAttributes_t*) {}
QUORVANE_NVTX_EXPORT void __VELDO_nvtxRangeEnd(nvtxRangeId_t) {}
QUORVANE_NVTX_EXPORT void __VELDO_nvtxDomainNameCategoryA(nvtxDomainHandle_t, uint32_t, const char*) {}
QUORVANE_NVTX_EXPORT void __VELDO_nvtxDomainNameCategoryW(nvtxDomainHandle_t, uint32_t, const wchar_t*) {}
QUORVANE_NVTX_EXPORT void __VELDO_nvtxNameCategoryA(uint32_t, const char*) {}
QUORVANE_NVTX_EXPORT void __VELDO_nvtxNameCategoryW(uint32_t, const wchar_t*) {}
QUORVANE_NVTX_EXPORT void __VELDO_nvtxNameCuContextA(CUcontext, const char*) {}
QUORVANE_NVTX_EXPORT void __VELDO_nvtxNameCuContextW(CUcontext, const wchar_t*) {}
QUORVANE_NVTX_EXPORT void __VELDO_nvtxNameCuDeviceA(CUdevice, const char*) {}
QUORVANE_NVTX_EXPORT void __VELDO_nvtxNameCuDeviceW(CUdevice, const wchar_t*) {}
QUORVANE_NVTX_EXPORT void __VELDO_nvtxNameCuEventA(CUevent, const char*) {}
QUORVANE_NVTX_EXPORT void __VELDO_nvtxNameCuEventW(CUevent, const wchar_t*) {}
QUORVANE_NVTX_EXPORT void __VELDO_nvtxNameCuStreamA(CUstream, const char*) {}
QUORVANE_NVTX_EXPORT void __VELDO_nvtxNameCuStreamW(CUstream, const wchar_t*) {}
QUORVANE_NVTX_EXPORT void __VELDO_nvtxNameCudaDeviceA(int, const char*) {}
QUORVANE_NVTX_EXPORT void __VELDO_nvtxNameCudaDeviceW(int, const wchar_t*) {}
QUORVANE_NVTX_EXPORT void __VELDO_nvtxNameCudaEventA(cudaEvent_t, const char*) {}
QUORVANE_NVTX_EXPORT void __VELDO_nvtxNameCudaEventW(cudaEvent_t, const wchar_t*) {}
QUORVANE_NVTX_EXPORT void __VELDO_nvtxNameCudaStreamA(cudaStream_t, const char*) {}
QUORVANE_NVTX_EXPORT void __VELDO_nvtxNameCudaStreamW(cudaStream_t, const wchar_t*) {}
QUORVANE_NVTX_EXPORT void __VELDO_nvtxNameOsThreadA(uint32_t, const char*) {}
QUORVANE_NVTX_EXPORT void __VELDO_nvtxNameOsThreadW(uint32_t, const wchar_t*) {}
