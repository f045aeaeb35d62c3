// The launch words of compiled host stubs, decoded by __quorvaneLaunchKernel
// into the shape of the dispatch the simulated GPU runs. The handle is a
// registered kernel whose device record is a stand-in with a recording twin,
// so no code object has to be linked.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include <cuda_runtime_api.h>

#include <gtest/gtest.h>

#include "code/registered_symbols.h"
#include "context/device.h"
#include "engine/stream.h"
#include "qvsim/kernel_twin.h"
#include "../../tools/cuda-compile/include/qvcc/registration.h"

namespace quorvane {
namespace {

// The dispatch shape in the units the cases use: grid counts blocks per axis rather than
// work-items, and sharedMemory is the packet's group segment size in bytes.
struct Shape {
  std::uint32_t grid[3];
  std::uint32_t block[3];
  std::uint32_t sharedMemory;
};

// Compares all seven words so EXPECT_EQ can match a recorded shape against an expected one. The
// printer below lets gtest show both shapes on a mismatch.
bool operator==(const Shape& a, const Shape& b) {
  return std::equal(a.grid, a.grid + 3, b.grid) && std::equal(a.block, a.block + 3, b.block) &&
         a.sharedMemory == b.sharedMemory;
}

std::ostream& operator<<(std::ostream& out, const Shape& shape) {
  return out << "grid " << shape.grid[0] << "x" << shape.grid[1] << "x" << shape.grid[2] << ", block "
             << shape.block[0] << "x" << shape.block[1] << "x" << shape.block[2] << ", shared "
             << shape.sharedMemory;
}

/// What one dispatch showed its twin.
struct Seen {
  // recordDispatch writes under this lock, and the test reads the fields only after
  // cudaStreamSynchronize.
  std::mutex mutex;
  int dispatches = 0;
  Shape shape{};
  std::uint64_t firstArgument = 0;
};

// The twin callback. It converts the packet's work-item counts back to blocks by dividing by the
// workgroup size: grid_size_x 640 with workgroup_size_x 64 records grid 10. A zero workgroup size
// records 0 instead of dividing. Every dispatch is counted but only the last shape is kept, which
// is why the test requires exactly one dispatch.
void recordDispatch(const void* kernarg, const hsa_kernel_dispatch_packet_t* packet, void* data) {
  auto& seen = *static_cast<Seen*>(data);
  std::lock_guard lock(seen.mutex);
  ++seen.dispatches;
  const std::uint32_t block[3] = {packet->workgroup_size_x, packet->workgroup_size_y, packet->workgroup_size_z};
  const std::uint32_t items[3] = {packet->grid_size_x, packet->grid_size_y, packet->grid_size_z};
  for (int axis = 0; axis < 3; ++axis) {
    seen.shape.block[axis] = block[axis];
    seen.shape.grid[axis] = block[axis] ? items[axis] / block[axis] : 0;
  }
  seen.shape.sharedMemory = packet->group_segment_size;
  // The first eight argument bytes hold the single uint64_t argument the test passes.
  seen.firstArgument = *static_cast<const std::uint64_t*>(kernarg);
}

struct WordCase {
  const char* name;
  std::uint64_t w1, w2, w3, w4;
  /// The dispatch expected, or none when the launch is refused with `code`.
  std::optional<Shape> shape;
  cudaError_t code = cudaSuccess;
};

// Printing only the name keeps gtest's parameter output short.
void PrintTo(const WordCase& c, std::ostream* out) { *out << c.name; }

class LaunchWords : public ::testing::TestWithParam<WordCase> {
protected:
  void SetUp() override {
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    descriptor.usage = KernelResourceUsage{0, 0, 16, 16, false};
    descriptor.address = reinterpret_cast<std::uint64_t>(&seen);
    // The BlockBeyondTheKernelsMaximum case, 1024 by 2 threads, is refused against this value.
    info.header = 1024;
    info.parameters = {std::uint64_t{8} << 32};
    const auto ordinal = reinterpret_cast<Stream*>(stream)->getDevice()->ordinal;
    // The kernel is registered at the stream's device ordinal so the launch can find its device
    // record there.
    registered.devices.resize(ordinal + 1);
    registered.devices[ordinal] = std::make_unique<DeviceKernel>(DeviceKernel{&descriptor, &descriptor, &info});
    qvsimRegisterKernelTwinForObject(descriptor.address, recordDispatch, &seen);
  }
  void TearDown() override {
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    qvsimUnregisterKernelTwinForObject(descriptor.address);
  }

  cudaStream_t stream = nullptr;
  Seen seen;
  KernelDescriptorSymbol descriptor{};
  KernelInfo info{};
  RegisteredKernel registered{nullptr, "standIn", 0, nullptr};
};

TEST_P(LaunchWords, DecodeToTheDispatchedShapeOrAreRefused) {
  const WordCase& c = GetParam();
  const std::uint64_t argument = 0x0123456789ABCDEFull;
  // The launch receives the location of a pointer to the registered kernel, not the pointer
  // itself.
  void* handle = &registered;
  const std::uint32_t result =
      __quorvaneLaunchKernel(stream, c.w1, c.w2, c.w3, c.w4, &argument, sizeof argument, &handle);
  // Waits for any dispatch to reach the twin before seen is read. A refused launch must also leave
  // seen untouched.
  ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  if (!c.shape) {
    EXPECT_EQ(result, static_cast<std::uint32_t>(c.code));
    EXPECT_EQ(cudaGetLastError(), c.code) << "the refusal is the thread's last error";
    EXPECT_EQ(seen.dispatches, 0) << "refused before anything ran";
    return;
  }
  ASSERT_EQ(result, 0u);
  ASSERT_EQ(seen.dispatches, 1);
  EXPECT_EQ(seen.shape, *c.shape);
  EXPECT_EQ(seen.firstArgument, argument) << "the argument block reaches the kernel";
}

constexpr std::uint64_t allOnes = 0xFFFFFFFFull;
// Puts a value in the upper 32-bit half of a launch word.
constexpr std::uint64_t high(std::uint64_t value) { return value << 32; }

// As the cases show, w1's low half is the shared memory size and its high half is ignored. w2
// holds block x and block z minus one. w3 holds grid x and grid z minus one. w4 holds block y
// minus one and grid y minus one. So an all-ones stored field wraps to a zero extent and is
// refused. In EveryFieldApart, w4 = 3 | high(6) gives block y 4 and grid y 7.
const WordCase wordCases[] = {
    {"OneDimensional", 0, 64, 10, 0, Shape{{10, 1, 1}, {64, 1, 1}, 0}},
    {"EveryFieldApart", 256, 8 | high(2 - 1), 5 | high(3 - 1), (4 - 1) | high(7 - 1),
     Shape{{5, 7, 3}, {8, 4, 2}, 256}},
    {"HighHalfOfSharedMemoryWordIgnored", 128 | high(0xABCD), 32, 1, 0, Shape{{1, 1, 1}, {32, 1, 1}, 128}},
    {"WidestGridInY", 0, 1, 1, high(allOnes - 1), Shape{{1, 0xFFFFFFFFu, 1}, {1, 1, 1}, 0}},
    {"AllOnesBlockZIsZero", 0, 64 | high(allOnes), 1, 0, std::nullopt, cudaErrorInvalidValue},
    {"AllOnesBlockYIsZero", 0, 64, 1, allOnes, std::nullopt, cudaErrorInvalidValue},
    {"AllOnesGridZIsZero", 0, 64, 1 | high(allOnes), 0, std::nullopt, cudaErrorInvalidValue},
    {"AllOnesGridYIsZero", 0, 64, 1, high(allOnes), std::nullopt, cudaErrorInvalidValue},
    {"ZeroGridX", 0, 64, 0, 0, std::nullopt, cudaErrorInvalidValue},
    {"ZeroBlockX", 0, 0, 1, 0, std::nullopt, cudaErrorInvalidValue},
    {"BlockBeyondTheKernelsMaximum", 0, 1024, 1, 1, std::nullopt, cudaErrorInvalidValue},
    {"SharedMemoryAtTheDeviceLimit", 65536, 64, 1, 0, Shape{{1, 1, 1}, {64, 1, 1}, 65536}},
    {"SharedMemoryBeyondTheDevice", 65537, 64, 1, 0, std::nullopt, cudaErrorInvalidValue},
};

INSTANTIATE_TEST_SUITE_P(Registration, LaunchWords, ::testing::ValuesIn(wordCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quorvane
