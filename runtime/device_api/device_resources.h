// Device resources: the records a green context is made from, as the
// runtime reads and writes them (44 bytes, the SM count at byte 16), and the
// descriptor that carries them into a green context.
#pragma once

#include <cstdint>

#include <cuda.h>
#include <quorvane/export.h>

#include <llvm/ADT/SmallVector.h>

#include "context/cuda_context.h"
#include "foundation/handle_store.h"

/// The object behind a resource descriptor handle; one green-context
/// creation consumes and frees it.
struct CUdevResourceDesc_st : quorvane::HandleObject<quorvane::HandleKind::resourceDescriptor> {
  llvm::SmallVector<quorvane::DeviceResourceEntry, 1> records;
};

namespace veldo::cuda {

static_assert(sizeof(quorvane::DeviceResourceEntry) == QUORVANE_DEV_RESOURCE_RECORD_SIZE);

/// The SM record of a device: its compute-unit count.
QUORVANE_EXPORT void getDevResource(void* resource, int dev, int type);
/// The resource of a context: a green context reports the SM record it was
/// made with, any other context its device's.
QUORVANE_EXPORT void getContextResource(quorvane::CUDAContext& context, void* resource, int type);
QUORVANE_EXPORT void streamGetDevResource(CUstream stream, void* resource, int type);

/// Splits an SM resource into groups of `minCount` SMs; see the entry point.
QUORVANE_EXPORT void splitSmResourceByCount(void* result, unsigned* groupCount, const void* input,
                                            void* remaining, unsigned useFlags, unsigned minCount);

} // namespace veldo::cuda
