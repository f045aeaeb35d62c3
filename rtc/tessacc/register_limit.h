// -maxrregcount: the registers a work-item may use. On AMDGPU these are the
// vector registers (one 32-bit value per lane, as a thread's registers are
// on NVIDIA's GPUs); the code generator takes the limit per function.
#pragma once

namespace llvm {
class Module;
}

namespace tessacc {

/// Limits every function defined in `module` to `count` vector registers.
/// The code generator ignores a limit below what the function's occupancy
/// bounds need, as NVIDIA's raises one below its ABI's least.
void limitRegisters(llvm::Module& module, unsigned count);

} // namespace tessacc
