// The platform refused the HSA runtime's trap handlers when it started (this
// program runs with QVSIM_FAIL failing the first two hsaKmtSetTrapHandler
// calls): the records stay, so the devices still set themselves up and
// every context call works.
#include <cuda.h>

#include <gtest/gtest.h>

#include "device_test_support.h"
#include "diag/trap_handler_table.h"
#include "qvsim/control.h"

namespace quorvane::test {
namespace {

TEST(RefusedTrapHandler, ContextCallsWorkOnEveryDevice) {
  LibraryContext& context = initializedContext();
  ASSERT_EQ(context.devices.size(), 2u);
  for (int ordinal = 0; ordinal < 2; ++ordinal) {
    SCOPED_TRACE(ordinal);
    // Twice: a failed set-up would fail again on the retry.
    for (int attempt = 0; attempt < 2; ++attempt) {
      CUcontext created = nullptr;
      ASSERT_EQ(cuCtxCreate(&created, 0, ordinal), CUDA_SUCCESS);
      size_t size = 0;
      EXPECT_EQ(cuCtxGetLimit(&size, CU_LIMIT_PRINTF_FIFO_SIZE), CUDA_SUCCESS);
      EXPECT_NE(size, 0u);
      EXPECT_EQ(cuCtxDestroy(created), CUDA_SUCCESS);
    }
    Device& device = deviceAt(ordinal);
    TrapHandlerRecord record;
    ASSERT_TRUE(context.trapHandlers->find(device.kmtNode, record));
    EXPECT_NE(record.recordedCode, nullptr);
    EXPECT_NE(record.installedCode, 0u);
    void* code = nullptr;
    ASSERT_EQ(qvsimTrapHandler(device.kmtNode, &code, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(reinterpret_cast<std::uint64_t>(code), record.installedCode);
  }
}

} // namespace
} // namespace quorvane::test
