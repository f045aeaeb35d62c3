// The exported NVTX functions. Those that return values work on the
// domain's counters and string lists; the others accept their arguments and
// do nothing, since the library records nothing.
#include <nvtx3/nvToolsExt.h>
#include <nvtx3/nvToolsExtCuda.h>
#include <nvtx3/nvToolsExtCudaRt.h>

#include <quorvane/export.h>

#include "nvtx_domain.h"

namespace {

using quorvane::NvtxDomain;
using quorvane::nvtxDomainOf;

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

nvtxDomainHandle_t domainHandle(NvtxDomain* domain) { return reinterpret_cast<nvtxDomainHandle_t>(domain); }

} // namespace

#define QUORVANE_NVTX_EXPORT extern "C" QUORVANE_EXPORT

/// Present for tools that look it up; the library never reads or writes it.
extern "C" {
QUORVANE_EXPORT void* __veldo_nvtx3_dispatch_table[42] = {};
}

QUORVANE_NVTX_EXPORT nvtxDomainHandle_t __VELDO_nvtxDomainCreateA(const char* name) {
  return domainHandle(new NvtxDomain(copyOf(name)));
}

QUORVANE_NVTX_EXPORT nvtxDomainHandle_t __VELDO_nvtxDomainCreateW(const wchar_t* name) {
  return domainHandle(new NvtxDomain(copyOf(name)));
}

QUORVANE_NVTX_EXPORT void __VELDO_nvtxDomainDestroy(nvtxDomainHandle_t domain) {
  delete reinterpret_cast<NvtxDomain*>(domain);
}

QUORVANE_NVTX_EXPORT nvtxStringHandle_t __VELDO_nvtxDomainRegisterStringA(nvtxDomainHandle_t domain,
                                                                         const char* string) {
  return stringHandle(nvtxDomainOf(domain).registerString(copyOf(string)));
}

QUORVANE_NVTX_EXPORT nvtxStringHandle_t __VELDO_nvtxDomainRegisterStringW(nvtxDomainHandle_t domain,
                                                                         const wchar_t* string) {
  return stringHandle(nvtxDomainOf(domain).registerString(copyOf(string)));
}

QUORVANE_NVTX_EXPORT int __VELDO_nvtxDomainRangePushEx(nvtxDomainHandle_t domain, const nvtxEventAttributes_t*) {
  return nvtxDomainOf(domain).push();
}

QUORVANE_NVTX_EXPORT int __VELDO_nvtxDomainRangePop(nvtxDomainHandle_t domain) { return nvtxDomainOf(domain).pop(); }

QUORVANE_NVTX_EXPORT nvtxRangeId_t __VELDO_nvtxDomainRangeStartEx(nvtxDomainHandle_t domain,
                                                                 const nvtxEventAttributes_t*) {
  return nvtxDomainOf(domain).startRange();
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
