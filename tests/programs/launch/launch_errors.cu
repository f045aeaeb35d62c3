// The checks of a launch and of the function entry points: each refused
// launch leaves the output untouched; the function-attribute answers.
#include <cuda.h>
#include <cuda_runtime.h>

#include <string.h>

#include "launch_check.h"

__global__ void mark(int* out) { out[blockIdx.x * blockDim.x + threadIdx.x] = 1; }

/// 4096 bytes of static shared memory, read at an index the compiler
/// cannot know.
__global__ void withShared(int* out) {
  __shared__ int tile[1024];
  tile[threadIdx.x] = out[1];
  out[0] = tile[out[2] & 1023];
}

namespace {

int unregistered(int) { return 0; }

struct LaunchCase {
  const char* name;
  const void* func;
  dim3 grid;
  dim3 block;
  size_t shared;
  int expected;
};

void launchTable() {
  const void* markFunc = (const void*)mark;
  const LaunchCase cases[] = {
      {"1024 threads pass", markFunc, dim3(1), dim3(1024), 0, cudaSuccess},
      {"1025 threads exceed the kernel's limit", markFunc, dim3(1), dim3(1025), 0, cudaErrorInvalidValue},
      {"a block product wrapping to 0 in 32 bits", markFunc, dim3(1), dim3(65536, 65536, 1), 0,
       cudaErrorInvalidValue},
      {"a block product wrapping to 1 in 32 bits", markFunc, dim3(1), dim3(641, 6700417, 1), 0,
       cudaErrorInvalidValue},
      {"65536 bytes of dynamic shared memory pass", markFunc, dim3(1), dim3(1), 65536, cudaSuccess},
      {"65537 bytes of dynamic shared memory", markFunc, dim3(1), dim3(1), 65537, cudaErrorInvalidValue},
      {"static plus dynamic shared memory over the limit", (const void*)withShared, dim3(1), dim3(1),
       65536 - 4096 + 1, cudaErrorInvalidValue},
      {"a zero grid dimension", markFunc, dim3(0), dim3(1), 0, cudaErrorInvalidValue},
      {"a zero block dimension", markFunc, dim3(1), dim3(1, 0, 1), 0, cudaErrorInvalidValue},
      {"work-items in y beyond 32 bits", markFunc, dim3(1, 4194305, 1), dim3(1, 1024, 1), 0,
       cudaErrorInvalidValue},
      {"a null function", nullptr, dim3(1), dim3(1), 0, cudaErrorInvalidValue},
      {"a function never registered", (const void*)unregistered, dim3(1), dim3(1), 0, cudaErrorInvalidValue},
  };
  static int out[1024];
  for (const LaunchCase& c : cases) {
    memset(out, 0, sizeof out);
    int* pointer = out;
    void* args[] = {&pointer};
    int got = cudaLaunchKernel(c.func, c.grid, c.block, args, c.shared, 0);
    EXPECT_TRUE(got == c.expected, "%s: gave %d, expected %d", c.name, got, c.expected);
    cudaDeviceSynchronize();
    EXPECT_TRUE((got == cudaSuccess) == (out[0] == 1), "%s: launched %d", c.name, out[0]);
    cudaGetLastError();
  }
}

/// Every runtime launch path, and the compiler's <<<>>>, takes the dynamic
/// shared-memory size as a size_t; a size past 32 bits is refused, never
/// launched with its low bits.
void wideSharedMemory() {
  typedef int (*LaunchPath)(size_t shared, void** args);
  struct PathCase {
    const char* name;
    LaunchPath launch;
  };
  const PathCase paths[] = {
      {"cudaLaunchKernel",
       [](size_t shared, void** args) { return (int)cudaLaunchKernel((const void*)mark, 1, 1, args, shared, 0); }},
      {"cudaLaunchCooperativeKernel",
       [](size_t shared, void** args) {
         return (int)cudaLaunchCooperativeKernel((const void*)mark, 1, 1, args, shared, 0);
       }},
      {"cudaLaunchKernelExC",
       [](size_t shared, void** args) {
         cudaLaunchConfig_t config;
         memset(&config, 0, sizeof config);
         config.gridDim = dim3(1);
         config.blockDim = dim3(1);
         config.dynamicSmemBytes = shared;
         return (int)cudaLaunchKernelExC(&config, (const void*)mark, args);
       }},
      {"<<<>>>",
       [](size_t shared, void** args) {
         mark<<<1, 1, shared>>>(*static_cast<int**>(args[0]));
         return (int)cudaGetLastError();
       }},
      {"cudaConfigureCall",
       [](size_t shared, void** args) {
         int code = (int)cudaConfigureCall(dim3(1), dim3(1), shared, 0);
         if (code != cudaSuccess) return code;
         cudaSetupArgument(args[0], sizeof(int*), 0);
         return (int)cudaLaunch((const void*)mark);
       }},
  };
  const size_t sizes[] = {size_t{1} << 32, (size_t{1} << 32) + 16, ~size_t{0}};
  static int out[1];
  for (const PathCase& path : paths) {
    for (size_t shared : sizes) {
      out[0] = 0;
      int* pointer = out;
      void* args[] = {&pointer};
      int got = path.launch(shared, args);
      EXPECT_TRUE(got == cudaErrorInvalidValue, "%s with %zu bytes: gave %d", path.name, shared, got);
      EXPECT_CODE(cudaSuccess, cudaDeviceSynchronize());
      EXPECT_TRUE(out[0] == 0, "%s with %zu bytes launched", path.name, shared);
      cudaGetLastError();
    }
    // The path itself launches with a size that fits.
    out[0] = 0;
    int* pointer = out;
    void* args[] = {&pointer};
    EXPECT_TRUE(path.launch(16, args) == cudaSuccess, "%s with 16 bytes", path.name);
    EXPECT_CODE(cudaSuccess, cudaDeviceSynchronize());
    EXPECT_TRUE(out[0] == 1, "%s with 16 bytes did not launch", path.name);
  }
}

void attributeAndLegacyErrors() {
  static int out[1];
  int* pointer = out;
  void* args[] = {&pointer};
  cudaLaunchAttribute attribute;
  memset(&attribute, 0, sizeof attribute);
  cudaLaunchConfig_t config;
  memset(&config, 0, sizeof config);
  config.gridDim = dim3(1);
  config.blockDim = dim3(1);
  config.attrs = &attribute;
  config.numAttrs = 1;
  const cudaLaunchAttributeID refused[] = {cudaLaunchAttributeLaunchCompletionEvent,
                                           cudaLaunchAttributeSynchronizationPolicy};
  for (cudaLaunchAttributeID id : refused) {
    attribute.id = id;
    EXPECT_CODE(cudaErrorInvalidValue, cudaLaunchKernelExC(&config, (const void*)mark, args));
    CUlaunchConfig driverConfig;
    memset(&driverConfig, 0, sizeof driverConfig);
    driverConfig.gridDimX = driverConfig.gridDimY = driverConfig.gridDimZ = 1;
    driverConfig.blockDimX = driverConfig.blockDimY = driverConfig.blockDimZ = 1;
    driverConfig.attrs = reinterpret_cast<CUlaunchAttribute*>(&attribute);
    driverConfig.numAttrs = 1;
    EXPECT_CODE(CUDA_ERROR_INVALID_VALUE, cuLaunchKernelEx(&driverConfig, (CUfunction)mark, args, nullptr));
  }
  // A count without a list is refused before anything reads the list.
  config.attrs = nullptr;
  config.numAttrs = 2;
  EXPECT_CODE(cudaErrorInvalidValue, cudaLaunchKernelExC(&config, (const void*)mark, args));
  CUlaunchConfig listless;
  memset(&listless, 0, sizeof listless);
  listless.gridDimX = listless.gridDimY = listless.gridDimZ = 1;
  listless.blockDimX = listless.blockDimY = listless.blockDimZ = 1;
  listless.numAttrs = 2;
  EXPECT_CODE(CUDA_ERROR_INVALID_VALUE, cuLaunchKernelEx(&listless, (CUfunction)mark, args, nullptr));
  config.attrs = &attribute;
  config.numAttrs = 1;
  // Ids 11 and 13 are unknown to the setter but pass the launch check.
  attribute.id = static_cast<cudaLaunchAttributeID>(11);
  EXPECT_CODE(cudaSuccess, cudaLaunchKernelExC(&config, (const void*)mark, args));

  void* badExtra[] = {(void*)3, nullptr, (void*)0};
  EXPECT_CODE(CUDA_ERROR_INVALID_VALUE, cuLaunchKernel((CUfunction)mark, 1, 1, 1, 1, 1, 1, 0, 0, args, badExtra));
  // Argument block sizes whose rounded record would wrap past the size
  // range are refused, not copied.
  for (size_t size : {~size_t{0} - 40, ~size_t{0}}) {
    void* sizedExtra[] = {(void*)1, &pointer, (void*)2, &size, (void*)0};
    EXPECT_CODE(CUDA_ERROR_INVALID_VALUE,
                cuLaunchKernel((CUfunction)mark, 1, 1, 1, 1, 1, 1, 0, 0, nullptr, sizedExtra));
  }
  EXPECT_CODE(cudaErrorLaunchFailure, cudaSetupArgument(&pointer, sizeof pointer, 0));
  EXPECT_CODE(cudaErrorLaunchFailure, cudaLaunch((const void*)mark));
  EXPECT_CODE(cudaSuccess, cudaDeviceSynchronize());
  cudaGetLastError();

  // An argument whose end does not fit a size_t is refused; it neither
  // writes anywhere nor changes the configuration, which still launches.
  out[0] = 0;
  EXPECT_CODE(cudaSuccess, cudaConfigureCall(dim3(1), dim3(1), 0, 0));
  EXPECT_CODE(cudaErrorInvalidValue, cudaSetupArgument(&pointer, sizeof pointer, ~size_t{0} - 3));
  EXPECT_CODE(cudaSuccess, cudaSetupArgument(&pointer, sizeof pointer, 0));
  EXPECT_CODE(cudaSuccess, cudaLaunch((const void*)mark));
  EXPECT_CODE(cudaSuccess, cudaDeviceSynchronize());
  EXPECT_TRUE(out[0] == 1, "the configuration launched %d", out[0]);
  cudaGetLastError();
}

void functionAttributes() {
  cudaFuncAttributes attributes;
  memset(&attributes, 0xFF, sizeof attributes);
  EXPECT_CODE(cudaSuccess, cudaFuncGetAttributes(&attributes, (const void*)withShared));
  EXPECT_TRUE(attributes.sharedSizeBytes == 4096, "static shared %zu", attributes.sharedSizeBytes);
  EXPECT_TRUE(attributes.constSizeBytes == 0, "%zu", attributes.constSizeBytes);
  EXPECT_TRUE(attributes.maxThreadsPerBlock > 0 && attributes.maxThreadsPerBlock <= 1024, "%d",
              attributes.maxThreadsPerBlock);
  EXPECT_TRUE(attributes.cacheModeCA == 1, "%d", attributes.cacheModeCA);
  EXPECT_TRUE(attributes.maxDynamicSharedSizeBytes == 65536 - 4096, "%d", attributes.maxDynamicSharedSizeBytes);
  EXPECT_TRUE(attributes.ptxVersion == attributes.binaryVersion && attributes.ptxVersion > 0, "%d",
              attributes.ptxVersion);
  EXPECT_TRUE(attributes.requiredClusterWidth == -1, "not written: %d", attributes.requiredClusterWidth);

  struct DriverAttribute {
    int attribute;
    int expectedValue;
    int expectedCode;
  };
  const DriverAttribute rows[] = {
      {0, attributes.maxThreadsPerBlock, CUDA_SUCCESS},
      {1, 4096, CUDA_SUCCESS},
      {7, 1, CUDA_SUCCESS},
      {8, 65536 - 4096, CUDA_SUCCESS},
      {12, 0, CUDA_ERROR_NOT_SUPPORTED},
      {16, 0, CUDA_ERROR_NOT_SUPPORTED},
      {17, 12345, CUDA_SUCCESS},
  };
  for (const DriverAttribute& row : rows) {
    int value = 12345;
    int code = cuFuncGetAttribute(&value, static_cast<CUfunction_attribute>(row.attribute), (CUfunction)withShared);
    EXPECT_TRUE(code == row.expectedCode && value == row.expectedValue, "attribute %d: code %d value %d",
                row.attribute, code, value);
  }
  // A driver call: its failure is not the runtime's last error.
  cudaGetLastError();
  int value = 0;
  EXPECT_TRUE(cuFuncGetAttribute(&value, CU_FUNC_ATTRIBUTE_MAX_THREADS_PER_BLOCK, (CUfunction)unregistered) != 0,
              "an unregistered function");
  EXPECT_CODE(cudaSuccess, cudaPeekAtLastError());

  const int staticShared = 4096;
  EXPECT_CODE(cudaSuccess, cudaFuncSetAttribute((const void*)withShared, cudaFuncAttributeMaxDynamicSharedMemorySize,
                                                65536 - staticShared));
  EXPECT_CODE(cudaErrorInvalidValue, cudaFuncSetAttribute((const void*)withShared,
                                                          cudaFuncAttributeMaxDynamicSharedMemorySize,
                                                          65536 - staticShared + 1));
  EXPECT_CODE(cudaSuccess, cudaFuncSetAttribute((const void*)withShared,
                                                cudaFuncAttributePreferredSharedMemoryCarveout, 12345));
  EXPECT_CODE(cudaErrorInvalidValue, cudaFuncSetAttribute(nullptr, cudaFuncAttributePreferredSharedMemoryCarveout, 0));
  EXPECT_CODE(cudaSuccess, cudaFuncSetCacheConfig((const void*)mark, cudaFuncCachePreferL1));
  EXPECT_CODE(CUDA_SUCCESS, cuFuncSetCacheConfig((CUfunction)mark, CU_FUNC_CACHE_PREFER_L1));
  EXPECT_CODE(CUDA_ERROR_INVALID_VALUE, cuFuncSetCacheConfig(nullptr, CU_FUNC_CACHE_PREFER_L1));

  size_t offset = 99, size = 99;
  EXPECT_CODE(cudaSuccess, cudaFuncGetParamInfo((const void*)mark, 0, nullptr, &size));
  EXPECT_TRUE(size == 8 && offset == 99, "offset %zu size %zu", offset, size);
  EXPECT_CODE(cudaErrorInvalidValue, cudaFuncGetParamInfo((const void*)mark, 1, &offset, &size));
  EXPECT_CODE(CUDA_ERROR_INVALID_VALUE, cuFuncGetParamInfo((CUfunction)mark, 0, nullptr, &size));
  EXPECT_CODE(CUDA_SUCCESS, cuFuncGetParamInfo((CUfunction)mark, 0, &offset, &size));
  EXPECT_TRUE(offset == 0 && size == 8, "offset %zu size %zu", offset, size);

  const char* name = nullptr;
  EXPECT_CODE(CUDA_SUCCESS, cuFuncGetName(&name, (CUfunction)mark));
  EXPECT_TRUE(name && strstr(name, "mark"), "registered name %s", name ? name : "(null)");
  name = nullptr;
  EXPECT_CODE(cudaSuccess, cudaFuncGetName(&name, (const void*)mark));
  EXPECT_TRUE(name && strstr(name, "mark"), "linked name %s", name ? name : "(null)");
  CUfunctionLoadingState state = CU_FUNCTION_LOADING_STATE_UNLOADED;
  EXPECT_CODE(CUDA_SUCCESS, cuFuncIsLoaded(&state, (CUfunction)mark));
  EXPECT_TRUE(state == CU_FUNCTION_LOADING_STATE_LOADED, "%d", (int)state);
  EXPECT_CODE(CUDA_ERROR_INVALID_VALUE, cuFuncIsLoaded(nullptr, (CUfunction)mark));
  cudaGetLastError();
}

} // namespace

int main() {
  launchTable();
  wideSharedMemory();
  attributeAndLegacyErrors();
  functionAttributes();
  return finish("launch errors");
}
