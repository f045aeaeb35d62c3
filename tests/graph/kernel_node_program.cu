// Builds a graph by hand with kernel nodes and device-variable copies,
// launches it, changes its kernel node in the executable graph and in the
// template, and checks every result on the host.
#include <cuda_runtime.h>

#include <stdio.h>
#include <string.h>

__device__ float weights[16];
__device__ unsigned launches;

__global__ void weigh(float* data, float bias, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) data[i] = data[i] * weights[i % 16] + bias;
  if (i == 0) atomicAdd(&launches, 1u);
}

__global__ void noParameters() {}

__global__ void put(float* out, float value) { out[threadIdx.x] = value; }

static volatile int released;

/// Holds its stream until the program sets `released`.
static void CUDART_CB holdStream(void*) {
  while (!__atomic_load_n(&released, __ATOMIC_ACQUIRE)) {
  }
}

#define CHECK(call)                                                                  \
  do {                                                                               \
    cudaError_t status = (call);                                                     \
    if (status != cudaSuccess) {                                                     \
      fprintf(stderr, "line %d: %s failed: %s\n", __LINE__, #call, cudaGetErrorString(status)); \
      return 1;                                                                      \
    }                                                                                \
  } while (0)

#define EXPECT(condition)                                                            \
  do {                                                                               \
    if (!(condition)) {                                                              \
      fprintf(stderr, "line %d: expected %s\n", __LINE__, #condition);              \
      return 1;                                                                      \
    }                                                                                \
  } while (0)

static const int n = 64;

/// data[i] * weights[i % 16] + bias with data[i] = i and weights[j] = j + 1.
static int checkWeighed(const float* out, float bias) {
  for (int i = 0; i < n; ++i) {
    const float expected = i * float(i % 16 + 1) + bias;
    if (out[i] != expected) {
      fprintf(stderr, "out[%d] = %g, expected %g\n", i, out[i], expected);
      return 1;
    }
  }
  return 0;
}

int main() {
  cudaStream_t stream;
  CHECK(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking));
  // An empty capture gives an empty graph.
  cudaGraph_t graph = NULL;
  CHECK(cudaStreamBeginCapture(stream, cudaStreamCaptureModeGlobal));
  CHECK(cudaStreamEndCapture(stream, &graph));

  float in[n], table[16], *out, tableOut[16];
  for (int i = 0; i < n; ++i) in[i] = float(i);
  for (int i = 0; i < 16; ++i) table[i] = float(i + 1);
  CHECK(cudaMallocHost((void**)&out, sizeof(float) * n));
  float* data;
  CHECK(cudaMalloc(&data, sizeof in));

  cudaGraphNode_t toSymbol, copyIn, kernel, fromSymbol, copyOut;
  CHECK(cudaGraphAddMemcpyNodeToSymbol(&toSymbol, graph, NULL, 0, weights, table, sizeof table, 0,
                                       cudaMemcpyHostToDevice));
  CHECK(cudaGraphAddMemcpyNode1D(&copyIn, graph, NULL, 0, data, in, sizeof in, cudaMemcpyHostToDevice));
  float bias = 0.5f;
  int count = n;
  void* arguments[] = {&data, &bias, &count};
  cudaKernelNodeParams launch = {(void*)weigh, dim3(2), dim3(32), 0, arguments, NULL};
  cudaGraphNode_t before[] = {toSymbol, copyIn};
  CHECK(cudaGraphAddKernelNode(&kernel, graph, before, 2, &launch));
  bias = 99.0f;  // the node keeps the bytes it was given
  CHECK(cudaGraphAddMemcpyNodeFromSymbol(&fromSymbol, graph, &kernel, 1, tableOut, weights, sizeof table, 0,
                                         cudaMemcpyDeviceToHost));
  CHECK(cudaGraphAddMemcpyNode1D(&copyOut, graph, &kernel, 1, out, data, sizeof in, cudaMemcpyDeviceToHost));

  // The node's parameters read back, arguments through the node's own view.
  cudaKernelNodeParams read;
  CHECK(cudaGraphKernelNodeGetParams(kernel, &read));
  EXPECT(read.func == (void*)weigh && read.gridDim.x == 2 && read.blockDim.x == 32 && read.extra == NULL);
  EXPECT(*(float*)read.kernelParams[1] == 0.5f && *(int*)read.kernelParams[2] == n);

  cudaGraphExec_t exec;
  CHECK(cudaGraphInstantiate(&exec, graph, 0));
  CHECK(cudaGraphLaunch(exec, stream));
  CHECK(cudaStreamSynchronize(stream));
  if (checkWeighed(out, 0.5f)) return 1;
  EXPECT(memcmp(tableOut, table, sizeof table) == 0);

  // The executable graph's kernel node gets a new bias; the template keeps
  // its own.
  bias = 3.0f;
  CHECK(cudaGraphExecKernelNodeSetParams(exec, kernel, &launch));
  CHECK(cudaGraphLaunch(exec, stream));
  CHECK(cudaStreamSynchronize(stream));
  if (checkWeighed(out, 3.0f)) return 1;
  CHECK(cudaGraphKernelNodeGetParams(kernel, &read));
  EXPECT(*(float*)read.kernelParams[1] == 0.5f);

  // A kernel with fewer parameters shrinks the packed bytes.
  void* none[] = {NULL};
  cudaKernelNodeParams empty = {(void*)noParameters, dim3(1), dim3(1), 0, none, NULL};
  CHECK(cudaGraphKernelNodeSetParams(kernel, &empty));
  CHECK(cudaGraphKernelNodeGetParams(kernel, &read));
  EXPECT(read.func == (void*)noParameters);

  // The tagged entry point adds kernel nodes too; the weights keep the
  // values of the last launch's copy to the symbol.
  cudaGraphNodeParams tagged = {};
  tagged.type = cudaGraphNodeTypeKernel;
  tagged.kernel.func = (void*)weigh;
  tagged.kernel.gridDim = dim3(1);
  tagged.kernel.blockDim = dim3(64);
  tagged.kernel.kernelParams = arguments;
  bias = 1.0f;
  cudaGraph_t second = NULL;
  CHECK(cudaStreamBeginCapture(stream, cudaStreamCaptureModeGlobal));
  CHECK(cudaStreamEndCapture(stream, &second));
  cudaGraphNode_t taggedKernel, reset, taggedOut;
  CHECK(cudaGraphAddMemcpyNode1D(&reset, second, NULL, 0, data, in, sizeof in, cudaMemcpyHostToDevice));
  CHECK(cudaGraphAddNode(&taggedKernel, second, &reset, 1, &tagged));
  CHECK(cudaGraphAddMemcpyNode1D(&taggedOut, second, &taggedKernel, 1, out, data, sizeof in,
                                 cudaMemcpyDeviceToHost));
  cudaGraphExec_t secondExec;
  CHECK(cudaGraphInstantiate(&secondExec, second, 0));
  CHECK(cudaGraphLaunch(secondExec, stream));
  CHECK(cudaStreamSynchronize(stream));
  if (checkWeighed(out, 1.0f)) return 1;

  // Device-variable copies: the whole variable fits, one byte more does not.
  cudaGraphNode_t edge;
  CHECK(cudaGraphAddMemcpyNodeFromSymbol(&edge, graph, NULL, 0, tableOut, weights, 8, sizeof table - 8,
                                         cudaMemcpyDeviceToHost));
  EXPECT(cudaGraphAddMemcpyNodeFromSymbol(&edge, graph, NULL, 0, tableOut, weights, 9, sizeof table - 8,
                                          cudaMemcpyDeviceToHost) == cudaErrorIllegalAddress);
  // An offset whose sum with the count wraps is past the end as well.
  EXPECT(cudaGraphAddMemcpyNodeToSymbol(&edge, graph, NULL, 0, weights, table, 8, (size_t)-4,
                                        cudaMemcpyHostToDevice) == cudaErrorIllegalAddress);
  // An executable symbol copy reads the counter the kernels kept.
  unsigned counted = 0;
  CHECK(cudaGraphExecMemcpyNodeSetParamsFromSymbol(exec, fromSymbol, &counted, launches, sizeof counted, 0,
                                                   cudaMemcpyDeviceToDevice));
  CHECK(cudaGraphLaunch(exec, stream));
  CHECK(cudaStreamSynchronize(stream));
  EXPECT(counted == 4);

  // Two nodes of one kernel with records of one size: each dispatch reads
  // its own arguments, however the graph's argument memory is laid out.
  float *other, *copied;
  CHECK(cudaMalloc(&other, sizeof in));
  CHECK(cudaMalloc(&copied, sizeof in));
  cudaGraph_t pair = NULL;
  CHECK(cudaGraphCreate(&pair, 0));
  cudaGraphNode_t resetFirst, resetSecond, first, secondKernel, firstOut, secondOut;
  CHECK(cudaGraphAddMemcpyNode1D(&resetFirst, pair, NULL, 0, data, in, sizeof in, cudaMemcpyHostToDevice));
  CHECK(cudaGraphAddMemcpyNode1D(&resetSecond, pair, NULL, 0, other, in, sizeof in, cudaMemcpyHostToDevice));
  float firstBias = 4.0f, secondBias = 5.0f;
  void* firstArguments[] = {&data, &firstBias, &count};
  void* secondArguments[] = {&other, &secondBias, &count};
  cudaKernelNodeParams firstLaunch = {(void*)weigh, dim3(2), dim3(32), 0, firstArguments, NULL};
  cudaKernelNodeParams secondLaunch = {(void*)weigh, dim3(2), dim3(32), 0, secondArguments, NULL};
  CHECK(cudaGraphAddKernelNode(&first, pair, &resetFirst, 1, &firstLaunch));
  cudaGraphNode_t secondBefore[] = {first, resetSecond};
  CHECK(cudaGraphAddKernelNode(&secondKernel, pair, secondBefore, 2, &secondLaunch));
  // Device to device, then device to pinned host: copies in a chain.
  CHECK(cudaGraphAddMemcpyNode1D(&firstOut, pair, &secondKernel, 1, copied, data, sizeof in,
                                 cudaMemcpyDeviceToDevice));
  float* pairOut;
  CHECK(cudaMallocHost((void**)&pairOut, 2 * sizeof in));
  CHECK(cudaGraphAddMemcpyNode1D(&secondOut, pair, &firstOut, 1, pairOut, other, sizeof in,
                                 cudaMemcpyDeviceToHost));
  cudaGraphNode_t lastOut;
  CHECK(cudaGraphAddMemcpyNode1D(&lastOut, pair, &secondOut, 1, pairOut + n, copied, sizeof in,
                                 cudaMemcpyDeviceToHost));
  cudaGraphExec_t pairExec;
  CHECK(cudaGraphInstantiate(&pairExec, pair, 0));
  CHECK(cudaGraphLaunch(pairExec, stream));
  CHECK(cudaStreamSynchronize(stream));
  if (checkWeighed(pairOut, 5.0f) || checkWeighed(pairOut + n, 4.0f)) return 1;
  CHECK(cudaGraphExecDestroy(pairExec));
  CHECK(cudaGraphDestroy(pair));
  CHECK(cudaFreeHost(pairOut));
  CHECK(cudaFree(other));
  CHECK(cudaFree(copied));

  // New parameters, and a launch on another stream, while earlier launches
  // wait: each launch runs with the arguments it was launched with.
  {
    float* slots;
    CHECK(cudaMallocHost((void**)&slots, 3 * 32 * sizeof(float)));
    memset(slots, 0, 3 * 32 * sizeof(float));
    float* target = slots;
    float value = 1.0f;
    void* putArguments[] = {&target, &value};
    cudaKernelNodeParams putLaunch = {(void*)put, dim3(1), dim3(32), 0, putArguments, NULL};
    cudaGraph_t single = NULL;
    cudaGraphNode_t putNode;
    CHECK(cudaGraphCreate(&single, 0));
    CHECK(cudaGraphAddKernelNode(&putNode, single, NULL, 0, &putLaunch));
    cudaGraphExec_t singleExec;
    CHECK(cudaGraphInstantiate(&singleExec, single, 0));
    cudaStream_t otherStream;
    CHECK(cudaStreamCreateWithFlags(&otherStream, cudaStreamNonBlocking));
    released = 0;
    CHECK(cudaLaunchHostFunc(stream, holdStream, NULL));
    CHECK(cudaGraphLaunch(singleExec, stream));
    target = slots + 32;
    value = 2.0f;
    CHECK(cudaGraphExecKernelNodeSetParams(singleExec, putNode, &putLaunch));
    CHECK(cudaGraphLaunch(singleExec, stream));
    target = slots + 64;
    value = 3.0f;
    CHECK(cudaGraphExecKernelNodeSetParams(singleExec, putNode, &putLaunch));
    CHECK(cudaGraphLaunch(singleExec, otherStream));
    __atomic_store_n(&released, 1, __ATOMIC_RELEASE);
    CHECK(cudaStreamSynchronize(otherStream));
    CHECK(cudaStreamSynchronize(stream));
    for (int i = 0; i < 3 * 32; ++i)
      if (slots[i] != float(i / 32 + 1)) {
        fprintf(stderr, "slots[%d] = %g, expected %d\n", i, slots[i], i / 32 + 1);
        return 1;
      }
    CHECK(cudaGraphExecDestroy(singleExec));
    CHECK(cudaGraphDestroy(single));
    CHECK(cudaStreamDestroy(otherStream));
    CHECK(cudaFreeHost(slots));
  }

  // A captured cooperative launch keeps its attribute and runs; a grid that
  // cannot be resident at once is refused at the graph's launch with the
  // code a cooperative launch on the stream gives.
  cudaGraph_t cooperative = NULL;
  bias = 2.0f;
  // On the graph's stream: a synchronous copy from pageable memory may return
  // while its bytes are still on their way, and this stream does not wait
  // for the legacy stream.
  CHECK(cudaMemcpyAsync(data, in, sizeof in, cudaMemcpyHostToDevice, stream));
  CHECK(cudaStreamBeginCapture(stream, cudaStreamCaptureModeGlobal));
  CHECK(cudaLaunchCooperativeKernel((void*)weigh, dim3(1), dim3(64), arguments, 0, stream));
  CHECK(cudaMemcpyAsync(out, data, sizeof in, cudaMemcpyDeviceToHost, stream));
  CHECK(cudaStreamEndCapture(stream, &cooperative));
  cudaGraphNode_t roots[2];
  size_t rootCount = 2;
  CHECK(cudaGraphGetRootNodes(cooperative, roots, &rootCount));
  EXPECT(rootCount == 1);
  cudaLaunchAttributeValue flag;
  memset(&flag, 0, sizeof flag);
  CHECK(cudaGraphKernelNodeGetAttribute(roots[0], cudaLaunchAttributeCooperative, &flag));
  EXPECT(flag.cooperative == 1);
  cudaGraphExec_t cooperativeExec;
  CHECK(cudaGraphInstantiate(&cooperativeExec, cooperative, 0));
  CHECK(cudaGraphLaunch(cooperativeExec, stream));
  CHECK(cudaStreamSynchronize(stream));
  if (checkWeighed(out, 2.0f)) return 1;
  const unsigned huge = 1u << 24;
  EXPECT(cudaLaunchCooperativeKernel((void*)weigh, dim3(huge), dim3(1024), arguments, 0, stream) ==
         cudaErrorCooperativeLaunchTooLarge);
  cudaKernelNodeParams wide = {(void*)weigh, dim3(huge), dim3(1024), 0, arguments, NULL};
  CHECK(cudaGraphExecKernelNodeSetParams(cooperativeExec, roots[0], &wide));
  EXPECT(cudaGraphLaunch(cooperativeExec, stream) == cudaErrorCooperativeLaunchTooLarge);
  CHECK(cudaStreamSynchronize(stream));

  CHECK(cudaGraphExecDestroy(cooperativeExec));
  CHECK(cudaGraphDestroy(cooperative));
  CHECK(cudaGraphExecDestroy(secondExec));
  CHECK(cudaGraphExecDestroy(exec));
  CHECK(cudaGraphDestroy(second));
  CHECK(cudaGraphDestroy(graph));
  CHECK(cudaFree(data));
  CHECK(cudaFreeHost(out));
  printf("kernel nodes: every result correct\n");
  return 0;
}
