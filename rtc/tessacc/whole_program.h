// Device code compiled as a whole program: every kernel that can call a
// device function lies in the one module, and nothing outside it calls one.
// tessacc compiles so unless asked for relocatable code, and the test
// compiler (tools/cuda-compile) links its programs' device code so,
// compiling this file too.
#pragma once

namespace llvm {
class Module;
}

namespace tessacc {

/// Gives the module's device functions and shared variables internal
/// linkage; kernels and device variables, which the runtime finds by name,
/// keep theirs. The back end lowers the shared memory a device function uses
/// only where it sees every kernel that can call the function: an exported
/// copy of a function the kernels inlined would keep its shared-memory
/// accesses (a tile barrier larger than a wave, say) as traps, and the code
/// generator would warn of them.
void internalizeDeviceFunctions(llvm::Module& module);

} // namespace tessacc
