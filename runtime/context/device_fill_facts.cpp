// The device's and the context's answers to what a stream's fill needs.
#include <mutex>

#include <cuda.h>

#include "context/cuda_context.h"
#include "context/device.h"
#include "context/device_seams.h"
#include "engine/fill_device.h"
#include "engine/queue_target.h"

namespace quorvane {

// dwordFillsOnly comes from Graph::IsaGeneration's hasFirstGfx9Sdma for the device's ISA version.
// The other facts are copied straight from the device.
FillDevice fillDeviceOf(Device& device) {
  FillDevice facts;
  facts.memory = device.memory.get();
  facts.library = device.deviceLibrary;
  facts.hasDmaQueues = !device.dmaQueueList.empty();
  facts.dwordFillsOnly = Graph::IsaGeneration{device.isa->major, device.isa->minor, device.isa->stepping}
                             .hasFirstGfx9Sdma();
  return facts;
}

// A null context means no synchronous memory operations. Otherwise the flag is read under the
// context's mutex.
bool synchronizesMemoryOperations(CUDAContext* context) {
  if (!context) return false;
  std::lock_guard<std::recursive_mutex> lock(context->mutex);
  return (context->deviceFlags & CU_CTX_SYNC_MEMOPS) != 0;
}

} // namespace quorvane
