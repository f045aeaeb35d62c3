// The module and link entry points on a simulated gfx90a: code objects
// loaded as modules, their kernels and globals found through the code
// registries, unloading, links packing inputs and delivering their logs.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cuda.h>
#include <quorvane/library_context.h>
#include <qvsim/kernel_twin.h>

#include "../../device_api/logged_messages.h"
#include "../expect_code_error.h"
#include "build_tree.h"
#include "code/code_object_registry.h"
#include "code/host_symbol_registry.h"
#include "code/modules/unnamed_archive.h"
#include "context/cuda_context.h"
#include "foundation/library_context_access.h"
#include "scratch_folder.h"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::byte>;

// Reads the whole file into bytes; a file that does not open yields an empty vector, which SetUp
// asserts against.
Bytes readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<char> chars((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  Bytes bytes(chars.size());
  std::memcpy(bytes.data(), chars.data(), chars.size());
  return bytes;
}

// The spans point into the given vectors, so those vectors must outlive the call that writes the
// archive.
Bytes archiveOf(const std::vector<Bytes>& elements) {
  std::vector<std::span<const std::byte>> spans(elements.begin(), elements.end());
  return writeUnnamedArchive(spans);
}

// Finds the host stub registered for the function handle and then its kernel on device 0; a lookup
// that fails throws a CodeError, which the tests below check for.
DeviceKernel* deviceKernelOf(CUfunction function) {
  return libraryContext()->kernelRegistry->lookupHostStub(function)->getDeviceKernel(0);
}

class ModuleApi : public ::testing::Test {
protected:
  // cuInit runs before every test. sample_ is the lone code object, and module_ is an archive of
  // it together with the object that defines the function it calls.
  void SetUp() override {
    ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
    sample_ = readFile(compiledCodeObject("sample_kernels-gfx90a.o"));
    ASSERT_FALSE(sample_.empty());
    // The sample kernels call a function defined in another object: the
    // module's registry resolves it between the two.
    module_ = archiveOf({sample_, readFile(buildPath("tests/code/modules/code_objects/classify-gfx90a.o"))});
  }

  Bytes sample_;
  Bytes module_;
};

// Asking twice for the same name yields the same handle, and the kernel's owner holds both archive
// elements as its images.
TEST_F(ModuleApi, ALoadedKernelAndGlobalAreFoundOnTheDevice) {
  CUmodule module = nullptr;
  ASSERT_EQ(cuModuleLoadData(&module, module_.data()), CUDA_SUCCESS);
  CUfunction first = nullptr, second = nullptr;
  ASSERT_EQ(cuModuleGetFunction(&first, module, "vectorAdd"), CUDA_SUCCESS);
  ASSERT_EQ(cuModuleGetFunction(&second, module, "vectorAdd"), CUDA_SUCCESS);
  EXPECT_EQ(first, second);
  DeviceKernel* kernel = deviceKernelOf(first);
  EXPECT_EQ(kernel->symbol->name, "vectorAdd");
  EXPECT_EQ(kernel->info->parameters.size(), 4u);
  EXPECT_EQ(libraryContext()->kernelRegistry->lookupHostStub(first)->owner->images().size(), 2u);

  CUdeviceptr address = 0;
  size_t bytes = 0;
  ASSERT_EQ(cuModuleGetGlobal(&address, &bytes, module, "bias"), CUDA_SUCCESS);
  EXPECT_EQ(bytes, sizeof(float));
  // On the simulated GPU a device address is a host address.
  EXPECT_EQ(*reinterpret_cast<const float*>(address), 0.5f);
  // Both output pointers may be null; an unknown global is refused with CUDA_ERROR_INVALID_IMAGE.
  EXPECT_EQ(cuModuleGetGlobal(nullptr, nullptr, module, "bias"), CUDA_SUCCESS);
  EXPECT_EQ(cuModuleGetGlobal(nullptr, nullptr, module, "noSuchGlobal"), CUDA_ERROR_INVALID_IMAGE);

  // Unloading unregisters the module's stubs, so a handle taken before the unload no longer
  // resolves and gives code 1.
  ASSERT_EQ(cuModuleUnload(module), CUDA_SUCCESS);
  EXPECT_EQ(codeErrorOf([&] { libraryContext()->kernelRegistry->lookupHostStub(first); }),
            (CodeError{1, "Kernel stub pointer has not been registered"}));
}

// Getting a function never checks that the kernel exists; the failure only comes when the device
// kernel is looked up, with code 200.
TEST_F(ModuleApi, AMissingKernelFailsAtItsFirstUseOnADevice) {
  CUmodule module = nullptr;
  ASSERT_EQ(cuModuleLoadData(&module, sample_.data()), CUDA_SUCCESS);
  CUfunction function = nullptr;
  ASSERT_EQ(cuModuleGetFunction(&function, module, "noSuchKernel"), CUDA_SUCCESS);
  EXPECT_EQ(codeErrorOf([&] { deviceKernelOf(function); })->code, 200);
  EXPECT_EQ(cuModuleUnload(module), CUDA_SUCCESS);
}

// The file is removed straight after loading, so the module must have read its contents eagerly; a
// missing path gives CUDA_ERROR_UNKNOWN.
TEST_F(ModuleApi, AFileLoadsAsTheSameModule) {
  fs::path path = fs::temp_directory_path() / "quorvane-module-test.bin";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(module_.data()), module_.size());
  CUmodule module = nullptr;
  ASSERT_EQ(cuModuleLoad(&module, path.c_str()), CUDA_SUCCESS);
  fs::remove(path);
  CUfunction function = nullptr;
  ASSERT_EQ(cuModuleGetFunction(&function, module, "vectorAdd"), CUDA_SUCCESS);
  EXPECT_NO_THROW(deviceKernelOf(function));
  EXPECT_EQ(cuModuleUnload(module), CUDA_SUCCESS);
  const ScratchFolder scratch;
  EXPECT_EQ(cuModuleLoad(&module, scratch.missing("module.o").c_str()), CUDA_ERROR_UNKNOWN);
}

TEST_F(ModuleApi, OnlyARegularFileIsReadAsAModule) {
  // A directory opens as a stream; it is refused as a file that does not
  // open, not sized from its end position.
  CUmodule module = nullptr;
  // Remembers where the log stands so that only the messages these loads produce are examined.
  std::uint32_t position = testing::logPosition();
  EXPECT_EQ(cuModuleLoad(&module, fs::temp_directory_path().c_str()), CUDA_ERROR_UNKNOWN);
  EXPECT_EQ(cuModuleLoad(&module, "/dev/null"), CUDA_ERROR_UNKNOWN);
  CUlinkState state = nullptr;
  ASSERT_EQ(cuLinkCreate(0, nullptr, nullptr, &state), CUDA_SUCCESS);
  EXPECT_EQ(cuLinkAddFile(state, CU_JIT_INPUT_OBJECT, "/", 0, nullptr, nullptr), CUDA_ERROR_UNKNOWN);
  EXPECT_EQ(cuLinkDestroy(state), CUDA_SUCCESS);
  std::string logged = testing::loggedSince(position);
  EXPECT_EQ(logged.find("bad_alloc"), std::string::npos) << logged;
  EXPECT_THAT(logged, ::testing::HasSubstr("cuModuleLoad: basic_ios::clear: iostream error"));
  EXPECT_THAT(logged, ::testing::HasSubstr("cuLinkAddFile: basic_ios::clear: iostream error"));
  EXPECT_EQ(module, nullptr);
}

TEST_F(ModuleApi, RefusedLoadsWriteNoHandle) {
  Bytes otherArchitecture = readFile(compiledCodeObject("sample_kernels-gfx1100.o"));
  // A sentinel handle that refused loads must leave unchanged; code built for another architecture
  // is refused with CUDA_ERROR_INVALID_DEVICE, and bytes that are not a code object with
  // CUDA_ERROR_INVALID_VALUE.
  auto* untouched = reinterpret_cast<CUmodule>(std::uintptr_t(0x1234));
  CUmodule module = untouched;
  EXPECT_EQ(cuModuleLoadData(&module, otherArchitecture.data()), CUDA_ERROR_INVALID_DEVICE);
  EXPECT_EQ(cuModuleLoadData(&module, "hello"), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(module, untouched);
  EXPECT_EQ(cuModuleLoadData(nullptr, sample_.data()), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cuModuleLoadData(&module, nullptr), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cuModuleLoad(&module, nullptr), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cuModuleGetFunction(reinterpret_cast<CUfunction*>(&module), nullptr, "k"), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cuModuleGetGlobal(nullptr, nullptr, nullptr, "g"), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cuModuleUnload(nullptr), CUDA_SUCCESS);
}

TEST_F(ModuleApi, LoadDataExDeliversItsLogsAlsoOnFailure) {
  char error[64];
  std::memset(error, '#', sizeof error);
  CUjit_option options[] = {CU_JIT_ERROR_LOG_BUFFER, CU_JIT_ERROR_LOG_BUFFER_SIZE_BYTES, CU_JIT_OPTIMIZATION_LEVEL,
                            CU_JIT_LOG_VERBOSE};
  void* values[] = {error, reinterpret_cast<void*>(std::uintptr_t(sizeof error)), nullptr, nullptr};
  CUmodule module = nullptr;
  // Even though the load fails, the error log is delivered as an empty string, so the slot becomes
  // 1.
  EXPECT_EQ(cuModuleLoadDataEx(&module, "hello", 4, options, values), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(values[1]), 1u);
  EXPECT_EQ(error[0], '\0');

  // The failed load overwrote the size slot with 1, so it has to be reset before the options are
  // used again.
  values[1] = reinterpret_cast<void*>(std::uintptr_t(sizeof error));
  ASSERT_EQ(cuModuleLoadDataEx(&module, module_.data(), 4, options, values), CUDA_SUCCESS);
  EXPECT_EQ(cuModuleUnload(module), CUDA_SUCCESS);
}

TEST_F(ModuleApi, LoadingModeIsEager) {
  CUmoduleLoadingMode mode{};
  ASSERT_EQ(cuModuleGetLoadingMode(&mode), CUDA_SUCCESS);
  EXPECT_EQ(mode, CU_MODULE_EAGER_LOADING);
}

// The module is loaded while the primary context is current; the stream, and the host function on
// it, are created in the other context, which cuCtxCreate_v2 makes current.
TEST_F(ModuleApi, UnloadWaitsForWorkOfOtherContextsOnTheModulesDevice) {
  CUcontext primary = nullptr, other = nullptr;
  ASSERT_EQ(cuDevicePrimaryCtxRetain(&primary, 0), CUDA_SUCCESS);
  ASSERT_EQ(cuCtxSetCurrent(primary), CUDA_SUCCESS);
  CUmodule module = nullptr;
  ASSERT_EQ(cuModuleLoadData(&module, sample_.data()), CUDA_SUCCESS);

  ASSERT_EQ(cuCtxCreate_v2(&other, 0, 0), CUDA_SUCCESS);
  CUstream stream = nullptr;
  ASSERT_EQ(cuStreamCreate(&stream, CU_STREAM_NON_BLOCKING), CUDA_SUCCESS);
  // Static, so that the captureless lambda, which must convert to a plain function pointer, can
  // reach it; it is reset because a static keeps its value from earlier runs.
  static std::atomic<bool> finished{false};
  finished = false;
  ASSERT_EQ(cuLaunchHostFunc(
                stream,
                [](void*) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(300));
                  finished = true;
                },
                nullptr),
            CUDA_SUCCESS);
  // Work that may run the module's kernels sits in a context that is not
  // current when the module goes.
  ASSERT_EQ(cuCtxSetCurrent(primary), CUDA_SUCCESS);
  // The host function sleeps 300 ms before setting the flag, so seeing it set right after the
  // unload shows that the unload waited for the other context's stream.
  ASSERT_EQ(cuModuleUnload(module), CUDA_SUCCESS);
  EXPECT_TRUE(finished);

  // Each stream is destroyed with its own context current, then that context is destroyed, and
  // finally the primary context is released.
  ASSERT_EQ(cuCtxSetCurrent(other), CUDA_SUCCESS);
  EXPECT_EQ(cuStreamDestroy_v2(stream), CUDA_SUCCESS);
  EXPECT_EQ(cuCtxDestroy_v2(other), CUDA_SUCCESS);
  ASSERT_EQ(cuCtxSetCurrent(primary), CUDA_SUCCESS);
  EXPECT_EQ(cuDevicePrimaryCtxRelease_v2(0), CUDA_SUCCESS);
}

// Stands in for the vectorAdd kernel on the simulated GPU: it reads the kernel arguments in
// vectorAdd's parameter order and adds element by element for at most the grid's x size and n.
void vectorAddTwin(const void* kernarg, const hsa_kernel_dispatch_packet_t* packet, void*) {
  struct Arguments {
    float* out;
    const float* a;
    const float* b;
    int n;
  } arguments;
  std::memcpy(&arguments, kernarg, sizeof arguments);
  std::uint32_t items = packet->grid_size_x;
  for (std::uint32_t i = 0; i < items && static_cast<int>(i) < arguments.n; ++i)
    arguments.out[i] = arguments.a[i] + arguments.b[i];
}

// The key comes from vectorAdd's code in the lone object; registering the twin under it makes
// launches of that kernel run vectorAddTwin, until it is unregistered at the end.
TEST_F(ModuleApi, AKernelOfALoadedModuleRuns) {
  qvsim_kernel_twin_key_t key{};
  ASSERT_EQ(qvsimKernelTwinKeyFromCodeObject(sample_.data(), sample_.size(), "vectorAdd",
                                             QVSIM_KERNEL_TWIN_MAX_CODE_BYTES, &key),
            0);
  qvsimRegisterKernelTwinForKey(key, vectorAddTwin, nullptr);

  CUmodule module = nullptr;
  ASSERT_EQ(cuModuleLoadData(&module, module_.data()), CUDA_SUCCESS);
  CUfunction function = nullptr;
  ASSERT_EQ(cuModuleGetFunction(&function, module, "vectorAdd"), CUDA_SUCCESS);
  constexpr int n = 64;
  // The simulated GPU reaches host memory at its own addresses.
  std::vector<float> a(n, 1.5f), b(n, 2.0f), out(n, 0.0f);
  float* outPointer = out.data();
  const float* aPointer = a.data();
  const float* bPointer = b.data();
  int count = n;
  // cuLaunchKernel takes the address of each argument, not the value itself.
  void* parameters[] = {&outPointer, &aPointer, &bPointer, &count};
  // One block of 64 threads gives a grid of 64 work-items, so every element becomes 1.5 + 2.0 =
  // 3.5.
  ASSERT_EQ(cuLaunchKernel(function, 1, 1, 1, n, 1, 1, 0, nullptr, parameters, nullptr), CUDA_SUCCESS);
  ASSERT_EQ(cuCtxSynchronize(), CUDA_SUCCESS);
  EXPECT_EQ(out, std::vector<float>(n, 3.5f));
  EXPECT_EQ(cuModuleUnload(module), CUDA_SUCCESS);
  qvsimUnregisterKernelTwinForKey(key);
}

} // namespace
} // namespace quorvane::test
