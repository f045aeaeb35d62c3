// Ending a kernel early: __trap() and a failed device assert. Both mark the
// launching context's trap flags, which the runtime turns into the launch
// failure or assertion error of its next check, and end the wave as a GPU
// trap: s_trap on AMDGPU, the simulated GPU's trap for a twin, whose trap
// handler stores the wave for the runtime's crash report. A failed assert
// first prints its message as CUDA does.
#pragma once

#include "qvcc/device_printf.h"

namespace qvcc {

/// s_trap's id for a trap the program raised (LLVM's trap intrinsic).
inline constexpr uint32_t programTrapId = 2;

#ifdef QVCC_DEVICE
[[noreturn]] __device__ inline void trapWave() { __builtin_trap(); }
#else
extern "C" [[noreturn]] __device__ void qvccTwinTrap(uint32_t trapId);
[[noreturn]] __device__ inline void trapWave() { qvccTwinTrap(programTrapId); }
#endif

}  // namespace qvcc

[[noreturn]] __device__ inline void __trap() {
  ::qvcc::raiseTrapFlags(::qvcc::trapFlagTrap);
  ::qvcc::trapWave();
}

/// What <assert.h>'s assert calls in device code.
extern "C" [[noreturn]] __device__ inline void __assert_fail(const char* assertion, const char* file, unsigned line,
                                                              const char* function) noexcept {
  printf("%s:%u: %s: block: [%u,%u,%u], thread: [%u,%u,%u] Assertion `%s` failed.\n", file, line, function,
         blockIdx.x, blockIdx.y, blockIdx.z, threadIdx.x, threadIdx.y, threadIdx.z, assertion);
  ::qvcc::raiseTrapFlags(::qvcc::trapFlagAssertion);
  ::qvcc::trapWave();
}
