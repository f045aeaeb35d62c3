// Compile-only: the runtime's own view of the header
// (__CUDART_API_VERSION_INTERNAL). It defines both forms of each entry point
// whose parameters changed, and the C++ overloads it exports, so a header
// change that clashes with those definitions fails the build.
#define __CUDART_API_VERSION_INTERNAL
#include <cuda_runtime.h>

extern "C" {
cudaError_t cudaGetDriverEntryPoint(const char*, void**, unsigned long long) { return cudaSuccess; }
cudaError_t cudaGetDriverEntryPoint_v2(const char*, void**, unsigned long long, cudaDriverEntryPointQueryResult*)
{
    return cudaSuccess;
}
cudaError_t cudaGetDeviceProperties(cudaDeviceProp*, int) { return cudaSuccess; }
cudaError_t cudaGetDeviceProperties_v2(cudaDeviceProp*, int) { return cudaSuccess; }
cudaError_t cudaStreamBeginCapture(cudaStream_t) { return cudaSuccess; }
cudaError_t cudaStreamBeginCapture_v2(cudaStream_t, cudaStreamCaptureMode) { return cudaSuccess; }
cudaError_t cudaStreamGetCaptureInfo(cudaStream_t, cudaStreamCaptureStatus*, unsigned long long*) { return cudaSuccess; }
cudaError_t cudaStreamGetCaptureInfo_v2(cudaStream_t, cudaStreamCaptureStatus*, unsigned long long*, cudaGraph_t*,
                                        const cudaGraphNode_t**, size_t*)
{
    return cudaSuccess;
}
cudaError_t cudaGraphExecUpdate(cudaGraphExec_t, cudaGraph_t, cudaGraphNode_t*, cudaGraphExecUpdateResult*)
{
    return cudaSuccess;
}
cudaError_t cudaGraphExecUpdate_v2(cudaGraphExec_t, cudaGraph_t, cudaGraphExecUpdateResultInfo*) { return cudaSuccess; }
// Deprecated entry points raise no warning in the runtime's own view.
cudaError_t cudaThreadSynchronize(void) { return cudaDeviceSynchronize(); }
}

cudaError_t cudaMallocHost(void** ptr, size_t size, unsigned int flags) { return cudaHostAlloc(ptr, size, flags); }
template <> cudaChannelFormatDesc cudaCreateChannelDesc<float4>(void)
{
    return cudaCreateChannelDesc(32, 32, 32, 32, cudaChannelFormatKindFloat);
}
cudaChannelFormatDesc cudaCreateChannelDescHalf(void) { return cudaCreateChannelDesc(16, 0, 0, 0, cudaChannelFormatKindFloat); }
