// Many launches in flight on one stream: more than the argument slots of a
// stream while the first kernel holds the queue, and launches from several
// threads at once. Every kernel checks the arguments it received.
#include <cuda_runtime.h>

#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "launch_check.h"

/// Holds the queue until the host opens it.
__global__ void gate(volatile int* open) {
  while (*open == 0) {
  }
}

__device__ __host__ uint64_t checkWord(int index) { return 0x9E3779B97F4A7C15ull * (uint64_t)(index + 1); }

/// Writes its index when its check word matches, -1 otherwise.
__global__ void record(int* out, int index, uint64_t check) { out[index] = check == checkWord(index) ? index : -1; }

namespace {

/// Four pools of 128 slots: launch 513 waits for the first pool's kernels.
const int launchesPastSlots = 600;

void slotReuseWhileBlocked() {
  static volatile int open = 0;
  std::vector<int> out(launchesPastSlots, -2);
  cudaStream_t stream;
  EXPECT_CODE(cudaSuccess, cudaStreamCreate(&stream));
  gate<<<1, 1, 0, stream>>>(&open);
  std::atomic<int> launched{0};
  std::thread launcher([&] {
    for (int index = 0; index < launchesPastSlots; ++index) {
      record<<<1, 1, 0, stream>>>(out.data(), index, checkWord(index));
      launched.fetch_add(1);
    }
  });
  // The launcher fills the slots and then waits for the gated kernels.
  while (launched.load() < 500) usleep(1000);
  usleep(100000);
  EXPECT_TRUE(launched.load() <= 512 + 1, "%d launches went ahead of the gated slots", launched.load());
  open = 1;
  launcher.join();
  EXPECT_CODE(cudaSuccess, cudaStreamSynchronize(stream));
  int wrong = 0;
  for (int index = 0; index < launchesPastSlots; ++index) wrong += out[index] != index;
  EXPECT_TRUE(wrong == 0, "%d kernels saw wrong arguments", wrong);
  EXPECT_CODE(cudaSuccess, cudaStreamDestroy(stream));
}

void threadsOnOneStream() {
  const int threads = 8;
  const int perThread = 300;
  std::vector<int> out(threads * perThread, -2);
  cudaStream_t stream;
  EXPECT_CODE(cudaSuccess, cudaStreamCreate(&stream));
  std::vector<std::thread> launchers;
  std::atomic<int> failed{0};
  for (int t = 0; t < threads; ++t) {
    launchers.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) {
        int index = t * perThread + i;
        record<<<1, 1, 0, stream>>>(out.data(), index, checkWord(index));
        if (cudaPeekAtLastError() != cudaSuccess) failed.fetch_add(1);
      }
    });
  }
  for (std::thread& launcher : launchers) launcher.join();
  EXPECT_CODE(cudaSuccess, cudaStreamSynchronize(stream));
  EXPECT_TRUE(failed.load() == 0, "%d launches failed", failed.load());
  int wrong = 0;
  for (int index = 0; index < threads * perThread; ++index) wrong += out[index] != index;
  EXPECT_TRUE(wrong == 0, "%d kernels saw wrong arguments", wrong);
  EXPECT_CODE(cudaSuccess, cudaStreamDestroy(stream));
}

} // namespace

int main() {
  slotReuseWhileBlocked();
  threadsOnOneStream();
  return finish("launches in flight");
}
