/*
 * Fills the device-visible info record. Limits are gathered from the device together with the
 * compute capability, and each word is either copied or computed through the shared derived
 * helpers.
 */
#include "context/device_info_record.h"

#include "context/device.h"

namespace quorvane {

void fillDeviceInfoRecord(const DeviceQuerySources& s, DeviceInfoRecord& out) {
  namespace d = derived;
  for (int i = 0; i < 3; ++i) out.maxBlockDim[i] = s.workgroupMaxDim[i];
  // The X grid limit is fixed at the signed 32-bit maximum. Y and Z are the grid limit divided by
  // the matching block limit, and 0 when that block limit is 0.
  out.maxGridDim[0] = 2147483647u;
  out.maxGridDim[1] = d::gridDimY(s);
  out.maxGridDim[2] = d::gridDimZ(s);
  // MHz to kHz: 1500 becomes 1500000.
  out.clockRateKhz = s.maxClockMhz * 1000u;
  out.memoryClockRateKhz = s.memoryClockMhz * 1000u;
  out.sharedMemoryPerBlock = s.groupSegmentSize;
  out.sharedMemoryPerBlockOptin = s.groupSegmentSize;
  out.maxThreadsPerBlock = s.workgroupMaxSize;
  out.registersPerBlock = s.vectorRegistersPerSimd;
  out.maxBlocksPerMultiprocessor = d::blocksPerMultiprocessor(s);
  out.sharedMemoryPerMultiprocessor = d::sharedMemoryPerMultiprocessor(s);
  out.maxThreadsPerMultiprocessor = d::threadsPerMultiprocessor(s);
  out.registersPerMultiprocessor = d::registersPerMultiprocessor(s);
  out.memoryBusWidth = s.memoryBusWidth;
  out.totalConstantMemory = d::constantMemory(s);
  out.multiprocessorCount = d::multiprocessorCount(s);
  out.pciDomain = s.pciDomain;
  out.pciDeviceId = d::pciDeviceFunction(s);
  out.pciBusId = d::pciBus(s);
  out.computeCapability = s.computeCapability;
}

void Device::getDeviceInfoRecord(DeviceInfoRecord& out) const {
  fillDeviceInfoRecord(gatherQuerySources(*this, true), out);
}

} // namespace quorvane
