// The device printf ring drained through a context: by the trap-flag check
// of a synchronization and by the context's destruction. The test plays the
// device: it writes records into the ring and sets the trap flags word.
#include <cuda.h>

#include <atomic>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <quorvane/library_context.h>

#include "context/cuda_context.h"
#include "context/printf_buffer.h"
#include "host_context_services.h"
#include "printf_payload.h"

namespace {

using quorvane::CUDAContext;
using quorvane::test::PrintfPayload;

// Each test gets its own context from cuCtxCreate and sends the library's printf output into
// `output`, so a test reads exactly what a drain printed. The handle is reinterpreted as the
// context object so the tests can reach its ring header and trap flags the way device code would.
class PrintfDrainTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(cuCtxCreate(&handle, 0, 0), CUDA_SUCCESS);
    context = reinterpret_cast<CUDAContext*>(handle);
    // Four records.
    ASSERT_EQ(cuCtxSetLimit(CU_LIMIT_PRINTF_FIFO_SIZE, 512), CUDA_SUCCESS);
    library = quorvane::LibraryContext::get(true);
    // The previous stream is saved so TearDown can put it back and the redirection into this
    // fixture's `output` does not outlive the test.
    savedStream = library->printfStream;
    library->printfStream = &output;
  }

  void TearDown() override {
    // A test that destroys the context itself sets `handle` to null, so this skips a second
    // destroy of the same context.
    if (handle) {
      EXPECT_EQ(cuCtxDestroy(handle), CUDA_SUCCESS);
    }
    library->printfStream = savedStream;
  }

  // Returns a snapshot copied out of the context's header memory. Later writes to the ring do not
  // change an earlier snapshot, so re-read it after each drain.
  quorvane::PrintfRingHeader header() const {
    quorvane::PrintfRingHeader value;
    std::memcpy(&value, reinterpret_cast<const void*>(context->printfHeaderAddress()), sizeof(value));
    return value;
  }

  /// Device code's side: a message in the ring and the header's count.
  void devicePrintf(std::uint64_t key, const std::vector<std::uint8_t>& payload, std::uint64_t count) {
    // Reads the header to find the ring's buffer and size, writes the message from slot key - 1
    // on, then writes the whole header back with `count` replaced. The caller sets the count
    // rather than it being incremented, so a test can claim more messages than the ring holds.
    quorvane::PrintfRingHeader ring = header();
    quorvane::test::writeRingMessage(reinterpret_cast<std::uint8_t*>(ring.buffer), ring.log2Capacity, key, payload);
    ring.count = count;
    std::memcpy(reinterpret_cast<void*>(context->printfHeaderAddress()), &ring, sizeof(ring));
  }

  void raiseTrapFlags(std::uint32_t flags) {
    // fetch_or keeps any flags already raised, so a test can set several flags in one call or in
    // several calls.
    reinterpret_cast<std::atomic<std::uint32_t>*>(context->trapFlags.address)->fetch_or(flags);
  }

  CUcontext handle = nullptr;
  CUDAContext* context = nullptr;
  quorvane::LibraryContext* library = nullptr;
  std::ostream* savedStream = nullptr;
  std::ostringstream output;
};

// The first synchronize prints the message and empties the ring (count back to 0). The second
// prints nothing more, so the pending flag was consumed along with the records.
TEST_F(PrintfDrainTest, SynchronizeDrainsPendingOutputOnce) {
  devicePrintf(1, PrintfPayload("value %d\n").arg(42).finish(), 1);
  raiseTrapFlags(CUDAContext::PrintfPending);
  ASSERT_EQ(cuCtxSynchronize(), CUDA_SUCCESS);
  EXPECT_EQ(output.str(), "value 42\n");
  EXPECT_EQ(header().count, 0u);
  ASSERT_EQ(cuCtxSynchronize(), CUDA_SUCCESS);
  EXPECT_EQ(output.str(), "value 42\n");
}

TEST_F(PrintfDrainTest, LostRecordsPrintTheTruncationLine) {
  // Keys 2 to 5 fill all four slots of the ring set up in SetUp, but a count of 5 says five
  // messages were written. Key 1 was lost, so the drain prints the truncation line first and then
  // the four survivors in key order.
  for (std::uint64_t key = 2; key <= 5; ++key)
    devicePrintf(key, PrintfPayload("%u;").arg(static_cast<std::uint32_t>(key)).finish(), 5);
  raiseTrapFlags(CUDAContext::PrintfPending);
  ASSERT_EQ(cuCtxSynchronize(), CUDA_SUCCESS);
  EXPECT_EQ(output.str(), std::string(quorvane::printfTruncationLine) + "2;3;4;5;");
}

TEST_F(PrintfDrainTest, WritingConversionNeverReachesTheFormatter) {
  // A format that would make the host write through the argument's value.
  std::uint64_t target = 0;
  devicePrintf(1, PrintfPayload("%lln").arg(reinterpret_cast<std::uint64_t>(&target)).finish(), 1);
  raiseTrapFlags(CUDAContext::PrintfPending);
  ASSERT_EQ(cuCtxSynchronize(), CUDA_SUCCESS);
  // Both checks matter: the target stays 0, so nothing was written through the argument, and the
  // output is empty, so the message was not formatted at all.
  EXPECT_EQ(target, 0u);
  EXPECT_EQ(output.str(), "");
}

TEST_F(PrintfDrainTest, DeviceStringIsCopiedThroughTheDevice) {
  std::uint64_t text = quorvane::test::hostServices().allocateDeviceData(16);
  // Twelve bytes are copied: the eleven characters and their terminator. The payload carries only
  // the address, so the drain has to fetch the text from that memory.
  std::memcpy(reinterpret_cast<void*>(text), "device text", 12);
  devicePrintf(1, PrintfPayload("[%s]").addressText(text).finish(), 1);
  raiseTrapFlags(CUDAContext::PrintfPending);
  ASSERT_EQ(cuCtxSynchronize(), CUDA_SUCCESS);
  EXPECT_EQ(output.str(), "[device text]");
  quorvane::test::hostServices().freeApplicationMemory(text);
}

TEST_F(PrintfDrainTest, AssertionWinsOverTrapAndPrintsToStandardError) {
  devicePrintf(1, PrintfPayload("assert message\n").finish(), 1);
  // With all three flags raised, the result is CUDA_ERROR_ASSERT, not a launch failure. The
  // message goes to standard error instead of `output`, and the library's stream is still `output`
  // afterwards. The second synchronize succeeds, so all three flags were cleared by the first.
  raiseTrapFlags(CUDAContext::PrintfPending | CUDAContext::AssertionFailed | CUDAContext::TrapCalled);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(cuCtxSynchronize(), CUDA_ERROR_ASSERT);
  std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("assert message\n"), std::string::npos);
  EXPECT_EQ(output.str(), "");
  EXPECT_EQ(library->printfStream, &output);
  EXPECT_EQ(cuCtxSynchronize(), CUDA_SUCCESS);
}

TEST_F(PrintfDrainTest, TrapAlone) {
  // A trap with no printf pending fails one synchronize with CUDA_ERROR_LAUNCH_FAILED. The next
  // one succeeds, so the flag is reported only once.
  raiseTrapFlags(CUDAContext::TrapCalled);
  EXPECT_EQ(cuCtxSynchronize(), CUDA_ERROR_LAUNCH_FAILED);
  EXPECT_EQ(cuCtxSynchronize(), CUDA_SUCCESS);
}

TEST_F(PrintfDrainTest, DestroyDrainsWithoutTheTrapFlag) {
  // No trap flag is raised here, so only the destruction can have drained the message.
  devicePrintf(1, PrintfPayload("at teardown\n").finish(), 1);
  ASSERT_EQ(cuCtxDestroy(handle), CUDA_SUCCESS);
  handle = nullptr;
  EXPECT_EQ(output.str(), "at teardown\n");
}

TEST_F(PrintfDrainTest, ResizeDrainsTheOldRing) {
  devicePrintf(1, PrintfPayload("before resize\n").finish(), 1);
  // Resizing drains the old ring before replacing it. The new log2 capacity of 5 (32 records)
  // matches 4096 / 128 = 32, just as SetUp's 512 / 128 gives four records.
  ASSERT_EQ(cuCtxSetLimit(CU_LIMIT_PRINTF_FIFO_SIZE, 4096), CUDA_SUCCESS);
  EXPECT_EQ(output.str(), "before resize\n");
  EXPECT_EQ(header().log2Capacity, 5u);
}

} // namespace
