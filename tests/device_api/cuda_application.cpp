// An application written against the published CUDA 12 device APIs, built
// with the runtime's headers as any application is (without the runtime's
// own defines) and linked against libquorvane. It prints what it learns;
// the application test runs it on the simulated platform and reads that.
#include <cstdio>
#include <cstring>

#include <cuda.h>
#include <cuda_runtime.h>

// Turns any nonzero status from a runtime or driver call into a "FAILED" line naming the call and
// its code, then returns 1 from main. Any output line after it therefore appears only if every
// earlier checked call succeeded.
#define CHECK(call)                                                                    \
  do {                                                                                 \
    int result_ = static_cast<int>(call);                                              \
    if (result_ != 0) {                                                                \
      std::printf("FAILED %s: %d\n", #call, result_);                                  \
      return 1;                                                                        \
    }                                                                                  \
  } while (0)

int main() {
  int runtimeVersion = 0, driverVersion = 0;
  // Both versions are read before cuInit is called.
  CHECK(cudaRuntimeGetVersion(&runtimeVersion));
  CHECK(cuDriverGetVersion(&driverVersion));
  std::printf("versions %d %d\n", runtimeVersion, driverVersion);
  CHECK(cuInit(0));
  int count = 0;
  CHECK(cudaGetDeviceCount(&count));
  std::printf("devices %d\n", count);
  for (int device = 0; device < count; ++device) {
    // cudaGetDeviceProperties reaches the 12.x export through the header.
    cudaDeviceProp prop;
    CHECK(cudaGetDeviceProperties(&prop, device));
    char busId[16];
    // Sixteen bytes hold the twelve-character "dddd:bb:dd.f" form and its NUL.
    CHECK(cudaDeviceGetPCIBusId(busId, sizeof busId, device));
    int byBus = -1;
    // Looking the printed text up again shows whether the bus id leads back to the same ordinal.
    CHECK(cudaDeviceGetByPCIBusId(&byBus, busId));
    CUdevice handle;
    CHECK(cuDeviceGet(&handle, device));
    char name[256];
    CHECK(cuDeviceGetName(name, sizeof name, handle));
    size_t total = 0;
    CHECK(cuDeviceTotalMem(&total, handle));
    CUuuid uuid;
    CHECK(cuDeviceGetUuid(&uuid, handle));
    int multiprocessors = 0, major = 0, minor = 0;
    CHECK(cuDeviceGetAttribute(&multiprocessors, CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT, handle));
    CHECK(cuDeviceComputeCapability(&major, &minor, handle));
    // The line sets driver-entry answers beside the runtime record. name-matches and uuid-matches
    // print 1 when the two agree, and sms prints the record's count, then the driver attribute's
    // count.
    std::printf("device %d bus %s found-again %d name-matches %d total %zu sms %d/%d cc %d.%d "
                "warp %d uuid-matches %d\n",
                device, busId, byBus, std::strcmp(name, prop.name) == 0, total,
                prop.multiProcessorCount, multiprocessors, major, minor, prop.warpSize,
                std::memcmp(&uuid, &prop.uuid, sizeof uuid) == 0);
  }
  // Every ordered pair of distinct devices is printed. Three devices give six pair lines, and a
  // single device gives none.
  for (int device = 0; device < count; ++device)
    for (int peer = 0; peer < count; ++peer) {
      if (peer == device) continue;
      int atomics = -1;
      CHECK(cudaDeviceGetP2PAttribute(&atomics, cudaDevP2PAttrNativeAtomicSupported, device, peer));
      std::printf("pair %d %d atomics %d\n", device, peer, atomics);
    }
  int value = 0;
  // These codes are printed, not passed to CHECK, so a refusal is reported without ending main.
  std::printf("profiler %d\n", static_cast<int>(cudaProfilerStart()));
  std::printf("unsupported %d\n",
              static_cast<int>(cudaDeviceGetAttribute(&value, cudaDevAttrL2CacheSize, 0)));
  // Shows what last error the refused L2 cache query leaves behind.
  std::printf("last error %s\n", cudaGetErrorName(cudaGetLastError()));
  return 0;
}
