// A stream that copies or fills another device's memory plans that work on a
// helper stream of the other device. A reset of the other device, or the
// destruction of the context whose memory it copied, must leave that helper
// to the stream: each row copies the torn device's memory from the copying
// device's legacy stream and from a stream made there, tears the torn
// device's context down, then copies new memory of the torn device both ways
// and fills it, from both streams, and checks the bytes.
//   other_device_teardown    run on two GPUs (xgmi_pair, pcie_pair_without_peer)
#include <cuda.h>
#include <cuda_runtime.h>

#include <stdio.h>
#include <string.h>

#include <vector>

namespace {

enum class Teardown { deviceReset, primaryReset, contextDestroy };

struct Row {
  const char* name;
  Teardown teardown;
  int torn;
  int copying;
};

const Row rows[] = {
    {"cudaDeviceReset of device 0 between device 1's copies", Teardown::deviceReset, 0, 1},
    {"cuDevicePrimaryCtxReset of device 0 between device 1's copies", Teardown::primaryReset, 0, 1},
    {"cuCtxDestroy of a device-0 context device 1 copied from", Teardown::contextDestroy, 0, 1},
    {"cudaDeviceReset of device 1 between device 0's copies", Teardown::deviceReset, 1, 0},
    {"cuDevicePrimaryCtxReset of device 1 between device 0's copies", Teardown::primaryReset, 1, 0},
    {"cuCtxDestroy of a device-1 context device 0 copied from", Teardown::contextDestroy, 1, 0},
};

/// A staged copy through the helper's staging buffer, and one that pins.
const size_t sizes[] = {4096, size_t{1} << 20};
constexpr size_t largest = size_t{1} << 20;

#define CHECK(call)                                                                       \
  do {                                                                                    \
    const int status = static_cast<int>(call);                                            \
    if (status != 0) {                                                                    \
      printf("%s: %s failed with %d\n", row.name, #call, status);                         \
      return false;                                                                       \
    }                                                                                     \
  } while (0)

bool holds(const Row& row, const char* what, const std::vector<unsigned char>& bytes, size_t size,
           unsigned char value) {
  for (size_t i = 0; i < size; ++i)
    if (bytes[i] != value) {
      printf("%s: %s: byte %zu of %zu is %d, not %d\n", row.name, what, i, size, bytes[i], value);
      return false;
    }
  return true;
}

/// Memory of the torn device that the teardown frees: in its primary
/// context, or in a context of its own (`created`).
bool allocateDoomed(const Row& row, void** memory, CUcontext* created) {
  if (row.teardown != Teardown::contextDestroy) {
    CHECK(cudaSetDevice(row.torn));
    CHECK(cudaMalloc(memory, largest));
    return true;
  }
  CUdevice device = 0;
  CHECK(cuDeviceGet(&device, row.torn));
  CHECK(cuCtxCreate(created, 0, device));
  CUdeviceptr address = 0;
  CHECK(cuMemAlloc(&address, largest));
  *memory = reinterpret_cast<void*>(address);
  return true;
}

bool tearDown(const Row& row, CUcontext created) {
  switch (row.teardown) {
  case Teardown::deviceReset:
    CHECK(cudaSetDevice(row.torn));
    CHECK(cudaDeviceReset());
    break;
  case Teardown::primaryReset: CHECK(cuDevicePrimaryCtxReset(row.torn)); break;
  case Teardown::contextDestroy: CHECK(cuCtxDestroy(created)); break;
  }
  return true;
}

/// From the copying device, on `stream` (0: its legacy stream): fills
/// `memory` of the torn device, reads it back, writes it from the host and
/// reads that back.
bool copyBothWaysAndFill(const Row& row, void* memory, cudaStream_t stream, unsigned char seed) {
  std::vector<unsigned char> host(largest);
  for (size_t size : sizes) {
    const unsigned char filled = static_cast<unsigned char>(seed + size);
    const unsigned char written = static_cast<unsigned char>(filled + 1);
    CHECK(cudaSetDevice(row.copying));
    CHECK(cudaMemsetAsync(memory, filled, size, stream));
    CHECK(cudaMemcpyAsync(host.data(), memory, size, cudaMemcpyDeviceToHost, stream));
    CHECK(cudaStreamSynchronize(stream));
    if (!holds(row, "filled", host, size, filled)) return false;
    memset(host.data(), written, size);
    CHECK(cudaMemcpyAsync(memory, host.data(), size, cudaMemcpyHostToDevice, stream));
    CHECK(cudaStreamSynchronize(stream));
    memset(host.data(), 0, size);
    CHECK(cudaMemcpy(host.data(), memory, size, cudaMemcpyDeviceToHost));
    if (!holds(row, "written", host, size, written)) return false;
  }
  return true;
}

bool runRow(const Row& row) {
  void* doomed = nullptr;
  CUcontext created = nullptr;
  if (!allocateDoomed(row, &doomed, &created)) return false;
  CHECK(cudaSetDevice(row.copying));
  cudaStream_t stream = nullptr;
  CHECK(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking));
  // Both streams take their helper stream on the torn device here.
  for (cudaStream_t user : {cudaStream_t{}, stream})
    if (!copyBothWaysAndFill(row, doomed, user, 0x10)) return false;
  if (!tearDown(row, created)) return false;
  CHECK(cudaSetDevice(row.torn));
  void* fresh = nullptr;
  CHECK(cudaMalloc(&fresh, largest));
  for (cudaStream_t user : {cudaStream_t{}, stream})
    if (!copyBothWaysAndFill(row, fresh, user, 0x40)) return false;
  CHECK(cudaSetDevice(row.copying));
  CHECK(cudaDeviceSynchronize());
  CHECK(cudaStreamDestroy(stream));
  CHECK(cudaFree(fresh));
  return true;
}

} // namespace

int main() {
  // Unbuffered: a row that crashes the process still shows the rows before.
  setvbuf(stdout, nullptr, _IONBF, 0);
  int devices = 0;
  if (cudaGetDeviceCount(&devices) != cudaSuccess || devices != 2) {
    printf("runs on two GPUs, found %d\n", devices);
    return 1;
  }
  int failed = 0;
  for (const Row& row : rows) {
    const bool passed = runRow(row);
    printf("%s: %s\n", row.name, passed ? "passed" : "FAILED");
    failed += !passed;
  }
  return failed;
}
