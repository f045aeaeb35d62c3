// IPC memory handles through the entry points: memory shared with a child
// process in both directions, open and close counts, closing after queued
// work, and the handles and arguments the entry points refuse.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <cuda.h>
#include <cuda_runtime.h>

#include "ipc_test_support.h"
#include "memory_api_test_support.h"
#include "subprocess.h"

namespace quorvane::test {
namespace {

using quorvane::testing::expectChildPassed;
using quorvane::testing::runSelf;

// Tests that IPC memory handles let processes share memory. The parent allocates memory, fills it
// with the seed-1 pattern and exports a handle. It then runs a child test of this same binary,
// passing the handle's text and the size in these two environment variables. The child checks the
// bytes, writes the seed-2 pattern back and closes the handle before the parent reads the memory
// again. Other tests cover a handle whose exporter has exited, counted opens and closes, a close
// that waits for queued stream work, and a table of refused calls built on one lazily made set of
// objects.
constexpr const char* handleVariable = "QUORVANE_IPC_HANDLE";
constexpr const char* sizeVariable = "QUORVANE_IPC_SIZE";

// Byte i is seed + i % 253, wrapped to a byte; seed 1 gives 1, 2, … 253, 1, …. The period is 253,
// so a block shifted by 256 or by 4096 bytes (4096 % 253 = 48) reads differently and a misplaced
// copy shows.
std::vector<unsigned char> pattern(std::size_t size, unsigned char seed) {
  std::vector<unsigned char> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(seed + i % 253);
  return bytes;
}

// In the child: the parent's bytes are visible, and the child's reach the
// parent.
QUORVANE_CHILD_TEST(IpcMemoryChild, ReadsThenWritesTheSharedMemory) {
  // Both variables are set only when the parent starts this test through runSelf, so a direct run
  // fails here.
  const char* text = std::getenv(handleVariable);
  const char* sizeText = std::getenv(sizeVariable);
  ASSERT_TRUE(text && sizeText) << "the parent gives the handle and the size";
  const std::size_t size = std::stoul(sizeText);
  void* shared = nullptr;
  // Decodes the text the parent made with handleText; the runtime accepts only this flag.
  ASSERT_EQ(cudaIpcOpenMemHandle(&shared, handleFromText(text), cudaIpcMemLazyEnablePeerAccess), cudaSuccess);
  std::vector<unsigned char> seen(size);
  // With cudaMemcpyDefault the runtime infers the direction, so the same copy serves device memory
  // and pinned host memory.
  ASSERT_EQ(cudaMemcpy(seen.data(), shared, size, cudaMemcpyDefault), cudaSuccess);
  EXPECT_EQ(seen, pattern(size, 1));
  const std::vector<unsigned char> answer = pattern(size, 2);
  // The parent checks for this seed-2 pattern once the child has exited.
  ASSERT_EQ(cudaMemcpy(shared, answer.data(), size, cudaMemcpyDefault), cudaSuccess);
  EXPECT_EQ(cudaIpcCloseMemHandle(shared), cudaSuccess);
}

// In the child: exports memory and ends, so that the parent holds a handle
// of a process that is gone.
QUORVANE_CHILD_TEST(IpcMemoryChild, ExportsAndEnds) {
  void* memory = nullptr;
  ASSERT_EQ(cudaMalloc(&memory, 4096), cudaSuccess);
  cudaIpcMemHandle_t handle;
  ASSERT_EQ(cudaIpcGetMemHandle(&handle, memory), cudaSuccess);
  // Written to stdout so the parent can find the handle after the "HANDLE=" marker; the allocation
  // is not freed, and the process then exits.
  std::printf("HANDLE=%s\n", handleText(handle).c_str());
}

// One kind of shareable memory: how to allocate and free it, and the byte count the test shares.
struct SharedKind {
  const char* name;
  std::function<void*(std::size_t)> allocate;
  std::function<cudaError_t(void*)> free;
  std::size_t size;
};

// 5000 and 3000 are not whole pages, and 5 << 20 (5 MiB) spans at least three 2 MiB blocks.
const SharedKind sharedKinds[] = {
    {"DeviceMemory",
     [](std::size_t size) {
       void* p = nullptr;
       EXPECT_EQ(cudaMalloc(&p, size), cudaSuccess);
       return p;
     },
     cudaFree, 5000},
    // Over several 2 MiB blocks of the medium region.
    {"DeviceMemoryOverSeveralBlocks",
     [](std::size_t size) {
       void* p = nullptr;
       EXPECT_EQ(cudaMalloc(&p, size), cudaSuccess);
       return p;
     },
     cudaFree, 5 << 20},
    {"PinnedHostMemory",
     [](std::size_t size) {
       void* p = nullptr;
       EXPECT_EQ(cudaHostAlloc(&p, size, 0), cudaSuccess);
       return p;
     },
     cudaFreeHost, 3000},
};

TEST(IpcMemory, ChildProcessSeesAndChangesTheParentsMemory) {
  for (const SharedKind& kind : sharedKinds) {
    SCOPED_TRACE(kind.name);
    void* memory = kind.allocate(kind.size);
    const std::vector<unsigned char> bytes = pattern(kind.size, 1);
    ASSERT_EQ(cudaMemcpy(memory, bytes.data(), kind.size, cudaMemcpyDefault), cudaSuccess);
    cudaIpcMemHandle_t handle;
    // A pointer inside the allocation shares all of it.
    ASSERT_EQ(cudaIpcGetMemHandle(&handle, static_cast<char*>(memory) + 100), cudaSuccess);
    // runSelf returns only after the child has exited, so the read below sees whatever the child
    // left behind.
    expectChildPassed(runSelf("IpcMemoryChild.ReadsThenWritesTheSharedMemory",
                              {{handleVariable, handleText(handle)}, {sizeVariable, std::to_string(kind.size)}}));
    std::vector<unsigned char> seen(kind.size);
    ASSERT_EQ(cudaMemcpy(seen.data(), memory, kind.size, cudaMemcpyDefault), cudaSuccess);
    // Seeing the seed-2 bytes here shows the child's writes reached the parent's allocation.
    EXPECT_EQ(seen, pattern(kind.size, 2));
    EXPECT_EQ(kind.free(memory), cudaSuccess);
  }
}

TEST(IpcMemory, HandleOfAProcessThatEndedIsRefused) {
  const auto result = runSelf("IpcMemoryChild.ExportsAndEnds", {});
  expectChildPassed(result);
  const std::size_t at = result.output.find("HANDLE=");
  ASSERT_NE(at, std::string::npos) << result.output;
  // Skips the 7-character "HANDLE=" marker and takes the 128 characters of handle text that follow
  // it.
  const cudaIpcMemHandle_t handle = handleFromText(result.output.substr(at + 7, 128));
  void* opened = nullptr;
  // 304 is the code the runtime returns when the exporting process is gone; the logged text is
  // checked as well.
  expectLoggedError({"ExporterGone",
                     [&] { return int(cudaIpcOpenMemHandle(&opened, handle, cudaIpcMemLazyEnablePeerAccess)); },
                     304, "[cudaIpcOpenMemHandle] IPC memory handle's exporting process has ended."});
  // A refused open leaves the output pointer untouched at null.
  EXPECT_EQ(opened, nullptr);
}

TEST(IpcMemory, OpensAndClosesAreCounted) {
  void* memory = nullptr;
  ASSERT_EQ(cudaMalloc(&memory, 256), cudaSuccess);
  cudaIpcMemHandle_t handle;
  ASSERT_EQ(cudaIpcGetMemHandle(&handle, memory), cudaSuccess);
  void *first = nullptr, *second = nullptr;
  // Opens this process's own handle. The runtime and driver opens below share one mapping, counted
  // once per open.
  ASSERT_EQ(cudaIpcOpenMemHandle(&first, handle, cudaIpcMemLazyEnablePeerAccess), cudaSuccess);
  CUdeviceptr third = 0;
  CUipcMemHandle driverHandle;
  std::memcpy(&driverHandle, &handle, sizeof(handle));
  ASSERT_EQ(cuIpcOpenMemHandle_v2(&third, driverHandle, CU_IPC_MEM_LAZY_ENABLE_PEER_ACCESS), CUDA_SUCCESS);
  ASSERT_EQ(cudaIpcOpenMemHandle(&second, handle, cudaIpcMemLazyEnablePeerAccess), cudaSuccess);
  // Repeated opens return one address, separate from the original allocation but reporting its 256
  // bytes.
  EXPECT_EQ(first, second);
  EXPECT_EQ(reinterpret_cast<CUdeviceptr>(first), third);
  EXPECT_NE(first, memory);
  EXPECT_EQ(pointerInfo(first).size, 256u);

  // Three opens need three closes, whether through the runtime or the driver. The import stays
  // recorded until the last one, and a fourth close is refused.
  EXPECT_EQ(cudaIpcCloseMemHandle(first), cudaSuccess);
  EXPECT_EQ(cuIpcCloseMemHandle(third), CUDA_SUCCESS);
  EXPECT_TRUE(isRecorded(first)) << "one open is left";
  EXPECT_EQ(cudaIpcCloseMemHandle(first), cudaSuccess);
  EXPECT_FALSE(isRecorded(first));
  EXPECT_EQ(cudaIpcCloseMemHandle(first), cudaErrorInvalidValue) << "closed: nothing left to close";
  EXPECT_EQ(cudaFree(memory), cudaSuccess);
}

/// Runs after the queued copy: whether the import was still there for it.
struct LateCheck {
  // The imported address whose record is checked.
  void* imported;
  std::atomic<bool> recordedAfterCopy{false};
  static void check(void* self) {
    auto* late = static_cast<LateCheck*>(self);
    // Runs on the stream after the copy, noting whether the import was still recorded at that
    // point.
    late->recordedAfterCopy = isRecorded(late->imported);
  }
};

TEST(IpcMemory, CloseWaitsForWorkQueuedBeforeIt) {
  void* memory = nullptr;
  ASSERT_EQ(cudaMalloc(&memory, 4096), cudaSuccess);
  cudaIpcMemHandle_t handle;
  ASSERT_EQ(cudaIpcGetMemHandle(&handle, memory), cudaSuccess);
  void* imported = nullptr;
  ASSERT_EQ(cudaIpcOpenMemHandle(&imported, handle, cudaIpcMemLazyEnablePeerAccess), cudaSuccess);
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  // Holds the stream in its wait host function until release is set below, so the copy stays
  // queued.
  StreamBlock block;
  LateCheck late{imported};
  const std::vector<unsigned char> bytes = pattern(4096, 5);
  // Order matters: block, then the copy into the import, then the check. The check therefore sees
  // the state right after the copy.
  ASSERT_EQ(cudaLaunchHostFunc(stream, StreamBlock::wait, &block), cudaSuccess);
  ASSERT_EQ(cudaMemcpyAsync(imported, bytes.data(), bytes.size(), cudaMemcpyHostToDevice, stream), cudaSuccess);
  ASSERT_EQ(cudaLaunchHostFunc(stream, LateCheck::check, &late), cudaSuccess);

  // The close runs on another thread because it is expected to wait for the queued copy. That copy
  // waits for the release this thread sets, so a close here would never return.
  std::future<cudaError_t> closed = std::async(std::launch::async, [imported] { return cudaIpcCloseMemHandle(imported); });
  // Time for a close that does not wait to unmap the memory under the copy.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  block.release.set_value();
  // get() joins the close, which must succeed once the stream has drained.
  EXPECT_EQ(closed.get(), cudaSuccess);
  EXPECT_TRUE(late.recordedAfterCopy) << "the import was closed under the queued copy";
  std::vector<unsigned char> seen(bytes.size());
  ASSERT_EQ(cudaMemcpy(seen.data(), memory, seen.size(), cudaMemcpyDeviceToHost), cudaSuccess);
  // The copy through the import landed in the exporter's allocation.
  EXPECT_EQ(seen, bytes);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  EXPECT_EQ(cudaFree(memory), cudaSuccess);
}

/// Memory and handles the error rows refer to, made once.
struct Objects {
  void* device = nullptr;
  void* registered = nullptr;
  cudaIpcMemHandle_t handle{};
  void* imported = nullptr;
  Objects() {
    cudaMalloc(&device, 4096);
    // Page-aligned so the whole 4096 bytes can be registered with the runtime.
    registered = std::aligned_alloc(4096, 4096);
    cudaHostRegister(registered, 4096, 0);
    cudaIpcGetMemHandle(&handle, device);
    // An import of this process's own handle, used by the rows that reject imported memory.
    cudaIpcOpenMemHandle(&imported, handle, cudaIpcMemLazyEnablePeerAccess);
  }
  /// The handle with one byte changed.
  cudaIpcMemHandle_t with(std::size_t index, unsigned char value) const {
    // A copy of the genuine handle, so each row changes just one byte of it.
    cudaIpcMemHandle_t changed = handle;
    changed.reserved[index] = static_cast<char>(value);
    return changed;
  }
};

Objects& objects() {
  static Objects made;
  return made;
}

// Builds an expected message with the address, formatted by hex, placed between the two parts.
std::string at(const char* before, void* address, const char* after) {
  return std::string(before) + hex(address) + after;
}

// Opens with the one accepted flag and returns the error as an int, so each handle row only has to
// supply its changed handle.
int open(const cudaIpcMemHandle_t& handle) {
  void* opened = nullptr;
  return cudaIpcOpenMemHandle(&opened, handle, cudaIpcMemLazyEnablePeerAccess);
}

// Argument errors expect code 1 and damaged descriptors code 2. The byte indices and values of the
// handle rows follow the descriptor fields their names give.
std::vector<ErrorCase> errorCases() {
  const Objects& made = objects();
  // Its address belongs to no allocation known to the runtime.
  static int onStack;
  return {
      {"GetNullHandle", [&] { return int(cudaIpcGetMemHandle(nullptr, made.device)); }, 1,
       "[cudaIpcGetMemHandle] `handle` is null"},
      {"GetNullPointer",
       [] {
         cudaIpcMemHandle_t h;
         return int(cudaIpcGetMemHandle(&h, nullptr));
       },
       1, "[cudaIpcGetMemHandle] `devPtr` is null"},
      {"GetUnknownPointer",
       [] {
         cudaIpcMemHandle_t h;
         return int(cudaIpcGetMemHandle(&h, &onStack));
       },
       1, "[cudaIpcGetMemHandle] devPtr is unknown pointer"},
      {"GetRegisteredHostMemory",
       [&] {
         cudaIpcMemHandle_t h;
         return int(cudaIpcGetMemHandle(&h, made.registered));
       },
       1, "[cudaIpcGetMemHandle] devPtr is not associated with a VELDO allocator"},
      {"GetImportedMemory",
       [&] {
         CUipcMemHandle h;
         return int(cuIpcGetMemHandle(&h, reinterpret_cast<CUdeviceptr>(made.imported)));
       },
       1, "[cuIpcGetMemHandle] devPtr is not associated with a VELDO allocator"},
      {"OpenNullOutput", [&] { return int(cudaIpcOpenMemHandle(nullptr, made.handle, 1)); }, 1,
       "[cudaIpcOpenMemHandle] `devPtr` is null"},
      {"OpenFlagsZero",
       [&] {
         void* p = nullptr;
         return int(cudaIpcOpenMemHandle(&p, made.handle, 0));
       },
       1, "[cudaIpcOpenMemHandle] flags != cudaIpcMemLazyEnablePeerAccess"},
      {"DriverOpenFlagsTwo",
       [&] {
         CUdeviceptr p = 0;
         CUipcMemHandle h;
         std::memcpy(&h, &made.handle, sizeof(h));
         return int(cuIpcOpenMemHandle(&p, h, 2));
       },
       1, "[cuIpcOpenMemHandle] flags != cudaIpcMemLazyEnablePeerAccess"},
      {"OpenPaddingNotZero", [&] { return open(made.with(5, 1)); }, 2,
       "[cudaIpcOpenMemHandle] IPC memory descriptor is malformed."},
      {"OpenUnusedFlagBit", [&] { return open(made.with(28, made.handle.reserved[28] | 0x80)); }, 2,
       "[cudaIpcOpenMemHandle] IPC memory descriptor is malformed."},
      {"OpenTailNotZero", [&] { return open(made.with(40, 0xFF)); }, 2,
       "[cudaIpcOpenMemHandle] IPC memory descriptor is malformed."},
      {"OpenBlockBelowAPage", [&] { return open(made.with(28, 11)); }, 2,
       "[cudaIpcOpenMemHandle] IPC memory descriptor has bad block size."},
      {"OpenBlockOfLog2_63", [&] { return open(made.with(28, 63)); }, 2,
       "[cudaIpcOpenMemHandle] IPC memory descriptor has bad block size."},
      {"OpenOffsetPastTheSegment", [&] { return open(made.with(15, 0x40)); }, 2,
       "[cudaIpcOpenMemHandle] IPC memory descriptor points past its shared segment."},
      {"CloseNull", [] { return int(cudaIpcCloseMemHandle(nullptr)); }, 1, "[cudaIpcCloseMemHandle] `devPtr` is null"},
      {"CloseAllocation", [&] { return int(cudaIpcCloseMemHandle(made.device)); }, 1,
       at("[cudaIpcCloseMemHandle] Attempt to unimport IPC memory at ", made.device, " that is not imported")},
      {"CloseInsideImport",
       [&] { return int(cuIpcCloseMemHandle(reinterpret_cast<CUdeviceptr>(made.imported) + 16)); }, 1,
       at("[cuIpcCloseMemHandle] Attempt to unimport IPC memory using pointer ",
          static_cast<char*>(made.imported) + 16, " not at the start of the imported range")},
      {"FreeImport", [&] { return int(cudaFree(made.imported)); }, 1,
       at("[cudaFree] Attempt to free IPC memory at ", made.imported, " instead of closing it")},
  };
}

TEST(IpcMemoryErrors, EachRowFailsWithItsCodeAndText) {
  // Each row runs once; expectLoggedError checks both the returned code and the logged text.
  for (const ErrorCase& row : errorCases()) {
    SCOPED_TRACE(row.name);
    expectLoggedError(row);
  }
  // The refused handles left the genuine one usable.
  void* again = nullptr;
  // Reopening the genuine handle yields the existing import's address and adds one open. The close
  // below takes it back, leaving the open held by the objects.
  ASSERT_EQ(cudaIpcOpenMemHandle(&again, objects().handle, cudaIpcMemLazyEnablePeerAccess), cudaSuccess);
  EXPECT_EQ(again, objects().imported);
  EXPECT_EQ(cudaIpcCloseMemHandle(again), cudaSuccess);
}

} // namespace
} // namespace quorvane::test
