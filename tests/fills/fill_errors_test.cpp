// The argument checks of the memset entry points: code, text and the API
// name the failure is logged under. Empty fills succeed before any check.
#include <cuda.h>
#include <cuda_runtime_api.h>
#include <driver_functions.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logged_errors.h"

namespace {

using quorvane::test::loggedSince;
using quorvane::test::logPosition;

/// Host memory the rows may point at; fills of it are host fills.
std::uint8_t* target() {
  // One 64 KiB host buffer, made on the first call and shared by every row and test in this file.
  static std::vector<std::uint8_t> memory(1 << 16);
  return memory.data();
}

// The host buffer's address as a CUdeviceptr, for the driver entry points.
CUdeviceptr targetAddress() { return reinterpret_cast<CUdeviceptr>(target()); }

constexpr std::size_t deviceBytes = 4096;

/// Device memory of `deviceBytes` the rows fill up to and past its end.
std::uint8_t* device() {
  // Allocated once, on the first row that asks for it. EXPECT_EQ records a failed allocation
  // without leaving the lambda.
  static std::uint8_t* memory = [] {
    void* made = nullptr;
    EXPECT_EQ(cudaMalloc(&made, deviceBytes), cudaSuccess);
    return static_cast<std::uint8_t*>(made);
  }();
  return memory;
}

CUdeviceptr deviceAddress() { return reinterpret_cast<CUdeviceptr>(device()); }

/// Device memory released right before the fill, so that nothing else was
/// placed there meanwhile.
void* freedDevice() {
  void* made = nullptr;
  // 2 << 20 is 2 MiB. The pointer is returned after cudaFree, so the rows that fill it expect "is
  // not allocated memory".
  EXPECT_EQ(cudaMalloc(&made, 2 << 20), cudaSuccess);
  EXPECT_EQ(cudaFree(made), cudaSuccess);
  return made;
}

// One row holds the call to make and the code it must return, where 0 means success. For a
// failure, the row also holds the API name and a piece of the text, and both must appear in the
// log.
struct ErrorCase {
  const char* name;
  std::function<int()> call;
  int code;
  /// The logged text, with the API name it is logged under; empty for
  /// success.
  const char* apiName;
  const char* message;
};

// Several rows probe limits. A one-row 2D fill passes with a pitch of 64 below a width of 100,
// while two rows are refused. The D2D32 width of 20 counts 4-byte elements, which is 80 bytes past
// a pitch of 64. 96 + 4000 bytes ends exactly on the 4096-byte allocation, and one more byte runs
// past it. Five rows of pitch 1024 need 5120 bytes, and 4096/4 + 1 words are 4100 bytes.
const ErrorCase errorCases[] = {
    {"MemsetNullEmpty", [] { return int(cudaMemset(nullptr, 0, 0)); }, 0, "", ""},
    {"Memset2DNullEmpty", [] { return int(cudaMemset2D(nullptr, 0, 0, 0, 5)); }, 0, "", ""},
    {"Memset3DNoDepth",
     [] {
       // A depth of 0 leaves nothing to fill, and the row expects success despite the null
       // pointer.
       return int(cudaMemset3D(make_cudaPitchedPtr(nullptr, 64, 64, 4), 0, make_cudaExtent(64, 4, 0)));
     },
     0, "", ""},
    {"MemsetD8NullEmpty", [] { return int(cuMemsetD8_v2(0, 0, 0)); }, 0, "", ""},
    {"MemsetNull", [] { return int(cudaMemset(nullptr, 0, 16)); }, 1, "cudaMemset", "`p.dst` is null"},
    {"MemsetAsyncNull", [] { return int(cudaMemsetAsync(nullptr, 0, 16, nullptr)); }, 1, "cudaMemsetAsync",
     "`p.dst` is null"},
    {"Memset2DPitchBelowWidth", [] { return int(cudaMemset2D(target(), 64, 0, 100, 2)); }, 1, "cudaMemset2D",
     "pitch < width"},
    {"Memset2DOneRowIgnoresPitch", [] { return int(cudaMemset2D(target(), 64, 0, 100, 1)); }, 0, "", ""},
    {"Memset3DPitchBelowWidth",
     [] {
       // The pitch of 32 is below the width of 64, so the row is refused even though target() is
       // valid host memory.
       return int(cudaMemset3D(make_cudaPitchedPtr(target(), 32, 64, 4), 0, make_cudaExtent(64, 4, 3)));
     },
     1, "cudaMemset3D", "pitch < width"},
    {"MemsetD16NullEmpty", [] { return int(cuMemsetD16_v2(0, 0, 0)); }, 1, "cuMemsetD16", "`p.dst` is null"},
    {"MemsetD16ValidEmpty", [] { return int(cuMemsetD16_v2(targetAddress(), 0, 0)); }, 0, "", ""},
    {"MemsetD16PtdsNamedPlain", [] { return int(cuMemsetD16_v2_ptds(0, 0, 4)); }, 1, "cuMemsetD16",
     "`p.dst` is null"},
    {"MemsetD32PtdsNamed", [] { return int(cuMemsetD32_v2_ptds(0, 0, 4)); }, 1, "cuMemsetD32_ptds",
     "`p.dst` is null"},
    {"MemsetD2D32PitchInElements", [] { return int(cuMemsetD2D32_v2(targetAddress(), 64, 1, 20, 2)); }, 1,
     "cuMemsetD2D32", "pitch < width"},
    {"MemsetD2D16AsyncLoggedAsD32", [] { return int(cuMemsetD2D16Async(0, 64, 1, 8, 2, nullptr)); }, 1,
     "cuMemsetD32Async", "`p.dst` is null"},
    {"MemsetD2D32AsyncLoggedAsD32", [] { return int(cuMemsetD2D32Async(0, 64, 1, 8, 2, nullptr)); }, 1,
     "cuMemsetD32Async", "`p.dst` is null"},
    {"WriteValue32NullLoggedAsD32", [] { return int(cuStreamWriteValue32_v2(nullptr, 0, 1, 1)); }, 1,
     "cuMemsetD32Async", "`p.dst` is null"},
    {"MemsetD8AsyncNull", [] { return int(cuMemsetD8Async(0, 1, 8, nullptr)); }, 1, "cuMemsetD8Async",
     "`p.dst` is null"},
    {"MemsetBeyondTheAddressSpace", [] { return int(cudaMemset(target(), 0, SIZE_MAX)); }, 1, "cudaMemset",
     "fill extends past the end of the address space"},
    {"Memset3DSlicePitchWraps",
     [] {
       // A pitch of 2^40 times an ysize of 2^30 is 2^70, which does not fit in 64 bits.
       return int(cudaMemset3D(make_cudaPitchedPtr(target(), 1ull << 40, 16, 1ull << 30), 0,
                               make_cudaExtent(16, 2, 2)));
     },
     1, "cudaMemset3D", "pitch × ysize wraps"},
    {"MemsetToTheLastByte", [] { return int(cudaMemset(device() + 96, 0, deviceBytes - 96)); }, 0, "", ""},
    {"MemsetPastTheEnd", [] { return int(cudaMemset(device() + 96, 0, deviceBytes - 95)); }, 1, "cudaMemset",
     "The fill destination runs past the end of its allocation"},
    {"MemsetAsyncPastTheEnd", [] { return int(cudaMemsetAsync(device(), 0, 1 << 24, nullptr)); }, 1,
     "cudaMemsetAsync", "The fill destination runs past the end of its allocation"},
    {"Memset2DLastRowPastTheEnd", [] { return int(cudaMemset2D(device(), 1024, 0, 1024, 5)); }, 1, "cudaMemset2D",
     "The fill destination runs past the end of its allocation"},
    {"MemsetD32PastTheEnd", [] { return int(cuMemsetD32_v2(deviceAddress(), 7, deviceBytes / 4 + 1)); }, 1,
     "cuMemsetD32", "The fill destination runs past the end of its allocation"},
    {"MemsetFreedDeviceMemory", [] { return int(cudaMemset(freedDevice(), 0, 4096)); }, 1, "cudaMemset",
     "is not allocated memory"},
    {"MemsetD8AsyncFreedDeviceMemory",
     [] { return int(cuMemsetD8Async(reinterpret_cast<CUdeviceptr>(freedDevice()), 1, 64, nullptr)); }, 1,
     "cuMemsetD8Async", "is not allocated memory"},
};

class FillEntryPointErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(FillEntryPointErrors, CodeTextAndName) {
  const ErrorCase& row = GetParam();
  // The log position is taken before the call, so loggedSince reads only what this row caused.
  const std::uint32_t position = logPosition();
  EXPECT_EQ(row.call(), row.code);
  // Every row, whether it succeeds or is refused, must leave the device synchronizing without an
  // error.
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  // A success row has no logged text to look for.
  if (row.code == 0) return;
  const std::string logged = loggedSince(position);
  EXPECT_THAT(logged, ::testing::HasSubstr(row.message));
  EXPECT_THAT(logged, ::testing::HasSubstr(row.apiName));
}

// Each instance is named after its row's name field.
INSTANTIATE_TEST_SUITE_P(Fills, FillEntryPointErrors, ::testing::ValuesIn(errorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FillEntryPoints, OnlyTheLowByteOfARuntimeValueCounts) {
  // 0x1AB and -85 share the low byte 0xAB, since -85 is 256 - 85 = 171 = 0xAB in two's complement.
  // So every value must fill all 256 bytes with 0xAB.
  for (int value : {0xAB, 0x1AB, -85}) {
    ASSERT_EQ(cudaMemset(target(), value, 256), cudaSuccess);
    EXPECT_EQ(std::vector<std::uint8_t>(target(), target() + 256), std::vector<std::uint8_t>(256, 0xAB)) << value;
  }
}

TEST(FillEntryPoints, WriteValue32StoresOneWordWhateverTheFlags) {
  // Flags 0 and 1 must both store the word into words[1] on the legacy stream and leave the 7s on
  // either side untouched.
  for (unsigned flags : {0u, 1u}) {
    std::uint32_t words[3] = {7, 7, 7};
    ASSERT_EQ(cuStreamWriteValue32_v2(nullptr, reinterpret_cast<CUdeviceptr>(&words[1]), 0xA5A5F00D, flags),
              CUDA_SUCCESS);
    ASSERT_EQ(cuStreamSynchronize(nullptr), CUDA_SUCCESS);
    EXPECT_EQ(words[0], 7u);
    EXPECT_EQ(words[1], 0xA5A5F00Du) << flags;
    EXPECT_EQ(words[2], 7u);
  }
}

} // namespace
