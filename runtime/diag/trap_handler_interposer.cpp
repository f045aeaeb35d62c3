// hsaKmtSetTrapHandler as the HSA runtime calls it: the dynamic loader binds
// ours in front of HSAKMT's, so the runtime's handler is recorded before it
// is passed on and ours can later be placed in front of it.
#include <quorvane/export.h>
#include <quorvane/library_context.h>

#include "diag/trap_handler_table.h"

extern "C" QUORVANE_EXPORT HSAKMT_STATUS hsaKmtSetTrapHandler(HSAuint32 nodeId, void* trapHandlerBaseAddress,
                                                              HSAuint64 trapHandlerSizeInBytes,
                                                              void* trapBufferBaseAddress,
                                                              HSAuint64 trapBufferSizeInBytes) {
  return quorvane::LibraryContext::get(false)->trapHandlers->record(
      nodeId, trapHandlerBaseAddress, trapHandlerSizeInBytes, trapBufferBaseAddress, trapBufferSizeInBytes);
}
