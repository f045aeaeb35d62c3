// The twin runner's entries of a kernel (qvcc::Twin of qvcc/twin_invoke.h).
#pragma once

#include <llvm/IR/Function.h>

namespace qvcc {

/// Whether the function is one of a kernel's twin entries: their calls
/// start and their returns end a work-item, and they read the kernel's
/// arguments from the argument segment the host wrote.
inline bool isTwinEntry(const llvm::Function& function) { return function.getName().starts_with("_ZN4qvcc4Twin"); }

}  // namespace qvcc
