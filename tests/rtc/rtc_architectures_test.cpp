// Run-time compilation for every architecture the runtime supports, through
// the installed tessacc, LLVM and the code generator: a kernel over the
// device headers programs commonly include compiles for each, and device
// code that an architecture, or every AMD GPU, cannot run fails with a log
// that says why.
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cuda.h>
#include <nvrtc.h>

#ifndef QUORVANE_TEST_DEVICE_ARCHITECTURES
#error "QUORVANE_TEST_DEVICE_ARCHITECTURES lists the architectures, separated by spaces"
#endif

namespace quorvane::test {
namespace {

using ::testing::HasSubstr;

/// The headers a CUDA program commonly includes and what it calls from
/// them: math, half precision, cooperative groups and warp shuffles,
/// atomics, and the C and C++ library's functions device code may use.
const char* const commonHeadersSource = R"(
#include <cuda_runtime.h>
#include <cooperative_groups.h>
#include <cuda_fp16.h>
#include <math_constants.h>
#include <cstring>
#include <memory>
#include <new>
namespace cg = cooperative_groups;
struct Pair {
  float first, second;
  __device__ Pair(float a, float b) : first(a), second(b) {}
};
__global__ void common(float* out, const __half* halves, int n) {
  cg::thread_block block = cg::this_thread_block();
  cg::thread_block_tile<32> warp = cg::tiled_partition<32>(block);
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  float v = i < n ? __half2float(halves[i]) : 0.0f;
  v = sinf(v) + expf(v) * CUDART_PI_F + (float)sqrt((double)v) + abs(v) + std::abs(-v);
  v += warp.shfl_down(v, 1);
  float copy[2];
  memset(copy, 0, sizeof copy);
  memcpy(copy, &v, sizeof v);
  alignas(Pair) unsigned char storage[sizeof(Pair)];
  const Pair* pair = new (storage) Pair(copy[0], copy[1]);
  atomicAdd(&out[0], pair->first + pair->second);
  block.sync();
}
)";

const char* const textureFetchSource = R"(
__global__ void fetch(cudaTextureObject_t texture, float* out) {
  out[threadIdx.x] = tex2D<float>(texture, threadIdx.x + 0.5f, 0.5f) + tex1Dfetch<float>(texture, threadIdx.x);
}
)";

const char* const ptxSource = R"(
__global__ void laneOf(unsigned* lanes) {
  unsigned lane;
  asm("mov.u32 %0, %%laneid;" : "=r"(lane));
  lanes[threadIdx.x] = lane;
}
)";

const char* const ptxOnlyOperandSource = R"(
__global__ void timerOf(unsigned long long* times) {
  unsigned long long time;
  asm volatile("mov.u64 %0, %%globaltimer;" : "=l"(time));
  times[threadIdx.x] = time;
}
)";

// A device function that syncs a tile larger than a wave through its tile
// barrier in shared memory. The kernel inlines it; an exported copy would
// stay behind, whose shared memory the back end cannot lower for want of a
// kernel that calls it, and warn that it traps.
const char* const sharedMemoryInDeviceFunctionSource = R"(
#include <cooperative_groups.h>
namespace cg = cooperative_groups;
__device__ int rotate(cg::thread_group group, int* values) {
  values[group.thread_rank()] += 1;
  group.sync();
  return values[(group.thread_rank() + 1) % group.size()];
}
__global__ void rotateTiles(int* out) {
  __shared__ int values[128];
  values[threadIdx.x] = threadIdx.x;
  __syncthreads();
  cg::thread_group tile = cg::tiled_partition(cg::this_thread_block(), 64);
  out[threadIdx.x] = rotate(tile, values + threadIdx.x / 64 * 64);
}
)";

const char* const deviceAllocationSource = R"(
__global__ void grow(int** cells) { cells[threadIdx.x] = new int(7); }
)";

struct ArchitectureCase {
  std::string name;
  std::string arch;
  const char* source;
  /// Empty when the program compiles; else what its log must say.
  std::string refusal;
};

void PrintTo(const ArchitectureCase& c, std::ostream* out) { *out << c.name; }

std::vector<ArchitectureCase> architectureCases() {
  std::vector<ArchitectureCase> cases;
  std::istringstream architectures(QUORVANE_TEST_DEVICE_ARCHITECTURES);
  for (std::string arch; architectures >> arch;) cases.push_back({"CommonHeadersOn_" + arch, arch, commonHeadersSource, ""});
  const std::string assembly = "is not supported: PTX assembly has no AMDGPU form, and device code here is compiled "
                               "from C++ alone";
  cases.push_back({"SharedMemoryInADeviceFunctionOnGfx1100", "gfx1100", sharedMemoryInDeviceFunctionSource, ""});
  cases.push_back({"SharedMemoryInADeviceFunctionOnGfx90a", "gfx90a", sharedMemoryInDeviceFunctionSource, ""});
  cases.push_back({"TextureFetchOnGfx90a", "gfx90a", textureFetchSource, ""});
  cases.push_back({"TextureFetchOnGfx942", "gfx942", textureFetchSource,
                   "texture fetches need the image instructions of a texture unit, which gfx942 does not have"});
  cases.push_back({"TextureFetchOnGfx950", "gfx950", textureFetchSource,
                   "texture fetches need the image instructions of a texture unit, which gfx950 does not have"});
  cases.push_back({"PtxAssembly", "gfx90a", ptxSource,
                   "tessacc: error: inline assembly in device code (in laneOf(unsigned int*)) " + assembly});
  cases.push_back({"PtxOnlyOperandConstraint", "gfx1100", ptxOnlyOperandSource,
                   "invalid output constraint '=l' in asm"});
  cases.push_back({"PtxOnlyOperandConstraintExplained", "gfx1100", ptxOnlyOperandSource,
                   "tessacc: error: inline assembly in device code " + assembly});
  cases.push_back({"AllocationInDeviceCode", "gfx90a", deviceAllocationSource,
                   "tessacc: error: operator new in device code (in grow(int**)) is not supported: device code has no "
                   "heap to allocate from"});
  return cases;
}

class RtcArchitectures : public ::testing::TestWithParam<ArchitectureCase> {
protected:
  void SetUp() override { ASSERT_EQ(cuInit(0), CUDA_SUCCESS); }
  void TearDown() override { nvrtcDestroyProgram(&program_); }

  nvrtcProgram program_ = nullptr;
};

TEST_P(RtcArchitectures, CompileOrSayWhyNot) {
  const ArchitectureCase& c = GetParam();
  ASSERT_EQ(nvrtcCreateProgram(&program_, c.source, "main.cu", 0, nullptr, nullptr), NVRTC_SUCCESS);
  const std::string arch = "-arch=" + c.arch;
  const char* options[] = {arch.c_str()};
  const nvrtcResult result = nvrtcCompileProgram(program_, 1, options);
  size_t size = 0;
  ASSERT_EQ(nvrtcGetProgramLogSize(program_, &size), NVRTC_SUCCESS);
  std::string log(size, '\0');
  ASSERT_EQ(nvrtcGetProgramLog(program_, log.data()), NVRTC_SUCCESS);
  if (!c.refusal.empty()) {
    EXPECT_EQ(result, NVRTC_ERROR_COMPILATION);
    EXPECT_THAT(log, HasSubstr(c.refusal));
    return;
  }
  ASSERT_EQ(result, NVRTC_SUCCESS) << log;
  EXPECT_THAT(log, ::testing::Not(HasSubstr("warning"))) << "the code generator warned";
  size_t codeSize = 0;
  ASSERT_EQ(nvrtcGetCUBINSize(program_, &codeSize), NVRTC_SUCCESS);
  EXPECT_GT(codeSize, 0u) << "a code object for " << c.arch;
}

INSTANTIATE_TEST_SUITE_P(Installed, RtcArchitectures, ::testing::ValuesIn(architectureCases()),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace quorvane::test
