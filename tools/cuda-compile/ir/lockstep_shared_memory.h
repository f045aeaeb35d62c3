// Twins' warps in step where they trade values through shared memory.
#pragma once

namespace llvm {
class Module;
}

namespace qvcc {

/// Places a step (qvccTwinStep, which the group's items take together once
/// none can go on without the others) between an item's shared memory
/// loads and its next shared store, and between its stores and its next
/// load, so that the lanes of a warp, which a GPU runs in lockstep, all
/// load before any of them stores and all store before any loads on:
/// warp-synchronous code (a butterfly in place between tile syncs, a
/// volatile reduction within a warp) then reads what it reads on the GPU.
/// Accesses through pointers that may address shared memory count as
/// shared ones (shared_pointers.h: a device function's parameter handed
/// the shared array, say), and so do volatile accesses. What may be pending
/// is followed along every path; meeting points are steps already, and
/// calls of device functions that touch shared memory start and end with
/// nothing pending. Lanes that part ways at a branch are not brought back
/// together.
void interleaveSharedMemoryAccesses(llvm::Module& module);

}  // namespace qvcc
