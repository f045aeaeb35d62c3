// Naming and identifying devices: name, total memory, UUID, LUID and the PCI
// bus id in both directions.
#include <algorithm>
#include <cstring>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "foundation/api_call.h"
#include "foundation/initialized_context.h"
#include "device_api/device_lookup.h"
#include "device_api/device_properties_body.h"
#include "device_api/pci_bus_id.h"

namespace veldo::cuda {

// Returns the first ordinal whose domain and location match. The text is parsed before
// initialization, so malformed text fails with invalid value; well-formed text that names no
// device fails with invalid device.
void deviceGetByPCIBusId(int* device, const char* pciBusId) {
  quorvane::checkNotNull(device, "device");
  quorvane::checkNotNull(pciBusId, "pciBusId");
  // The text is checked before anything starts the runtime.
  auto wanted = quorvane::parsePciBusId(pciBusId);
  if (!wanted) throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "Invalid PCI bus specifier");
  quorvane::LibraryContext& context = quorvane::initializedLibraryContext();
  for (std::size_t ordinal = 0; ordinal < context.devices.size(); ++ordinal) {
    const quorvane::Device& candidate = *context.devices[ordinal];
    // Only the low 16 bits of the device's location take part, the width at which the parsed
    // location is compared.
    if (candidate.pciDomain == wanted->domain &&
        static_cast<std::uint16_t>(candidate.pciLocation) == wanted->location) {
      *device = static_cast<int>(ordinal);
      return;
    }
  }
  throw quorvane::ApiError(cudaErrorInvalidDevice, "Unable to find device with PCIe identifier %s",
                           pciBusId);
}

// Writes at most `len` bytes of the formatted bus id. A len of 0 writes nothing, and a negative
// len is refused before the device lookup.
void deviceGetPCIBusId(char* pciBusId, int len, int device) {
  quorvane::checkNotNull(pciBusId, "pciBusId");
  if (len < 0) throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "len < 0");
  const quorvane::Device& target = quorvane::deviceAt(quorvane::initializedLibraryContext(), device);
  auto text = quorvane::formatPciBusId(target.pciDomain, target.pciLocation);
  // A short buffer takes the start of the text, without a NUL.
  std::memcpy(pciBusId, text.data(), std::min<std::size_t>(static_cast<std::size_t>(len), text.size()));
}

// len must leave room for the NUL. For the name "abc", len 2 writes "a" and a NUL, len 1 writes
// only the NUL, and len 8 writes "abc" and a NUL and leaves the last four bytes as they were.
void deviceGetName(char* name, int len, int device) {
  quorvane::checkNotNull(name, "name");
  if (len < 1) throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "len <= 0");
  const quorvane::Device& target = quorvane::deviceAt(quorvane::initializedLibraryContext(), device);
  std::string text = target.getName();
  // The name and its NUL only: `len` bounds the write, it does not ask for
  // the buffer to be filled (an application may pass far more than it has).
  std::size_t copied = std::min(text.size(), static_cast<std::size_t>(len) - 1);
  std::memcpy(name, text.data(), copied);
  name[copied] = 0;
}

void deviceTotalMem(std::size_t* bytes, int device) {
  quorvane::checkNotNull(bytes, "bytes");
  *bytes = quorvane::deviceAt(quorvane::initializedLibraryContext(), device).globalMemorySize;
}

// Goes through the full properties query, so it carries that query's capture guard and fills a
// whole record just to take its UUID bytes.
void deviceGetUuid(CUuuid* uuid, int device) {
  quorvane::checkNotNull(uuid, "uuid");
  cudaDeviceProp properties;
  getDeviceProperties(&properties, device);
  std::memcpy(uuid->bytes, properties.uuid.bytes, sizeof uuid->bytes);
}

// Both pointers are checked before the properties query. The LUID bytes and node mask then come
// from the same record.
void deviceGetLuid(char* luid, unsigned* deviceNodeMask, int device) {
  quorvane::checkNotNull(luid, "luid");
  quorvane::checkNotNull(deviceNodeMask, "deviceNodeMask");
  cudaDeviceProp properties;
  getDeviceProperties(&properties, device);
  std::memcpy(luid, properties.luid, sizeof properties.luid);
  *deviceNodeMask = properties.luidDeviceNodeMask;
}

} // namespace veldo::cuda

extern "C" {

// CUdevice is an int, so the driver export passes its handle straight to the shared body.
QUORVANE_EXPORT CUresult cuDeviceGetByPCIBusId(CUdevice* dev, const char* pciBusId) {
  return static_cast<CUresult>(quorvane::runApiCallInline(
      "cuDeviceGetByPCIBusId", [&] { veldo::cuda::deviceGetByPCIBusId(dev, pciBusId); }));
}

// Runtime exports return the error code as it is; driver exports cast it to CUresult.
QUORVANE_EXPORT cudaError_t cudaDeviceGetByPCIBusId(int* device, const char* pciBusId) {
  return quorvane::runApiCallInline("cudaDeviceGetByPCIBusId",
                                    [&] { veldo::cuda::deviceGetByPCIBusId(device, pciBusId); });
}

QUORVANE_EXPORT CUresult cuDeviceGetPCIBusId(char* pciBusId, int len, CUdevice dev) {
  return static_cast<CUresult>(quorvane::runApiCallInline(
      "cuDeviceGetPCIBusId", [&] { veldo::cuda::deviceGetPCIBusId(pciBusId, len, dev); }));
}

QUORVANE_EXPORT cudaError_t cudaDeviceGetPCIBusId(char* pciBusId, int len, int device) {
  return quorvane::runApiCallInline("cudaDeviceGetPCIBusId",
                                    [&] { veldo::cuda::deviceGetPCIBusId(pciBusId, len, device); });
}

QUORVANE_EXPORT CUresult cuDeviceGetName(char* name, int len, CUdevice dev) {
  return static_cast<CUresult>(quorvane::runApiCallInline(
      "cuDeviceGetName", [&] { veldo::cuda::deviceGetName(name, len, dev); }));
}

QUORVANE_EXPORT CUresult cuDeviceTotalMem_v2(size_t* bytes, CUdevice dev) {
  return static_cast<CUresult>(quorvane::runApiCallInline(
      "cuDeviceTotalMem_v2", [&] { veldo::cuda::deviceTotalMem(bytes, dev); }));
}

// The null check is made here because the shared body only sees the local total. A size above 4
// GiB keeps only its low 32 bits: 6 GiB reads as 2 GiB.
QUORVANE_EXPORT CUresult cuDeviceTotalMem(unsigned* bytes, CUdevice dev) {
  return static_cast<CUresult>(quorvane::runApiCallInline("cuDeviceTotalMem", [&] {
    quorvane::checkNotNull(bytes, "bytes");
    std::size_t total = 0;
    veldo::cuda::deviceTotalMem(&total, dev);
    *bytes = static_cast<unsigned>(total);
  }));
}

QUORVANE_EXPORT CUresult cuDeviceGetUuid(CUuuid* uuid, CUdevice dev) {
  return static_cast<CUresult>(quorvane::runApiCallInline(
      "cuDeviceGetUuid", [&] { veldo::cuda::deviceGetUuid(uuid, dev); }));
}

// The same function under its 11.4 name.
QUORVANE_EXPORT CUresult cuDeviceGetUuid_v2(CUuuid* uuid, CUdevice dev) {
  // Passes the same call name as cuDeviceGetUuid to the call wrapper.
  return static_cast<CUresult>(quorvane::runApiCallInline(
      "cuDeviceGetUuid", [&] { veldo::cuda::deviceGetUuid(uuid, dev); }));
}

QUORVANE_EXPORT CUresult cuDeviceGetLuid(char* luid, unsigned* deviceNodeMask, CUdevice dev) {
  return static_cast<CUresult>(quorvane::runApiCallInline(
      "cuDeviceGetLuid", [&] { veldo::cuda::deviceGetLuid(luid, deviceNodeMask, dev); }));
}

} // extern "C"
