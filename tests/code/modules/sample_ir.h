// A small kernel in LLVM text IR, with its kernel information object as the
// runtime's loader expects it, and a device global.
#pragma once

namespace quorvane::test {

inline constexpr const char* sampleKernelIr = R"(; the runtime's view of a kernel: code, descriptor and ".ki"
source_filename = "sample"
target triple = "amdgcn-amd-amdhsa"

@counter = addrspace(1) global i32 5, align 4
@"scale.ki" = addrspace(1) constant <{ i64, i32, i32, i32, i32, i32 }> <{ i64 1024, i32 2, i32 0, i32 8, i32 8, i32 4 }>, align 1

define amdgpu_kernel void @scale(ptr addrspace(1) %out, float %factor) {
  %value = load float, ptr addrspace(1) %out, align 4
  %scaled = fmul float %value, %factor
  store float %scaled, ptr addrspace(1) %out, align 4
  ret void
}
)";

} // namespace quorvane::test
