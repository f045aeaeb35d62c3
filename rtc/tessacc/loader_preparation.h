// What the runtime's loader and launches need of the device module.
//
// The kernel information objects the launches read: for each
// kernel "<name>" of the device code, a constant "<name>.ki" in the section
// .AMDGPU.kinfo holding {u64 largest block, u32 count, count x {u32 offset,
// u32 size}}, unaligned. The test compiler writes the same objects from
// the kernels' C++ parameter types; here they come from the IR signature,
// laid out as the AMDGPU back end lays out the kernel argument segment.
#pragma once

namespace llvm {
class Module;
}

namespace tessacc {

/// Adds the object of every kernel defined in `module` that has none.
void addKernelInformation(llvm::Module& module);

/// Drops COMDAT groups (template instances have them): the loader takes no
/// SHT_GROUP sections, and a run-time compiled program is one module that
/// holds one copy of each instance anyway.
void dropComdats(llvm::Module& module);

} // namespace tessacc
