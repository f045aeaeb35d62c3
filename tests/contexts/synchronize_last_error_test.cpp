// The runtime's device synchronization and device query keep a failure as
// the thread's last error, as every failed runtime call does; the driver's
// context synchronization leaves it alone.
#include <cuda.h>
#include <cuda_runtime_api.h>

#include <cstddef>
#include <functional>

#include <gtest/gtest.h>

#include "qvsim/control.h"

namespace {

/// Two device buffers and a copy between them whose SDMA packet stops the
/// engine, on the legacy stream: a failure of work the device ran, which
/// the next synchronization reports.
class FailingCopy {
public:
  static constexpr std::size_t bytes = 64 << 10;
  FailingCopy() {
    EXPECT_EQ(cudaMalloc(&from, bytes), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&to, bytes), cudaSuccess);
  }
  ~FailingCopy() {
    cudaFree(from);
    cudaFree(to);
  }
  FailingCopy(const FailingCopy&) = delete;
  FailingCopy& operator=(const FailingCopy&) = delete;

  void enqueue() {
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    qvsimInjectFailure("sdmaPacket", 1, 7);
    ASSERT_EQ(cudaMemcpyAsync(to, from, bytes, cudaMemcpyDeviceToDevice, nullptr), cudaSuccess);
  }

private:
  void* from = nullptr;
  void* to = nullptr;
};

TEST(SynchronizeLastError, AFailedRuntimeCallIsTheLastErrorOnce) {
  ASSERT_EQ(cudaFree(nullptr), cudaSuccess);
  FailingCopy copy;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  struct Row {
    const char* name;
    std::function<cudaError_t()> call;
    cudaError_t failure;
    /// A runtime call: its failure becomes the last error.
    bool runtimeApi;
  };
  const Row rows[] = {
      {"cudaDeviceSynchronize after a failed copy",
       [&] {
         copy.enqueue();
         return cudaDeviceSynchronize();
       },
       cudaErrorUnknown, true},
      {"cudaThreadSynchronize after a failed copy",
       [&] {
         copy.enqueue();
         return cudaThreadSynchronize();
       },
       cudaErrorUnknown, true},
      {"cudaGetDevice without an output", [] { return cudaGetDevice(nullptr); }, cudaErrorInvalidValue, true},
      {"cuCtxSynchronize after a failed copy",
       [&] {
         copy.enqueue();
         return static_cast<cudaError_t>(cuCtxSynchronize());
       },
       cudaErrorUnknown, false},
  };
#pragma GCC diagnostic pop
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    cudaGetLastError();
    EXPECT_EQ(row.call(), row.failure);
    qvsimClearFailures();
    const cudaError_t kept = row.runtimeApi ? row.failure : cudaSuccess;
    EXPECT_EQ(cudaPeekAtLastError(), kept);
    EXPECT_EQ(cudaGetLastError(), kept);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << "the failure was reported again";
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  }
}

} // namespace
