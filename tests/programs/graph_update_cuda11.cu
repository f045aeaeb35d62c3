// An executable graph updated through the update's CUDA 11 form, which
// programs written against CUDA 11 call: its two outputs come from CUDA
// 12's result record, also when the update is refused.
#include <cuda_runtime.h>

#include <stdio.h>

__global__ void store(int* out, int value) { *out = value; }

cudaGraph_t captured(cudaStream_t stream, int* out, int value) {
  cudaGraph_t graph = nullptr;
  cudaStreamBeginCapture(stream, cudaStreamCaptureModeGlobal);
  store<<<1, 1, 0, stream>>>(out, value);
  cudaStreamEndCapture(stream, &graph);
  return graph;
}

int main() {
  int* out = nullptr;
  cudaStream_t stream = nullptr;
  if (cudaMallocManaged(&out, sizeof *out) != cudaSuccess || cudaStreamCreate(&stream) != cudaSuccess) return 1;
  cudaGraph_t first = captured(stream, out, 1), second = captured(stream, out, 2);
  cudaGraphExec_t exec = nullptr;
  if (cudaGraphInstantiate(&exec, first, 0) != cudaSuccess) return 1;

  cudaGraphNode_t errorNode = reinterpret_cast<cudaGraphNode_t>(out);  // overwritten
  cudaGraphExecUpdateResult result = cudaGraphExecUpdateErrorNotSupported;
  cudaError_t status = cudaGraphExecUpdate(exec, second, &errorNode, &result);
  cudaGraphLaunch(exec, stream);
  cudaStreamSynchronize(stream);
  printf("CUDA 11 update: status %d, result %d, %s, stored %d\n", status, result,
         errorNode ? "an error node" : "no error node", *out);

  result = cudaGraphExecUpdateErrorNotSupported;
  errorNode = reinterpret_cast<cudaGraphNode_t>(out);
  status = cudaGraphExecUpdate(exec, nullptr, &errorNode, &result);
  printf("refused update: status %d, result %d, %s\n", status, result, errorNode ? "an error node" : "no error node");
  printf("outputs left out: status %d\n", cudaGraphExecUpdate(exec, first, nullptr, nullptr));
  return 0;
}
