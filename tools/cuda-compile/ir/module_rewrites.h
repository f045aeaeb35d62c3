// Rewrites of the front end's IR that the device and twin passes share.
#pragma once

#include <stdexcept>
#include <string>

namespace llvm {
class Module;
}

namespace qvcc {

/// A construct the test compiler refuses, with the message for the user.
class Refusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Points uses of unnamed-namespace variables at their definitions: the
/// front end renames such a variable's definition with the unit's
/// ".static." suffix but leaves uses emitted before it on an external
/// declaration of the plain name, which nothing defines.
void resolveUnitVariables(llvm::Module& module);

/// Drops COMDAT groups: the runtime's loader takes no SHT_GROUP sections,
/// and the linked program holds one copy of each template instance anyway.
void dropComdats(llvm::Module& module);

/// The plain C++ name of a mangled one, for messages.
std::string demangled(const std::string& name);

}  // namespace qvcc

namespace qvcc {

/// Drops declarations of variables nothing uses (unoptimized code keeps
/// them, and the runtime's linker would look for their symbols) and gives
/// CUDA's built-in variable objects (threadIdx and the others, whose members
/// are read through static getters and which hold no state) a definition
/// where unoptimized code still takes their address.
void settleUndefinedVariables(llvm::Module& module);

}  // namespace qvcc
