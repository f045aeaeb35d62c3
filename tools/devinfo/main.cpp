// devinfo: lists the GPUs the runtime offers, as an application sees them
// through the runtime API. Arguments are ignored.
#include <cstdio>

#include <cuda_runtime_api.h>

#include "format_byte_size.h"

namespace {

/// Writes the failure line of a runtime call; true when the call failed.
bool failed(cudaError_t result, const char* format, int device) {
  // Success prints nothing, so the caller's chain of calls goes on.
  if (result == cudaSuccess) return false;
  // Each format takes the device number first, then the runtime's error text.
  std::fprintf(stderr, format, device, cudaGetErrorString(result));
  return true;
}

// Takes every value already queried, so it makes no runtime calls itself.
void printDevice(int device, const char* busId, const cudaDeviceProp& prop, size_t freeBytes,
                 size_t totalBytes, int clockRate, int memoryClockRate) {
  using devinfo::formatByteSize;
  // Total and free memory come from cudaMemGetInfo, global memory size from the device properties,
  // so these figures are reported separately.
  std::printf("Device %i (%s): %s\n"
              "    Total memory: %s\n"
              "    Free memory: %s\n"
              "    Warp size: %i\n"
              "    Maximum threads per block: %i\n"
              "    Maximum threads per multiprocessor: %i\n"
              "    Multiprocessor count: %i\n"
              "    Maximum block dimensions: %ix%ix%i\n"
              "    Maximum grid dimensions: %ix%ix%i\n"
              "    Global memory size: %s\n"
              "    Shared memory size: %s\n"
              "    Constant memory size: %s\n"
              "    Clock rate: %i kHz\n"
              "    Memory clock rate: %i kHz\n",
              device, busId, prop.name, formatByteSize(totalBytes).c_str(),
              formatByteSize(freeBytes).c_str(), prop.warpSize, prop.maxThreadsPerBlock,
              prop.maxThreadsPerMultiProcessor, prop.multiProcessorCount, prop.maxThreadsDim[0],
              prop.maxThreadsDim[1], prop.maxThreadsDim[2], prop.maxGridSize[0],
              prop.maxGridSize[1], prop.maxGridSize[2], formatByteSize(prop.totalGlobalMem).c_str(),
              formatByteSize(prop.sharedMemPerBlock).c_str(),
              formatByteSize(prop.totalConstMem).c_str(), clockRate, memoryClockRate);
}

} // namespace

int main() {
  int count = 0;
  // Without a device count nothing can be listed, so the tool exits with 1.
  if (cudaError_t result = cudaGetDeviceCount(&count); result != cudaSuccess) {
    std::fprintf(stderr, "Error getting device count: %s\n", cudaGetErrorString(result));
    return 1;
  }
  // The count is printed before any device query, so it shows even if a later query fails.
  std::printf("Found %i CUDA devices\n", count);
  for (int device = 0; device < count; ++device) {
    cudaDeviceProp prop;
    // Its size is passed to cudaDeviceGetPCIBusId as the limit for the string.
    char busId[13];
    size_t freeBytes = 0, totalBytes = 0;
    int clockRate = 0, memoryClockRate = 0;
    // The || chain stops at the first failing query and exits with 1 after its message; devices
    // already listed stay printed. cudaSetDevice must come before cudaMemGetInfo, which reports on
    // the current device.
    if (failed(cudaGetDeviceProperties(&prop, device), "Error getting device %i properties: %s\n",
               device) ||
        failed(cudaDeviceGetPCIBusId(busId, sizeof busId, device),
               "Error getting device %i PCI bus ID: %s\n", device) ||
        failed(cudaSetDevice(device), "Error selecting device %i: %s\n", device) ||
        failed(cudaMemGetInfo(&freeBytes, &totalBytes),
               "Error getting device %i memory information: %s\n", device) ||
        failed(cudaDeviceGetAttribute(&clockRate, cudaDevAttrClockRate, device),
               "Error getting device %i clock rate: %s\n", device) ||
        failed(cudaDeviceGetAttribute(&memoryClockRate, cudaDevAttrMemoryClockRate, device),
               "Error getting device %i memory clock rate: %s\n", device))
      return 1;
    // Clock rates are printed as the attributes give them, labelled kHz.
    printDevice(device, busId, prop, freeBytes, totalBytes, clockRate, memoryClockRate);
  }
  return 0;
}
