// Debugging support of HSAKMT: the per-node trap handler and the debug trap.
#pragma once

#include "hsakmt/types.h"

QV_HSAKMT_EXTERN_C_BEGIN

/// Installs the trap handler code and trap buffer of a GPU node.
HSAKMT_STATUS hsaKmtSetTrapHandler(HSAuint32 nodeId, void* trapHandlerBaseAddress,
                                   HSAuint64 trapHandlerSizeInBytes, void* trapBufferBaseAddress,
                                   HSAuint64 trapBufferSizeInBytes);

/// Enables the debug trap for this process. On success *runtimeInfo points to
/// a buffer of *dataSize bytes allocated with malloc; the caller frees it.
HSAKMT_STATUS hsaKmtDbgEnable(void** runtimeInfo, HSAuint32* dataSize);
HSAKMT_STATUS hsaKmtDbgDisable(void);

QV_HSAKMT_EXTERN_C_END
