// A handful of kernels of the shapes applications compile: plain and
// mangled names, a structure passed by value, template instances, a call
// to a device function defined in another object, a managed variable.
#include "kernel_information.h"

struct Record {
  double scale;
  int count;
};

__device__ int hitCount;
/// The managed variable's information object: its size and initial value.
__device__ __attribute__((used)) int hitCountManaged __asm__("hitCount.mi") = 7;

__device__ float bias = 0.5f;

extern "C" __device__ int classify(int value);

extern "C" __global__ void vectorAdd(float* out, const float* a, const float* b, int n) {
  int i = __builtin_amdgcn_workitem_id_x() + __builtin_amdgcn_workgroup_id_x() * 256;
  if (i < n)
    out[i] = a[i] + b[i] + bias;
}

__global__ __launch_bounds__(256) void scaleRecords(Record record, char tag, double* out) {
  out[__builtin_amdgcn_workitem_id_x()] = record.scale * record.count + tag;
}

template <typename T> __global__ void fillValue(T* data, T value, unsigned n) {
  unsigned i = __builtin_amdgcn_workitem_id_x();
  if (i < n)
    data[i] = value;
}
template __global__ void fillValue<int>(int*, int, unsigned);
template __global__ void fillValue<double>(double*, double, unsigned);

extern "C" __global__ void countHits(const int* data, int n) {
  int i = __builtin_amdgcn_workitem_id_x();
  if (i < n && classify(data[i]) > 0)
    __atomic_fetch_add(&hitCount, 1, __ATOMIC_RELAXED);
}

KERNEL_INFORMATION(vectorAddInfo, "vectorAdd.ki", vectorAdd, 1024);
KERNEL_INFORMATION(scaleRecordsInfo, "_Z12scaleRecords6RecordcPd.ki", scaleRecords, 256);
KERNEL_INFORMATION(fillIntInfo, "_Z9fillValueIiEvPT_S0_j.ki", fillValue<int>, 1024);
KERNEL_INFORMATION(fillDoubleInfo, "_Z9fillValueIdEvPT_S0_j.ki", fillValue<double>, 1024);
KERNEL_INFORMATION(countHitsInfo, "countHits.ki", countHits, 512);
