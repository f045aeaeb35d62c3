// Device variables of internal linkage (static, or in an unnamed namespace)
// kept in the code object and reachable by name, as the host expects of
// every device variable: it looks them up in the loaded module and writes
// them before launching. Left internal, the optimizer would fold a
// kernel's reads of a variable no device code writes into its initial
// value and drop the variable.
#pragma once

namespace llvm {
class Module;
}

namespace tessacc {

/// Gives every such variable external linkage, as the front end gives
/// non-static ones (protected, initialized from outside, kept): a static
/// variable of the global namespace under its plain name, unless another
/// global has it; the others under their mangled names.
void keepStaticDeviceVariables(llvm::Module& module);

} // namespace tessacc
