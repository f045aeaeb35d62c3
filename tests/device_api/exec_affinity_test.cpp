// The execution affinity of a context: its multiprocessor count is device
// attribute 16, which is half the compute-unit count on gfx10 and later (a
// multiprocessor there is a work-group processor of two compute units).
#include <cstddef>
#include <thread>

#include <gtest/gtest.h>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/library_context.h>

#include "context/device.h"

namespace {

TEST(ExecAffinity, MultiprocessorCountIsAttributeSixteen) {
  const struct {
    const char* name;
    int device;
    unsigned computeUnitsPerMultiprocessor;
  } cases[] = {
      {"gfx90a: one compute unit each", 0, 1},
      {"gfx1100: two compute units each", 2, 2},
  };
  for (const auto& c : cases) {
    std::thread([&] {
      ASSERT_EQ(cudaSetDevice(c.device), cudaSuccess) << c.name;
      int attribute = -1;
      ASSERT_EQ(cudaDeviceGetAttribute(&attribute, cudaDevAttrMultiProcessorCount, c.device),
                cudaSuccess);
      CUexecAffinityParam affinity{};
      ASSERT_EQ(cuCtxGetExecAffinity(&affinity, CU_EXEC_AFFINITY_TYPE_SM_COUNT), CUDA_SUCCESS)
          << c.name;
      EXPECT_EQ(affinity.type, CU_EXEC_AFFINITY_TYPE_SM_COUNT) << c.name;
      EXPECT_EQ(affinity.param.smCount.val, static_cast<unsigned>(attribute)) << c.name;
      const quorvane::Device& device =
          *quorvane::LibraryContext::get(false)->devices[static_cast<std::size_t>(c.device)];
      EXPECT_EQ(affinity.param.smCount.val * c.computeUnitsPerMultiprocessor, device.computeUnitCount)
          << c.name;
    }).join();
  }
}

} // namespace
