// Compile-only: instantiates the C++ forms of cuda_runtime.h the way an
// application does, so a template that does not compile fails the build.
// Nothing here is linked or run.
#include <cuda_runtime.h>

// The kernel is declared but never defined. The calls below need only its type to select the
// templated overloads.
__global__ void scale(float* data, float factor, int count);
// The symbol templates below take deviceCounter itself instead of a string name.
extern __device__ int deviceCounter;

namespace {

struct Payload {
    int value;
};

// Nothing calls this function. Each statement exists so that its overload must resolve and
// compile.
[[maybe_unused]] cudaError_t useTypedForms(cudaStream_t stream, cudaMemPool_t pool)
{
    float* device = nullptr;
    Payload* host = nullptr;
    cudaError_t status = cudaMalloc(&device, 64 * sizeof(float));
    status = cudaMallocHost(&host, sizeof(Payload));
    // The form with a flags argument is a separate C++ overload of cudaMallocHost.
    status = cudaMallocHost(&host, sizeof(Payload), cudaHostAllocPortable);
    status = cudaHostAlloc(&host, sizeof(Payload), cudaHostAllocMapped);
    status = cudaMallocManaged(&device, 64 * sizeof(float));
    status = cudaMallocAsync(&device, 64, stream);
    // Adding the pool argument selects the pool-taking overload over the stream-only form.
    status = cudaMallocAsync(&device, 64, pool, stream);
    size_t pitch = 0;
    status = cudaMallocPitch(&device, &pitch, 16, 16);

    const dim3 grid(4);
    const dim3 block(64, 2);
    void* args[] = {&device};
    status = cudaLaunchKernel(scale, grid, block, args);
    status = cudaLaunchCooperativeKernel(scale, grid, block, args, 0, stream);
    cudaLaunchConfig_t config = {};
    config.gridDim = grid;
    config.blockDim = block;
    // The variadic form takes the kernel's arguments directly, not as an array of pointers.
    status = cudaLaunchKernelEx(&config, scale, device, 2.0, 64);

    cudaFuncAttributes attributes;
    status = cudaFuncGetAttributes(&attributes, scale);
    status = cudaFuncSetAttribute(scale, cudaFuncAttributeMaxDynamicSharedMemorySize, 1024);
    status = cudaFuncSetCacheConfig(scale, cudaFuncCachePreferShared);
    const char* name = nullptr;
    status = cudaFuncGetName(&name, scale);

    int minGrid = 0;
    int blockSize = 0;
    int blocks = 0;
    size_t smem = 0;
    status = cudaOccupancyMaxPotentialBlockSize(&minGrid, &blockSize, scale);
    status = cudaOccupancyMaxPotentialBlockSizeWithFlags(&minGrid, &blockSize, scale, 0, 0, cudaOccupancyDefault);
    // The lambda maps a block size to its dynamic shared memory bytes, for example 128 threads to
    // 512 bytes.
    status = cudaOccupancyMaxPotentialBlockSizeVariableSMem(&minGrid, &blockSize, scale,
                                                            [](int size) { return size * sizeof(float); });
    status = cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, scale, 128, 0);
    status = cudaOccupancyAvailableDynamicSMemPerBlock(&smem, scale, 2, 128);

    int value = 3;
    status = cudaMemcpyToSymbol(deviceCounter, &value, sizeof(value));
    status = cudaMemcpyFromSymbolAsync(&value, deviceCounter, sizeof(value), 0, cudaMemcpyDeviceToHost, stream);
    void* symbolAddress = nullptr;
    status = cudaGetSymbolAddress(&symbolAddress, deviceCounter);

    cudaUserObject_t object = nullptr;
    // This four-argument typed form takes the object pointer itself, with no destroy callback
    // argument.
    status = cudaUserObjectCreate(&object, new Payload{1}, 1, cudaUserObjectNoDestructorSync);
    cudaEvent_t event = nullptr;
    status = cudaEventCreate(&event, cudaEventDisableTiming);

    // Records with dim3 members inside unions are value-initialized with = {}.
    cudaGraphNodeParams nodeParams = {};
    // The type field names the union member that carries the parameters, here kernel.
    nodeParams.type = cudaGraphNodeTypeKernel;
    // dim3(2) is 2×1×1.
    nodeParams.kernel.gridDim = dim3(2);
    cudaGraphKernelNodeUpdate update = {};
    update.updateData.gridDim = grid;
    (void)nodeParams;
    (void)update;

    const cudaChannelFormatDesc desc = cudaCreateChannelDesc<float4>();
    const cudaChannelFormatDesc half = cudaCreateChannelDescHalf2();
    // double has no specialization here, so the primary template must also compile.
    const cudaChannelFormatDesc none = cudaCreateChannelDesc<double>();
    (void)desc;
    (void)half;
    (void)none;
    return status;
}

} // namespace
