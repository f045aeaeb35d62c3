// Counts values into bins with global atomics and a per-block shared
// histogram, and checks the atomics' return values through a ticket counter.
#include <cuda_runtime.h>

#include <stdio.h>

constexpr int bins = 16;

__global__ void histogram(const unsigned char* values, int n, unsigned* counts, unsigned* tickets,
                          unsigned long long* total, int* lowest, int* highest) {
  __shared__ unsigned local[bins];
  if (threadIdx.x < bins) local[threadIdx.x] = 0;
  __syncthreads();
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) {
    atomicAdd(&local[values[i] % bins], 1u);
    atomicAdd(total, static_cast<unsigned long long>(values[i]));
    atomicMin(lowest, static_cast<int>(values[i]));
    atomicMax(highest, static_cast<int>(values[i]));
    const unsigned ticket = atomicInc(&tickets[0], 0xFFFFFFFFu);
    atomicSub(&tickets[1], 1u);
    atomicExch(&tickets[2 + ticket % 2], ticket);
    atomicCAS(&tickets[4], 0u, 1u);
  }
  __syncthreads();
  if (threadIdx.x < bins) atomicAdd(&counts[threadIdx.x], local[threadIdx.x]);
}

int main() {
  const int n = 3000;
  static unsigned char values[n];
  unsigned expected[bins] = {};
  unsigned long long expectedTotal = 0;
  for (int i = 0; i < n; ++i) {
    values[i] = static_cast<unsigned char>((i * 37 + 11) % 251);
    ++expected[values[i] % bins];
    expectedTotal += values[i];
  }
  unsigned char* deviceValues;
  unsigned *deviceCounts, *deviceTickets;
  unsigned long long* deviceTotal;
  int* deviceBounds;
  cudaMalloc(&deviceValues, n);
  cudaMalloc(&deviceCounts, bins * sizeof(unsigned));
  cudaMalloc(&deviceTickets, 5 * sizeof(unsigned));
  cudaMalloc(&deviceTotal, sizeof(unsigned long long));
  cudaMalloc(&deviceBounds, 2 * sizeof(int));
  const unsigned ticketStart[5] = {0, 100000, 0, 0, 0};
  const int boundsStart[2] = {1000, -1};
  cudaMemcpy(deviceValues, values, n, cudaMemcpyHostToDevice);
  cudaMemset(deviceCounts, 0, bins * sizeof(unsigned));
  cudaMemset(deviceTotal, 0, sizeof(unsigned long long));
  cudaMemcpy(deviceTickets, ticketStart, sizeof ticketStart, cudaMemcpyHostToDevice);
  cudaMemcpy(deviceBounds, boundsStart, sizeof boundsStart, cudaMemcpyHostToDevice);
  histogram<<<(n + 255) / 256, 256>>>(deviceValues, n, deviceCounts, deviceTickets, deviceTotal, deviceBounds,
                                      deviceBounds + 1);
  unsigned counts[bins], tickets[5];
  unsigned long long total = 0;
  int bounds[2];
  cudaMemcpy(counts, deviceCounts, sizeof counts, cudaMemcpyDeviceToHost);
  cudaMemcpy(tickets, deviceTickets, sizeof tickets, cudaMemcpyDeviceToHost);
  cudaMemcpy(&total, deviceTotal, sizeof total, cudaMemcpyDeviceToHost);
  cudaMemcpy(bounds, deviceBounds, sizeof bounds, cudaMemcpyDeviceToHost);
  int failures = 0;
  for (int b = 0; b < bins; ++b) failures += counts[b] != expected[b];
  failures += total != expectedTotal;
  failures += tickets[0] != n || tickets[1] != 100000 - n || tickets[4] != 1;
  failures += bounds[0] != 0 || bounds[1] != 250;
  printf("histogram: %d mismatches\n", failures);
  return failures == 0 ? 0 : 1;
}
