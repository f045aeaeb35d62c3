// The device's answer to what a stream's fill needs of it.
#include "core/device.h"
#include "core/device_seams.h"
#include "engine/fill_device.h"
#include "engine/queue_target.h"

namespace quorvane {

FillDevice fillDeviceOf(Device& device) {
  FillDevice facts;
  facts.memory = device.memory.get();
  facts.library = device.deviceLibrary;
  facts.hasDmaQueues = !device.dmaQueueList.empty();
  facts.dwordFillsOnly = Graph::IsaGeneration{device.isa->major, device.isa->minor, device.isa->stepping}
                             .hasFirstGfx9Sdma();
  return facts;
}

} // namespace quorvane
