// The unversioned 32-bit entry points: each writes its message naming itself
// and ends the process. The message goes to standard output without a line
// end, so the child points standard output at standard error, where the
// death test reads it: it arrives only if it was flushed before the abort.
#include <cuda.h>

#include <functional>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// The arguments are nulls and zeros because each call is expected to end the process before using
// them.
struct LegacyCase {
  const char* name;
  std::function<void()> call;
};

const LegacyCase legacyCases[] = {
    {"cuMemAlloc", [] { cuMemAlloc(nullptr, 16); }},
    {"cuMemAllocPitch", [] { cuMemAllocPitch(nullptr, nullptr, 16, 16, 4); }},
    {"cuMemAllocHost", [] { cuMemAllocHost(nullptr, 16); }},
    {"cuMemFree", [] { cuMemFree(0); }},
    {"cuMemcpy2D", [] { cuMemcpy2D(nullptr); }},
    {"cuMemcpy2DAsync", [] { cuMemcpy2DAsync(nullptr, nullptr); }},
    {"cuMemcpy2DUnaligned", [] { cuMemcpy2DUnaligned(nullptr); }},
    {"cuMemcpyHtoD", [] { cuMemcpyHtoD(0, nullptr, 0); }},
    {"cuMemcpyHtoDAsync", [] { cuMemcpyHtoDAsync(0, nullptr, 0, nullptr); }},
    {"cuMemcpyDtoH", [] { cuMemcpyDtoH(nullptr, 0, 0); }},
    {"cuMemcpyDtoHAsync", [] { cuMemcpyDtoHAsync(nullptr, 0, 0, nullptr); }},
    {"cuMemcpyDtoD", [] { cuMemcpyDtoD(0, 0, 0); }},
    {"cuMemcpyDtoDAsync", [] { cuMemcpyDtoDAsync(0, 0, 0, nullptr); }},
    {"cuMemcpyDtoA", [] { cuMemcpyDtoA(nullptr, 0, 0, 0); }},
    {"cuMemcpyAtoA", [] { cuMemcpyAtoA(nullptr, 0, nullptr, 0, 0); }},
    {"cuMemcpyAtoD", [] { cuMemcpyAtoD(0, nullptr, 0, 0); }},
    {"cuMemcpyHtoA", [] { cuMemcpyHtoA(nullptr, 0, nullptr, 0); }},
    {"cuMemcpyHtoAAsync", [] { cuMemcpyHtoAAsync(nullptr, 0, nullptr, 0, nullptr); }},
    {"cuMemcpyAtoH", [] { cuMemcpyAtoH(nullptr, nullptr, 0, 0); }},
    {"cuMemcpyAtoHAsync", [] { cuMemcpyAtoHAsync(nullptr, nullptr, 0, 0, nullptr); }},
    {"cuMemsetD8", [] { cuMemsetD8(0, 0, 0); }},
    {"cuMemsetD16", [] { cuMemsetD16(0, 0, 0); }},
    {"cuMemsetD32", [] { cuMemsetD32(0, 0, 0); }},
    {"cuMemsetD2D8", [] { cuMemsetD2D8(0, 0, 0, 0, 0); }},
    {"cuMemsetD2D16", [] { cuMemsetD2D16(0, 0, 0, 0, 0); }},
    {"cuMemsetD2D32", [] { cuMemsetD2D32(0, 0, 0, 0, 0); }},
    {"cuMemGetAddressRange", [] { cuMemGetAddressRange(nullptr, nullptr, 0); }},
    {"cuModuleGetGlobal", [] { cuModuleGetGlobal(nullptr, nullptr, nullptr, "g"); }},
    {"cuTexRefGetAddress", [] { cuTexRefGetAddress(nullptr, nullptr); }},
    {"cuMemHostGetDevicePointer", [] { cuMemHostGetDevicePointer(nullptr, nullptr, 0); }},
    {"cuGraphicsResourceGetMappedPointer", [] { cuGraphicsResourceGetMappedPointer(nullptr, nullptr, nullptr); }},
};

// Fixes the table at 31 entries, so dropping or adding one fails at compile time.
static_assert(std::size(legacyCases) == 31);

class LegacyEntryPoints : public ::testing::TestWithParam<LegacyCase> {};

TEST_P(LegacyEntryPoints, PrintTheirNameAndAbort) {
  // The threadsafe style runs the death statement in a freshly started copy of the test binary
  // rather than in a fork of this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const LegacyCase& row = GetParam();
  // EXPECT_DEATH treats this as a regular expression, so the period, asterisks and question mark
  // are escaped; the rest must match the printed message word for word.
  std::string expected = std::string(row.name) +
                         " is not supported as it uses 32-bit device pointers\\. Did you mean to use the \\*_v2 "
                         "version of this fuction\\?";
  EXPECT_DEATH(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        row.call();
      },
      expected);
}

// Names each instance after its entry point, as in
// Memory/LegacyEntryPoints.PrintTheirNameAndAbort/cuMemAlloc.
INSTANTIATE_TEST_SUITE_P(Memory, LegacyEntryPoints, ::testing::ValuesIn(legacyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The _v2 forms return success and a non-zero pointer, so only the unversioned names abort.
TEST(LegacyEntryPoints, VersionedFormsWork) {
  CUdeviceptr pointer = 0;
  ASSERT_EQ(cuMemAlloc_v2(&pointer, 256), CUDA_SUCCESS);
  EXPECT_NE(pointer, 0u);
  EXPECT_EQ(cuMemsetD8_v2(pointer, 7, 256), CUDA_SUCCESS);
  EXPECT_EQ(cuMemFree_v2(pointer), CUDA_SUCCESS);
}

} // namespace
