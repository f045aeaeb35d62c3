// A library that works through the driver API next to the runtime retains
// device 0's primary context and releases it again. The runtime holds the
// primary context it uses, so the release must not reset it: the runtime's
// memory keeps its bytes, and its stream takes a copy and a kernel after the
// release. Only a reset ends the runtime's hold. The rows run in order, each
// ended by cudaDeviceReset, so each later row also checks that the runtime's
// first use after a reset holds the context again. Last, driver calls alone,
// with no runtime use since that reset, still reset the context with their
// final release.
#include <cuda.h>
#include <cuda_runtime.h>

#include <stdio.h>

#include <vector>

__global__ void fill(int* values, int count, int seed) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < count) values[i] = i ^ seed;
}

namespace {

constexpr int count = 1 << 16;
constexpr size_t bytes = count * sizeof(int);
constexpr unsigned threads = 256;
constexpr unsigned blocks = (count + threads - 1) / threads;

/// How the row's runtime calls find device 0's primary context.
enum class Use {
  /// No current context: the thread's implicit one.
  implicit,
  /// cudaSetDevice(0) makes it current.
  setDevice,
  /// The current context an earlier row's cudaSetDevice left, since reset.
  current,
};

struct Row {
  const char* name;
  /// The library retains before the runtime's first use, else after it.
  bool retainFirst;
  Use use;
  /// Between retain and release the library makes the context current and
  /// allocates, fills and frees memory of its own.
  bool libraryWork;
};

const Row rows[] = {
    {"retain before the runtime's first use", true, Use::implicit, false},
    {"retain after the runtime's first use", false, Use::implicit, false},
    {"retain after cudaSetDevice", false, Use::setDevice, false},
    {"retain after a reset of the thread's current device", false, Use::current, false},
    {"retain before the runtime's first use, then driver work", true, Use::current, true},
    {"retain after the runtime's first use, then driver work", false, Use::current, true},
};

#define CHECK(name, call)                                                                 \
  do {                                                                                    \
    const int status = static_cast<int>(call);                                            \
    if (status != 0) {                                                                    \
      printf("%s: %s failed with %d\n", name, #call, status);                             \
      return false;                                                                       \
    }                                                                                     \
  } while (0)

/// Reads the runtime's memory back on the runtime's stream and checks it
/// holds what `fill` wrote with `seed`.
bool holdsFill(const Row& row, int* values, cudaStream_t stream, int seed) {
  std::vector<int> host(count, -1);
  CHECK(row.name, cudaMemcpyAsync(host.data(), values, bytes, cudaMemcpyDeviceToHost, stream));
  CHECK(row.name, cudaStreamSynchronize(stream));
  for (int i = 0; i < count; ++i)
    if (host[i] != (i ^ seed)) {
      printf("%s: int %d is %d, not %d\n", row.name, i, host[i], i ^ seed);
      return false;
    }
  return true;
}

bool libraryWork(const char* name, CUcontext context) {
  CHECK(name, cuCtxPushCurrent(context));
  CUdeviceptr scratch = 0;
  CHECK(name, cuMemAlloc(&scratch, 4096));
  CHECK(name, cuMemsetD8(scratch, 7, 4096));
  CHECK(name, cuCtxSynchronize());
  CHECK(name, cuMemFree(scratch));
  CUcontext popped = nullptr;
  CHECK(name, cuCtxPopCurrent(&popped));
  if (popped != context) {
    printf("%s: popped another context\n", name);
    return false;
  }
  return true;
}

bool isActive(const char* name, int* active) {
  unsigned flags = 0;
  CHECK(name, cuDevicePrimaryCtxGetState(0, &flags, active));
  return true;
}

bool runRow(const Row& row) {
  CUcontext retained = nullptr;
  if (row.use == Use::current) {
    CUcontext current = nullptr;
    CHECK(row.name, cuCtxGetCurrent(&current));
    if (!current) {
      printf("%s: no current context left by an earlier row\n", row.name);
      return false;
    }
  }
  if (row.retainFirst) CHECK(row.name, cuDevicePrimaryCtxRetain(&retained, 0));
  if (row.use == Use::setDevice) CHECK(row.name, cudaSetDevice(0));
  int* values = nullptr;
  CHECK(row.name, cudaMalloc(&values, bytes));
  cudaStream_t stream = nullptr;
  CHECK(row.name, cudaStreamCreate(&stream));
  fill<<<blocks, threads, 0, stream>>>(values, count, 1);
  CHECK(row.name, cudaStreamSynchronize(stream));
  if (!row.retainFirst) CHECK(row.name, cuDevicePrimaryCtxRetain(&retained, 0));
  if (row.libraryWork && !libraryWork(row.name, retained)) return false;
  CHECK(row.name, cuDevicePrimaryCtxRelease(0));

  if (!holdsFill(row, values, stream, 1)) return false;
  fill<<<blocks, threads, 0, stream>>>(values, count, 2);
  CHECK(row.name, cudaGetLastError());
  if (!holdsFill(row, values, stream, 2)) return false;
  int active = 0;
  if (!isActive(row.name, &active)) return false;
  if (!active) {
    printf("%s: the primary context is inactive after the release\n", row.name);
    return false;
  }
  CHECK(row.name, cudaStreamDestroy(stream));
  CHECK(row.name, cudaFree(values));
  return true;
}

/// Two retains and two releases by driver calls alone: the second release
/// resets the context, and the library's memory goes with it.
bool driverCallsAlone() {
  const char* name = "driver calls alone";
  CUcontext context = nullptr;
  CHECK(name, cuDevicePrimaryCtxRetain(&context, 0));
  CHECK(name, cuDevicePrimaryCtxRetain(&context, 0));
  CHECK(name, cuCtxPushCurrent(context));
  CUdeviceptr kept = 0;
  CHECK(name, cuMemAlloc(&kept, 4096));
  CHECK(name, cuCtxPopCurrent(&context));
  int active = 0;
  CHECK(name, cuDevicePrimaryCtxRelease(0));
  if (!isActive(name, &active) || !active) {
    printf("%s: the first release reset the context\n", name);
    return false;
  }
  CHECK(name, cuDevicePrimaryCtxRelease(0));
  if (!isActive(name, &active) || active) {
    printf("%s: the final release left the context active\n", name);
    return false;
  }
  CUdeviceptr base = 0;
  size_t size = 0;
  if (cuMemGetAddressRange(&base, &size, kept) == CUDA_SUCCESS) {
    printf("%s: the reset context's memory is still allocated\n", name);
    return false;
  }
  return true;
}

} // namespace

int main() {
  if (cuInit(0) != CUDA_SUCCESS) {
    printf("cuInit failed\n");
    return 1;
  }
  int failed = 0;
  for (const Row& row : rows) {
    bool passed = runRow(row);
    // Also after a failed row, so that the next starts afresh.
    if (cudaDeviceReset() != cudaSuccess) {
      printf("%s: cudaDeviceReset failed\n", row.name);
      passed = false;
    }
    cudaGetLastError();
    printf("%s: %s\n", row.name, passed ? "passed" : "FAILED");
    failed += !passed;
  }
  const bool alone = driverCallsAlone();
  printf("driver calls alone: %s\n", alone ? "passed" : "FAILED");
  return failed + !alone;
}
