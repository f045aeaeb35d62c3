// A synchronous copy between two GPUs is ordered with the work of both: the
// copying device's, the source's and the destination's. Each round writes
// the source on its device and stale values into the destination on its
// device, copies with some device current, then reads the destination with
// a kernel on its device right away. A copy not ordered behind the stale
// writes, or a reader not ordered behind the copy, counts stale ints.
//   peer_copy_order peer      devices 0 and 1 reach each other (enabled here)
//   peer_copy_order no-peer   they cannot: the copies go through the host
#include <cuda.h>
#include <cuda_runtime.h>

#include <stdio.h>
#include <string.h>

__global__ void writeRound(int* values, size_t count, int round) {
  const size_t i = blockIdx.x * (size_t)blockDim.x + threadIdx.x;
  if (i < count) values[i] = (int)i ^ round;
}

__global__ void countStale(const int* values, size_t count, int round, unsigned long long* stale) {
  const size_t i = blockIdx.x * (size_t)blockDim.x + threadIdx.x;
  if (i < count && values[i] != ((int)i ^ round)) atomicAdd(stale, 1ull);
}

#define CHECK(call)                                                             \
  do {                                                                          \
    cudaError_t status = (call);                                                \
    if (status != cudaSuccess) {                                                \
      fprintf(stderr, "%s failed: %s\n", #call, cudaGetErrorString(status));   \
      return 1;                                                                 \
    }                                                                           \
  } while (0)

namespace {

/// Tens of MiB: the copy takes long enough that unordered work overtakes it.
constexpr size_t bytes = size_t{48} << 20;
constexpr size_t count = bytes / sizeof(int);
constexpr int rounds = 12;
constexpr unsigned threads = 256;
constexpr unsigned blocks = (count + threads - 1) / threads;
/// What the destination holds before the copy.
constexpr int staleRound = -1;

enum class Call { memcpyPeer, memcpyDefault, driverMemcpyPeer };

struct Row {
  const char* name;
  Call call;
  int current;
  int from;
  int to;
};

const Row rows[] = {
    {"cudaMemcpyPeer, the source device current", Call::memcpyPeer, 0, 0, 1},
    {"cudaMemcpy with cudaMemcpyDefault", Call::memcpyDefault, 0, 0, 1},
    {"cuMemcpyPeer", Call::driverMemcpyPeer, 0, 0, 1},
    {"cudaMemcpyPeer back, the source device current", Call::memcpyPeer, 1, 1, 0},
    {"cudaMemcpyPeer, the destination device current", Call::memcpyPeer, 1, 0, 1},
};

cudaError_t copy(Call call, int* dst, int to, const int* src, int from) {
  switch (call) {
  case Call::memcpyPeer: return cudaMemcpyPeer(dst, to, src, from, bytes);
  case Call::memcpyDefault: return cudaMemcpy(dst, src, bytes, cudaMemcpyDefault);
  case Call::driverMemcpyPeer:
    return static_cast<cudaError_t>(
        cuMemcpyPeer(reinterpret_cast<CUdeviceptr>(dst), nullptr, reinterpret_cast<CUdeviceptr>(src), nullptr, bytes));
  }
  return cudaErrorInvalidValue;
}

/// Stale ints the readers counted over the row's rounds; -1 on a failed call.
long long runRow(const Row& row, int* const buffers[2], unsigned long long* const stale[2]) {
  long long total = 0;
  for (int round = 0; round < rounds; ++round) {
    if (cudaSetDevice(row.from) != cudaSuccess) return -1;
    writeRound<<<blocks, threads>>>(buffers[row.from], count, round);
    if (cudaSetDevice(row.to) != cudaSuccess || cudaMemset(stale[row.to], 0, sizeof(unsigned long long)) != cudaSuccess)
      return -1;
    writeRound<<<blocks, threads>>>(buffers[row.to], count, staleRound);
    if (cudaSetDevice(row.current) != cudaSuccess) return -1;
    const cudaError_t copied = copy(row.call, buffers[row.to], row.to, buffers[row.from], row.from);
    if (copied != cudaSuccess) {
      printf("%s: the copy failed: %s\n", row.name, cudaGetErrorString(copied));
      return -1;
    }
    if (cudaSetDevice(row.to) != cudaSuccess) return -1;
    countStale<<<blocks, threads>>>(buffers[row.to], count, round, stale[row.to]);
    unsigned long long counted = 0;
    for (int device = 0; device < 2; ++device)
      if (cudaSetDevice(device) != cudaSuccess || cudaDeviceSynchronize() != cudaSuccess) return -1;
    if (cudaMemcpy(&counted, stale[row.to], sizeof counted, cudaMemcpyDeviceToHost) != cudaSuccess) return -1;
    total += static_cast<long long>(counted);
  }
  return total;
}

} // namespace

int main(int argc, char** argv) {
  const bool peerExpected = argc > 1 && strcmp(argv[1], "peer") == 0;
  int devices = 0;
  CHECK(cudaGetDeviceCount(&devices));
  if (devices != 2) {
    printf("runs on two GPUs, found %d\n", devices);
    return 1;
  }
  int reaches[2] = {0, 0};
  CHECK(cudaDeviceCanAccessPeer(&reaches[0], 0, 1));
  CHECK(cudaDeviceCanAccessPeer(&reaches[1], 1, 0));
  if (reaches[0] != peerExpected || reaches[1] != peerExpected) {
    printf("peer access: %d and %d, expected %d\n", reaches[0], reaches[1], peerExpected);
    return 1;
  }
  int* buffers[2];
  unsigned long long* stale[2];
  for (int device = 0; device < 2; ++device) {
    CHECK(cudaSetDevice(device));
    if (peerExpected) CHECK(cudaDeviceEnablePeerAccess(1 - device, 0));
    CHECK(cudaMalloc(&buffers[device], bytes));
    CHECK(cudaMalloc(&stale[device], sizeof(unsigned long long)));
  }
  int failed = 0;
  for (const Row& row : rows) {
    const long long staleInts = runRow(row, buffers, stale);
    printf("%s: %lld stale ints over %d rounds\n", row.name, staleInts, rounds);
    failed += staleInts != 0;
  }
  for (int device = 0; device < 2; ++device) {
    CHECK(cudaSetDevice(device));
    CHECK(cudaFree(buffers[device]));
    CHECK(cudaFree(stale[device]));
  }
  return failed;
}
