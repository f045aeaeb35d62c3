/*
 * Builds the runtime's device-properties record from a device's query sources.
 * fillDeviceProperties clears the record, writes the name and UUID, then passes it to three
 * helpers in turn: one for compute and memory limits, one for texture and surface limits, and one
 * for fixed values that the sources do not supply. Any field that none of them writes keeps the
 * zero from the clear. Device::getProperties gathers the sources once and feeds them, with the
 * device name, into this path.
 */
#include "device_api/device_properties.h"

#include <algorithm>
#include <cstring>

#include "context/device.h"

namespace quorvane {
namespace {

// Reinterprets an unsigned source value as the int that the record's fields hold.
int asInt(std::uint32_t value) { return static_cast<int>(value); }

void fillLimits(const DeviceQuerySources& s, cudaDeviceProp& p) {
  namespace d = derived;
  p.totalGlobalMem = s.globalMemorySize;
  p.sharedMemPerBlock = s.groupSegmentSize;
  p.sharedMemPerBlockOptin = s.groupSegmentSize;
  p.regsPerBlock = asInt(s.vectorRegistersPerSimd);
  // Fixed at 32 rather than read from the sources.
  p.warpSize = 32;
  p.maxThreadsPerBlock = asInt(s.workgroupMaxSize);
  for (int i = 0; i < 3; ++i) p.maxThreadsDim[i] = asInt(s.workgroupMaxDim[i]);
  // The x grid limit is fixed at 2^31-1; only y and z come from the sources.
  p.maxGridSize[0] = 2147483647;
  p.maxGridSize[1] = asInt(d::gridDimY(s));
  p.maxGridSize[2] = asInt(d::gridDimZ(s));
  // MHz times 1000 gives the kHz the record holds: 1800 MHz becomes 1800000.
  p.clockRate = asInt(s.maxClockMhz * 1000u);
  p.totalConstMem = d::constantMemory(s);
  // The capability is kept as one two-digit number: 86 splits into major 8 and minor 6.
  p.major = asInt(s.computeCapability / 10);
  p.minor = asInt(s.computeCapability % 10);
  p.multiProcessorCount = asInt(d::multiprocessorCount(s));
  p.pciBusID = asInt(d::pciBus(s));
  p.pciDeviceID = asInt(d::pciDeviceFunction(s));
  p.pciDomainID = asInt(s.pciDomain);
  p.memoryClockRate = asInt(s.memoryClockMhz * 1000u);
  p.memoryBusWidth = asInt(s.memoryBusWidth);
  p.maxThreadsPerMultiProcessor = asInt(d::threadsPerMultiprocessor(s));
  // Widened from the unsigned product, as attribute 81 and the info record
  // report it: a sign-extended product would claim exabytes past 2 GiB.
  p.sharedMemPerMultiprocessor = d::sharedMemoryPerMultiprocessor(s);
  p.regsPerMultiprocessor = asInt(d::registersPerMultiprocessor(s));
  p.maxBlocksPerMultiProcessor = asInt(d::blocksPerMultiprocessor(s));
}

void fillTextureLimits(const DeviceQuerySources& s, cudaDeviceProp& p) {
  int w = asInt(s.maxTextureWidth), h = asInt(s.maxTextureHeight);
  int depth = asInt(s.maxTextureDepth), layers = asInt(s.maxTextureLayers);
  int cubemap = asInt(derived::cubemapWidth(s)), cubemapLayers = asInt(derived::cubemapLayers(s));
  p.maxTexture1D = p.maxTexture1DMipmap = p.maxSurface1D = w;
  // The product is formed in unsigned arithmetic before the conversion: width 16384 and height
  // 16384 give 268435456.
  p.maxTexture1DLinear = asInt(s.maxTextureWidth * s.maxTextureHeight);
  // Each 2D pair takes width, then height; the linear 2D triple below adds the pitch limit as its
  // third value.
  for (int* pair : {p.maxTexture2D, p.maxTexture2DMipmap, p.maxTexture2DGather, p.maxSurface2D}) {
    pair[0] = w;
    pair[1] = h;
  }
  p.maxTexture2DLinear[0] = w;
  p.maxTexture2DLinear[1] = h;
  p.maxTexture2DLinear[2] = asInt(s.maxLinearPitch);
  for (int* triple : {p.maxTexture3D, p.maxTexture3DAlt, p.maxSurface3D}) {
    triple[0] = w;
    triple[1] = h;
    triple[2] = depth;
  }
  for (int* pair : {p.maxTexture1DLayered, p.maxSurface1DLayered}) {
    pair[0] = w;
    pair[1] = layers;
  }
  for (int* triple : {p.maxTexture2DLayered, p.maxSurface2DLayered}) {
    triple[0] = w;
    triple[1] = h;
    triple[2] = layers;
  }
  // Cubemap limits come from derived values, not from the width.
  p.maxTextureCubemap = p.maxSurfaceCubemap = cubemap;
  for (int* pair : {p.maxTextureCubemapLayered, p.maxSurfaceCubemapLayered}) {
    pair[0] = cubemap;
    pair[1] = cubemapLayers;
  }
}

void fillConstants(cudaDeviceProp& p) {
  // Fixed values only: this helper reads no sources, and its list of flags is the whole set
  // reported as supported.
  p.textureAlignment = p.texturePitchAlignment = p.surfaceAlignment = 256;
  for (int* flag : {&p.deviceOverlap, &p.canMapHostMemory, &p.concurrentKernels,
                    &p.unifiedAddressing, &p.globalL1CacheSupported, &p.localL1CacheSupported,
                    &p.managedMemory, &p.concurrentManagedAccess,
                    &p.canUseHostPointerForRegisteredMem, &p.cooperativeLaunch,
                    &p.directManagedMemAccessFromHost, &p.hostRegisterSupported,
                    &p.hostRegisterReadOnlySupported, &p.memoryPoolsSupported,
                    &p.ipcEventSupported})
    *flag = 1;
  p.asyncEngineCount = 2;
  p.singleToDoublePrecisionPerfRatio = 2;
}

} // namespace

cudaDeviceProp& fillDeviceProperties(const DeviceQuerySources& s, std::string_view name,
                                     cudaDeviceProp& out) {
  // The clear comes first, so fields no helper writes read zero; the name, cut at 255 bytes, keeps
  // its NUL from this clear.
  std::memset(&out, 0, sizeof out);
  std::size_t nameLength = std::min(name.size(), sizeof out.name - 1);
  std::memcpy(out.name, name.data(), nameLength);
  // Eight zero bytes, then the unique id in little-endian order.
  for (int i = 0; i < 8; ++i)
    out.uuid.bytes[8 + i] = static_cast<char>(s.uniqueId >> (8 * i) & 0xff);
  fillLimits(s, out);
  fillTextureLimits(s, out);
  fillConstants(out);
  return out;
}

cudaDeviceProp& Device::getProperties(cudaDeviceProp& out) const {
  // One gather feeds every field, so the whole record is built from the same sources.
  DeviceQuerySources sources = gatherQuerySources(*this, true);
  return fillDeviceProperties(sources, getName(), out);
}

} // namespace quorvane
