// The optimization pipeline of a tessacc compilation. clang only generates
// the module (its own passes are off), so that tessacc can prepare it
// before anything is folded (static_variables.h); tessacc then runs the
// pipeline clang would have run.
#pragma once

namespace llvm {
class Module;
}

namespace tessacc {

struct Compilation;

/// Runs the pipeline of the compilation's optimization level on `module`,
/// for a later link-time optimization when it asks for one, with the
/// target's cost model. Prints the inlining remarks when asked. Throws
/// std::runtime_error when the target is unknown.
void optimize(llvm::Module& module, const Compilation& compilation);

} // namespace tessacc
