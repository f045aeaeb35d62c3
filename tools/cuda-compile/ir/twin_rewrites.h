// Rewrites of the twins' IR: the kernels compiled for the host, which the
// twin runner calls once per work-item.
#pragma once

#include <string>
#include <vector>

namespace llvm {
class Module;
}

namespace qvcc {

/// Gives each shared variable (annotated "qvcc.shared" by the device
/// header) one copy per thread. A work-group runs on one thread at a time
/// and a thread runs one work-group at a time, so this is one copy per
/// work-group.
void makeSharedVariablesThreadLocal(llvm::Module& module);

/// Makes the runner's per-thread state that twins read in place (the
/// running item's record) thread-local, as the runner defines it.
void useRunnerThreadState(llvm::Module& module);

/// Makes the unit's id a twin symbol of its own: the host object defines
/// the front end's name.
void renameUnitIds(llvm::Module& module);

/// Run after the units are linked, when the only external zero-length
/// arrays left are `extern __shared__` ones: each becomes the group's
/// dynamic shared memory, the runner's thread-local buffer.
void useDynamicSharedMemory(llvm::Module& module);

/// Points every use of the device variable `names[i]` at slot i of the
/// thread-local table `__qvcc_twin_variables`, which the twin runner points
/// at the dispatched code object's variable table (placed and relocated by
/// the runtime's linker like any code object data). A twin is host code:
/// left alone, its __device__, __constant__ and __managed__ variables would
/// be host globals of its own, apart from the memory the runtime allocated
/// and initialized for the device. Constant expressions over the variables
/// are expanded into instructions first, so no use keeps the twin's own
/// copy; initializers of other globals keep it, since those globals are the
/// twin's dead copies of device variables themselves.
void redirectDeviceVariables(llvm::Module& module, const std::vector<std::string>& names);

/// Sets the "meets" flag of every twin kernel whose work-items can reach a
/// meeting point (a barrier, a warp primitive, a yield or the grid barrier,
/// where items wait for each other): those need a fiber each; the others
/// run in a plain loop. Kernels that can reach the grid barrier also get
/// the "meets grid" flag: their groups wait for each other.
void markMeetingKernels(llvm::Module& module);

/// Keeps only the units' twin tables visible outside the twin object: the
/// twin's copies of host-and-device functions and variables would clash
/// with the host's.
void internalizeAllButTwinTables(llvm::Module& module);

}  // namespace qvcc
