// Programs compiled at run time through the installed tessacc and LLVM,
// loaded as modules and launched on the simulated GPU (QVSIM_TOPOLOGY names
// the architecture: the tests run on a wave64 and a wave32 device).
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cuda.h>
#include <nvrtc.h>
#include <quorvane/external_program_execution.h>

#include "rtc_twins.h"

namespace quorvane::test {
namespace {

using ::testing::HasSubstr;

class RtcEndToEnd : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
    ASSERT_EQ(cuDeviceGet(&device_, 0), CUDA_SUCCESS);
    ASSERT_EQ(cuDevicePrimaryCtxRetain(&context_, device_), CUDA_SUCCESS);
    ASSERT_EQ(cuCtxSetCurrent(context_), CUDA_SUCCESS);
    const char* topology = std::getenv("QVSIM_TOPOLOGY");
    std::string text = topology ? topology : "";
    std::size_t at = text.find("name=");
    arch_ = at == std::string::npos ? "gfx90a" : text.substr(at + 5, text.find_first_of(" ;,", at) - at - 5);
  }
  void TearDown() override {
    if (module_) cuModuleUnload(module_);
    nvrtcDestroyProgram(&program_);
    cuDevicePrimaryCtxRelease(device_);
  }

  /// Compiles `twin.source` with its headers and name expressions; the
  /// compile's code (the log is in log_).
  nvrtcResult compile(const RtcTwinSource& twin, std::vector<const char*> options,
                      const std::vector<std::string>& expressions = {}) {
    std::vector<const char*> texts, names;
    for (const auto& [name, text] : twin.headers) {
      names.push_back(name.c_str());
      texts.push_back(text.c_str());
    }
    EXPECT_EQ(nvrtcCreateProgram(&program_, twin.source.c_str(), "main.cu", static_cast<int>(texts.size()),
                                 texts.data(), names.data()),
              NVRTC_SUCCESS);
    for (const std::string& expression : expressions)
      EXPECT_EQ(nvrtcAddNameExpression(program_, expression.c_str()), NVRTC_SUCCESS);
    nvrtcResult result = nvrtcCompileProgram(program_, static_cast<int>(options.size()), options.data());
    size_t size = 0;
    EXPECT_EQ(nvrtcGetProgramLogSize(program_, &size), NVRTC_SUCCESS);
    log_.assign(size, '\0');
    EXPECT_EQ(nvrtcGetProgramLog(program_, log_.data()), NVRTC_SUCCESS);
    log_.pop_back();
    return result;
  }

  std::string cubin() {
    size_t size = 0;
    EXPECT_EQ(nvrtcGetCUBINSize(program_, &size), NVRTC_SUCCESS);
    std::string image(size, '\0');
    EXPECT_EQ(nvrtcGetCUBIN(program_, image.data()), NVRTC_SUCCESS);
    return image;
  }

  std::string ptx() {
    size_t size = 0;
    EXPECT_EQ(nvrtcGetPTXSize(program_, &size), NVRTC_SUCCESS);
    std::string text(size, '\0');
    EXPECT_EQ(nvrtcGetPTX(program_, text.data()), NVRTC_SUCCESS);
    return text;
  }

  std::string lowered(const char* expression) {
    const char* name = nullptr;
    EXPECT_EQ(nvrtcGetLoweredName(program_, expression, &name), NVRTC_SUCCESS);
    return name ? name : "";
  }

  /// Launches `kernel` of the loaded module over `count` floats, which it
  /// updates in place, with the further arguments `extra`.
  std::vector<float> run(const std::string& kernel, std::vector<float> data, std::vector<void*> extra,
                         unsigned block = 64) {
    CUfunction function = nullptr;
    EXPECT_EQ(cuModuleGetFunction(&function, module_, kernel.c_str()), CUDA_SUCCESS);
    CUdeviceptr buffer = 0;
    size_t bytes = data.size() * sizeof(float);
    EXPECT_EQ(cuMemAlloc(&buffer, bytes), CUDA_SUCCESS);
    EXPECT_EQ(cuMemcpyHtoD(buffer, data.data(), bytes), CUDA_SUCCESS);
    std::vector<void*> arguments = {&buffer};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    unsigned blocks = static_cast<unsigned>((data.size() + block - 1) / block);
    EXPECT_EQ(cuLaunchKernel(function, blocks, 1, 1, block, 1, 1, 0, nullptr, arguments.data(), nullptr),
              CUDA_SUCCESS);
    EXPECT_EQ(cuCtxSynchronize(), CUDA_SUCCESS);
    EXPECT_EQ(cuMemcpyDtoH(data.data(), buffer, bytes), CUDA_SUCCESS);
    cuMemFree(buffer);
    return data;
  }

  CUdevice device_ = 0;
  CUcontext context_ = nullptr;
  CUmodule module_ = nullptr;
  nvrtcProgram program_ = nullptr;
  std::string arch_;
  std::string log_;
};

TEST_F(RtcEndToEnd, CompilesLoadsAndLaunchesAKernelFromItsCubin) {
  RtcTwinSource twin{"extern \"C\" __global__ void axpy(float* y, float a, int n) {\n"
                     "  int i = blockIdx.x * blockDim.x + threadIdx.x;\n"
                     "  if (i < n) y[i] = a * y[i] + sqrtf(float(i));\n"
                     "}\n",
                     {},
                     {},
                     {}};
  ASSERT_EQ(compile(twin, {}), NVRTC_SUCCESS) << log_;
  std::string image = cubin();
  ASSERT_EQ(registerRtcTwins(twin, image, arch_), 1);
  ASSERT_EQ(cuModuleLoadData(&module_, image.data()), CUDA_SUCCESS);
  std::vector<float> data(300);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i);
  float a = 2.0f;
  int n = 300;
  std::vector<float> result = run("axpy", data, {&a, &n});
  for (std::size_t i = 0; i < data.size(); ++i)
    ASSERT_FLOAT_EQ(result[i], 2.0f * static_cast<float>(i) + std::sqrt(static_cast<float>(i))) << i;
}

TEST_F(RtcEndToEnd, RunsATemplateInstanceByItsLoweredNameWithHeadersAndSharedMemory) {
  RtcTwinSource twin{"#include \"ops/scale.h\"\n"
                     "namespace ns { __device__ int marker = 7; }\n"
                     "template <typename T, int N> __global__ void blockSum(T* data, T factor) {\n"
                     "  __shared__ T partial[N];\n"
                     "  unsigned t = threadIdx.x;\n"
                     "  partial[t] = scaled(data[blockIdx.x * N + t], factor);\n"
                     "  __syncthreads();\n"
                     "  for (unsigned s = N / 2; s > 0; s /= 2) {\n"
                     "    if (t < s) partial[t] += partial[t + s];\n"
                     "    __syncthreads();\n"
                     "  }\n"
                     "  data[blockIdx.x * N + t] = partial[0] + WIDTH;\n"
                     "}\n",
                     {{"ops/scale.h", "#pragma once\n__device__ inline float scaled(float x, float f) { return x * f; }\n"}},
                     {"&blockSum<float, 64>"},
                     {"WIDTH=1"}};
  ASSERT_EQ(compile(twin, {"--std=c++17", "-DWIDTH=1", "-default-device"}, {"&blockSum<float, 64>", "&ns::marker"}),
            NVRTC_SUCCESS)
      << log_;
  std::string kernel = lowered("&blockSum<float, 64>");
  EXPECT_EQ(kernel, "_Z8blockSumIfLi64EEvPT_S0_");
  EXPECT_EQ(lowered("&ns::marker"), "_ZN2ns6markerE");
  // The PTX text is IR the module loader compiles again, to the same code.
  std::string text = ptx();
  EXPECT_THAT(text, HasSubstr(";.entry _Z8blockSumIfLi64EEvPT_S0_(.param .b8 p)"));
  ASSERT_EQ(registerRtcTwins(twin, cubin(), arch_), 1);
  ASSERT_EQ(cuModuleLoadData(&module_, text.data()), CUDA_SUCCESS);
  CUdeviceptr marker = 0;
  size_t bytes = 0;
  ASSERT_EQ(cuModuleGetGlobal(&marker, &bytes, module_, "_ZN2ns6markerE"), CUDA_SUCCESS);
  int value = 0;
  ASSERT_EQ(cuMemcpyDtoH(&value, marker, sizeof value), CUDA_SUCCESS);
  EXPECT_EQ(bytes, sizeof(int));
  EXPECT_EQ(value, 7);

  std::vector<float> data(256, 1.0f);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i % 64);
  float factor = 0.5f;
  std::vector<float> result = run(kernel, data, {&factor});
  // Each block of 64 sums 0.5 * (0 + ... + 63) = 1008, plus WIDTH.
  for (float x : result) ASSERT_FLOAT_EQ(x, 1009.0f);
}

TEST_F(RtcEndToEnd, ReportsCompileErrorsAndMissingIncludesInTheLog) {
  RtcTwinSource broken{"__global__ void k(int* p) {\n  *p = undeclared;\n}\n", {}, {}, {}};
  EXPECT_EQ(compile(broken, {}), NVRTC_ERROR_COMPILATION);
  EXPECT_THAT(log_, HasSubstr("main.cu:2:8: error: use of undeclared identifier 'undeclared'"));
  nvrtcDestroyProgram(&program_);
  RtcTwinSource missing{"#include <cstdint>\n#include \"absent.h\"\n", {}, {}, {}};
  EXPECT_EQ(compile(missing, {}), NVRTC_ERROR_COMPILATION);
  EXPECT_THAT(log_, HasSubstr("main.cu:2:10: fatal error: 'absent.h' file not found"));
  EXPECT_THAT(log_, HasSubstr("\nmain.cu(2): catastrophic error: cannot open source file \"absent.h\"\n"));
}

TEST_F(RtcEndToEnd, SupportedArchitecturesAreTheInstalledOnes) {
  int count = 0;
  ASSERT_EQ(nvrtcGetNumSupportedArchs(&count), NVRTC_SUCCESS);
  EXPECT_GT(count, 1);
}

} // namespace
} // namespace quorvane::test

namespace quorvane::test {
namespace {

/// Runs the installed tessacc (beside the toolchain's other tools).
ExternalProgramExecution runTessacc(std::vector<const char*> arguments, std::string_view input = {}) {
  std::string prefix = std::getenv("LD_LIBRARY_PATH");
  std::string tessacc = prefix.substr(0, prefix.find(':')) + "/../llvm/bin/tessacc";
  arguments.insert(arguments.begin(), tessacc.c_str());
  return ExternalProgramExecution(arguments, {reinterpret_cast<const std::byte*>(input.data()), input.size()});
}

TEST(Tessacc, RefusesWhatItDoesNotKnowWithAClearMessage) {
  const struct {
    std::vector<const char*> arguments;
    const char* message;
  } cases[] = {
      {{"-arch", "gfx90a", "-bogus", "-"}, "tessacc: error: unknown option '-bogus'\n"},
      {{"-"}, "tessacc: error: no architecture: give -arch gfxNNN\n"},
      {{"-arch", "sm_86", "-"}, "tessacc: error: 'sm_86' is no AMDGPU architecture (gfxNNN)\n"},
      {{"-arch", "gfx90a", "--std=c++03", "-"}, "tessacc: error: unsupported language standard 'c++03'\n"},
      {{"-arch", "gfx90a", "-Xclang", "-fsyntax-only", "-"},
       "tessacc: error: -Xclang takes only -main-file-name, as -Xclang -main-file-name -Xclang NAME\n"},
      {{"-arch", "gfx90a", "-ftz=maybe", "-"}, "tessacc: error: option -ftz takes true or false, not 'maybe'\n"},
  };
  for (const auto& c : cases) {
    ExternalProgramExecution run = runTessacc(c.arguments);
    EXPECT_NE(run.exitStatus, 0) << c.message;
    EXPECT_EQ(run.standardError, c.message);
    EXPECT_TRUE(run.standardOutput.empty());
  }
}

TEST(Tessacc, WritesBitcodeOrTextWithKernelInformation) {
  const char* source = "struct S { double d; char c; };\n"
                       "__global__ void __launch_bounds__(256) k(char c, S s, int* p) { *p = c + int(s.d); }\n";
  ExternalProgramExecution text = runTessacc({"-arch", "gfx1100", "-S", "-o", "-", "-"}, source);
  ASSERT_EQ(text.exitStatus, 0) << text.standardError;
  std::string ir(reinterpret_cast<const char*>(text.standardOutput.data()), text.standardOutput.size());
  // The arguments as the kernel argument segment holds them, and the bound.
  EXPECT_THAT(ir, HasSubstr("@_Z1kc1SPi.ki = protected addrspace(1) constant <{ i64, i32, [6 x i32] }> <{ i64 256, "
                            "i32 3, [6 x i32] [i32 0, i32 1, i32 8, i32 16, i32 24, i32 8] }>, section \".AMDGPU.kinfo\""));
  ExternalProgramExecution bitcode = runTessacc({"-arch", "gfx1100", "-"}, source);
  ASSERT_EQ(bitcode.exitStatus, 0) << bitcode.standardError;
  ASSERT_GE(bitcode.standardOutput.size(), 4u);
  EXPECT_EQ(std::memcmp(bitcode.standardOutput.data(), "BC\xc0\xde", 4), 0);
}

} // namespace
} // namespace quorvane::test
