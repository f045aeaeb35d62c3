// The twins' floating-point products and sums as the GPU rounds them.
#pragma once

namespace llvm {
class Module;
}

namespace qvcc {

/// Fuses each product that a sum or difference takes, where both may be
/// contracted (CUDA's default, and the front end's), into one fused
/// multiply-add, as the AMDGPU back end does: it fuses every such pair in a
/// block, the product with fewer uses first, else the left one, whatever
/// else uses the product. The host's back end would fuse none without FMA
/// instructions and fewer with them, so twins would round twice where the
/// device rounds once.
void fuseMultiplyAdds(llvm::Module& module);

}  // namespace qvcc
