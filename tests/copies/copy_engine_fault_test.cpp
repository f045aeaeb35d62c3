// What an application sees once an SDMA engine has stopped on a fault: the
// work the fault caught reports it, and later copies and kernels run, also
// kernels whose code goes to the GPU for the first time after the fault. A
// kernel's first use is what several rows are about, so each row runs in a
// process of its own.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_tree.h"
#include "qvsim/control.h"
#include "qvsim/kernel_twin.h"
#include "subprocess.h"

namespace {

constexpr const char* rowVariable = "QUORVANE_ENGINE_FAULT_ROW";
/// The status the injected packet failure stops the engine with.
constexpr int engineFault = 7;
/// Below the stream's staging limit and the copy kernel's threshold, so the
/// engine moves it.
constexpr std::size_t engineBytes = 64 << 10;
/// Large enough for the device library's copy kernel.
constexpr std::size_t kernelCopyBytes = 2 << 20;

/// reduce<64> of the library-sized test code object: each of its 64 items
/// sums the squares of every 64th input value, starting at its own index.
constexpr const char* reduceKernel = "_Z6reduceILi64EEvPKdPdy";
constexpr unsigned reduceLanes = 64;

void reduceTwin(const void* kernarg, const hsa_kernel_dispatch_packet_t* packet, void*) {
  struct Arguments {
    const double* input;
    double* output;
    unsigned long long count;
  } arguments;
  std::memcpy(&arguments, kernarg, sizeof arguments);
  for (std::uint32_t lane = 0; lane < packet->grid_size_x; ++lane) {
    double sum = 0;
    for (unsigned long long i = lane; i < arguments.count; i += reduceLanes)
      sum += arguments.input[i] * arguments.input[i];
    arguments.output[lane] = sum;
  }
}

std::vector<char> readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

/// The test code object with reduce<64>, its twin registered by the code's
/// key, so that a dispatch finds it only where the code was uploaded.
class ReduceModule {
public:
  ReduceModule() : image(readFile(quorvane::test::compiledCodeObject("many_kernels-gfx90a.o"))) {
    qvsim_kernel_twin_key_t key{};
    if (qvsimKernelTwinKeyFromCodeObject(image.data(), image.size(), reduceKernel, QVSIM_KERNEL_TWIN_MAX_CODE_BYTES,
                                         &key) == 0)
      qvsimRegisterKernelTwinForKey(key, reduceTwin, nullptr);
  }

  /// Loads the module (once), finds the kernel and launches it over `count`
  /// values; the first failure, else success.
  CUresult launch(const double* input, double* output, unsigned long long count, cudaStream_t stream) {
    if (!module)
      if (CUresult result = cuModuleLoadData(&module, image.data()); result != CUDA_SUCCESS) return result;
    CUfunction function = nullptr;
    if (CUresult result = cuModuleGetFunction(&function, module, reduceKernel); result != CUDA_SUCCESS) return result;
    void* parameters[] = {&input, &output, &count};
    return cuLaunchKernel(function, 1, 1, 1, reduceLanes, 1, 1, 0, reinterpret_cast<CUstream>(stream), parameters,
                          nullptr);
  }

  static std::vector<double> expected(const std::vector<double>& input) {
    std::vector<double> sums(reduceLanes, 0.0);
    for (std::size_t i = 0; i < input.size(); ++i) sums[i % reduceLanes] += input[i] * input[i];
    return sums;
  }

private:
  std::vector<char> image;
  CUmodule module = nullptr;
};

std::vector<std::uint8_t> pattern(std::size_t bytes, std::uint8_t seed) {
  std::vector<std::uint8_t> values(bytes);
  for (std::size_t i = 0; i < bytes; ++i) values[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return values;
}

/// Device memory freed with the test.
struct DeviceBuffer {
  explicit DeviceBuffer(std::size_t bytes) : bytes(bytes) { EXPECT_EQ(cudaMalloc(&pointer, bytes), cudaSuccess); }
  ~DeviceBuffer() { cudaFree(pointer); }
  DeviceBuffer(const DeviceBuffer&) = delete;
  DeviceBuffer& operator=(const DeviceBuffer&) = delete;
  template <class T = void>
  T* as() const {
    return static_cast<T*>(pointer);
  }
  void* pointer = nullptr;
  std::size_t bytes;
};

/// Makes the engine's next packet fail. The device is idle first: a copy
/// from pageable memory returns once its bytes are staged, and the engine
/// may still be moving them, so the fault would meet that copy instead of
/// the packet the row means.
void failTheEnginesNextPacket() {
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  qvsimInjectFailure("sdmaPacket", 1, engineFault);
}

/// The engine's copy that meets the injected fault reports it at its
/// stream's synchronize, once.
void stopTheEngine() {
  DeviceBuffer from(engineBytes), to(engineBytes);
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  failTheEnginesNextPacket();
  ASSERT_EQ(cudaMemcpyAsync(to.pointer, from.pointer, engineBytes, cudaMemcpyDeviceToDevice, stream), cudaSuccess);
  EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorUnknown);
  qvsimClearFailures();
  EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess) << "a failure is reported once";
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  cudaGetLastError();
}

/// After the fault, on a new stream: copies in and out through the engine
/// around a kernel whose code is uploaded now.
void copiesAroundAKernel() {
  stopTheEngine();
  ReduceModule module;
  const std::size_t count = engineBytes / sizeof(double);
  std::vector<double> values(count);
  for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<double>(i % 97) / 8;
  std::vector<double> copied(count, -1.0), sums(reduceLanes, -1.0);
  DeviceBuffer source(engineBytes), target(engineBytes), output(reduceLanes * sizeof(double));
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  ASSERT_EQ(cudaMemcpyAsync(source.pointer, values.data(), engineBytes, cudaMemcpyHostToDevice, stream), cudaSuccess);
  ASSERT_EQ(module.launch(source.as<double>(), output.as<double>(), count, stream), CUDA_SUCCESS);
  ASSERT_EQ(cudaMemcpyAsync(target.pointer, source.pointer, engineBytes, cudaMemcpyDeviceToDevice, stream),
            cudaSuccess);
  ASSERT_EQ(cudaMemcpyAsync(copied.data(), target.pointer, engineBytes, cudaMemcpyDeviceToHost, stream), cudaSuccess);
  ASSERT_EQ(cudaMemcpyAsync(sums.data(), output.pointer, output.bytes, cudaMemcpyDeviceToHost, stream), cudaSuccess);
  EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  EXPECT_EQ(copied, values) << "the device-to-device copy was lost";
  EXPECT_EQ(sums, ReduceModule::expected(values));
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

/// After the fault: the device library's copy kernel, used for the first
/// time, and a synchronous copy through the engine.
void firstCopyKernelAfterTheFault() {
  stopTheEngine();
  const std::vector<std::uint8_t> values = pattern(kernelCopyBytes, 3);
  std::vector<std::uint8_t> copied(kernelCopyBytes, 0);
  DeviceBuffer source(kernelCopyBytes), target(kernelCopyBytes);
  ASSERT_EQ(cudaMemcpy(source.pointer, values.data(), kernelCopyBytes, cudaMemcpyHostToDevice), cudaSuccess);
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  ASSERT_EQ(cudaMemcpyAsync(target.pointer, source.pointer, kernelCopyBytes, cudaMemcpyDeviceToDevice, stream),
            cudaSuccess);
  EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(copied.data(), target.pointer, kernelCopyBytes, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(copied, values);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

/// The fault meets the upload of a kernel's code itself: the call that
/// needs the code fails rather than running code that was never written,
/// and the kernel runs once asked again.
void uploadCaughtByTheFault() {
  DeviceBuffer input(engineBytes), output(reduceLanes * sizeof(double));
  std::vector<double> values(engineBytes / sizeof(double), 0.5);
  ASSERT_EQ(cudaMemcpy(input.pointer, values.data(), engineBytes, cudaMemcpyHostToDevice), cudaSuccess);
  ReduceModule module;
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  failTheEnginesNextPacket();
  EXPECT_EQ(module.launch(input.as<double>(), output.as<double>(), values.size(), stream), CUDA_ERROR_UNKNOWN);
  qvsimClearFailures();
  cudaGetLastError();
  ASSERT_EQ(module.launch(input.as<double>(), output.as<double>(), values.size(), stream), CUDA_SUCCESS);
  std::vector<double> sums(reduceLanes, -1.0);
  ASSERT_EQ(cudaMemcpyAsync(sums.data(), output.pointer, output.bytes, cudaMemcpyDeviceToHost, stream), cudaSuccess);
  EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  EXPECT_EQ(sums, ReduceModule::expected(values));
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

void countCall(void* count) { ++*static_cast<int*>(count); }

/// On the stream of the copy the fault caught, the work behind that copy
/// runs: the synchronization reports the failure once, and nothing of the
/// stream stays failed.
void laterWorkOnTheFaultedStream() {
  DeviceBuffer input(engineBytes), output(reduceLanes * sizeof(double)), target(engineBytes);
  const std::vector<double> values(engineBytes / sizeof(double), 1.5);
  ASSERT_EQ(cudaMemcpy(input.pointer, values.data(), engineBytes, cudaMemcpyHostToDevice), cudaSuccess);
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  // Its code goes to the device now, before the fault.
  ReduceModule module;
  ASSERT_EQ(module.launch(input.as<double>(), output.as<double>(), values.size(), stream), CUDA_SUCCESS);
  ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  ASSERT_EQ(cudaMemset(output.pointer, 0, output.bytes), cudaSuccess);

  int calls = 0;
  failTheEnginesNextPacket();
  ASSERT_EQ(cudaMemcpyAsync(target.pointer, input.pointer, engineBytes, cudaMemcpyDeviceToDevice, stream),
            cudaSuccess);
  ASSERT_EQ(cudaLaunchHostFunc(stream, countCall, &calls), cudaSuccess);
  ASSERT_EQ(module.launch(input.as<double>(), output.as<double>(), values.size(), stream), CUDA_SUCCESS);
  EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorUnknown);
  qvsimClearFailures();
  EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess) << "a failure is reported once";
  EXPECT_EQ(calls, 1) << "the host function behind the failed copy did not run";
  std::vector<double> sums(reduceLanes, -1.0);
  EXPECT_EQ(cudaMemcpy(sums.data(), output.pointer, output.bytes, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(sums, ReduceModule::expected(values)) << "the kernel behind the failed copy did not run";

  // The copy again, now on a running engine.
  std::vector<double> copied(values.size(), 0.0);
  ASSERT_EQ(cudaMemcpyAsync(target.pointer, input.pointer, engineBytes, cudaMemcpyDeviceToDevice, stream),
            cudaSuccess);
  ASSERT_EQ(cudaMemcpyAsync(copied.data(), target.pointer, engineBytes, cudaMemcpyDeviceToHost, stream), cudaSuccess);
  EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  EXPECT_EQ(copied, values);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  cudaGetLastError();
}

struct Row {
  const char* name;
  void (*body)();
};

const Row rows[] = {
    {"CopiesAroundAKernelOnANewStream", copiesAroundAKernel},
    {"FirstCopyKernelAfterTheFault", firstCopyKernelAfterTheFault},
    {"UploadCaughtByTheFault", uploadCaughtByTheFault},
    {"LaterWorkOnTheFaultedStream", laterWorkOnTheFaultedStream},
};

QUORVANE_CHILD_TEST(CopyEngineFaultChild, RunsItsRow) {
  const char* name = std::getenv(rowVariable);
  ASSERT_NE(name, nullptr) << "the parent names the row";
  // The runtime and the driver API share the primary context.
  ASSERT_EQ(cudaFree(nullptr), cudaSuccess);
  for (const Row& row : rows)
    if (name == std::string(row.name)) return row.body();
  FAIL() << "no row " << name;
}

TEST(CopyEngineFault, LaterWorkRuns) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    quorvane::testing::expectChildPassed(
        quorvane::testing::runSelf("CopyEngineFaultChild.RunsItsRow", {{rowVariable, row.name}}, {"QVSIM_FAIL"}));
  }
}

} // namespace
