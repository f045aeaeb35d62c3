// Rewrites of a unit's device IR (one architecture) before its units are
// linked and compiled into the program's code object.
#pragma once

#include <string>
#include <vector>

namespace llvm {
class Module;
}

namespace qvcc {

/// Names each managed variable's initial value "<name>.mi", the object the
/// runtime copies into the variable's managed memory.
void nameManagedInitialValues(llvm::Module& module);

/// Writes each kernel's launch bounds (the largest block it was compiled
/// for) into the header of its kernel information object "<kernel>.ki".
void writeLaunchBounds(llvm::Module& module);

/// The device variables the code object holds (in global or constant
/// memory), by name: the variables twins must find on the device.
/// Compiler-made data (string literals, unit ids), kernel information and
/// managed variables' initial values are left out.
std::vector<std::string> deviceVariables(const llvm::Module& module);

/// Refuses device variables that hold function addresses: the twins, which
/// run the kernels on the simulated GPU, would find the device's code
/// addresses there. Virtual tables are compiler-made and stay the twins' own.
void refuseFunctionAddressesInVariables(const llvm::Module& module, const std::string& source);

}  // namespace qvcc
