// The fixture of the tests that compile programs at run time through the
// installed tessacc and LLVM and load them as modules on the simulated GPU
// (QVSIM_TOPOLOGY names its architecture).
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cuda.h>
#include <nvrtc.h>

#include "rtc_twins.h"

namespace quorvane::test {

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

  /// Compiles `twin.source` with its headers and name expressions as the
  /// program `programName`; the compile's code (the log is in log_).
  nvrtcResult compile(const RtcTwinSource& twin, std::vector<const char*> options,
                      const std::vector<std::string>& expressions = {}, const char* programName = "main.cu") {
    std::vector<const char*> texts, names;
    for (const auto& [name, text] : twin.headers) {
      names.push_back(name.c_str());
      texts.push_back(text.c_str());
    }
    EXPECT_EQ(nvrtcCreateProgram(&program_, twin.source.c_str(), programName, static_cast<int>(texts.size()),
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

  std::string cubin() { return output(nvrtcGetCUBINSize, nvrtcGetCUBIN); }
  std::string ptx() { return output(nvrtcGetPTXSize, nvrtcGetPTX); }
  std::string ltoIr() { return output(nvrtcGetLTOIRSize, nvrtcGetLTOIR); }

  /// An output of the compiled program, by the getters of its size and of
  /// its bytes.
  std::string output(nvrtcResult (*getSize)(nvrtcProgram, size_t*), nvrtcResult (*get)(nvrtcProgram, char*)) {
    size_t size = 0;
    EXPECT_EQ(getSize(program_, &size), NVRTC_SUCCESS);
    std::string bytes(size, '\0');
    EXPECT_EQ(get(program_, bytes.data()), NVRTC_SUCCESS);
    return bytes;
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

} // namespace quorvane::test
