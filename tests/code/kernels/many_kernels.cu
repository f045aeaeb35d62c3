// A code object of the size of a real library's: many instances of a few
// kernel templates, each with its descriptor and information object. The
// benchmark of the code-object reader parses it.
#include "kernel_information.h"

struct Window {
  const float* source;
  float* destination;
  unsigned width;
  unsigned height;
  float weights[4];
};

template <int Taps, int Step> __global__ void stencil(Window window, unsigned pitch, float scale) {
  unsigned x = __builtin_amdgcn_workitem_id_x() + __builtin_amdgcn_workgroup_id_x() * 64;
  unsigned y = __builtin_amdgcn_workgroup_id_y();
  if (x >= window.width || y >= window.height)
    return;
  float sum = 0;
#pragma unroll
  for (int tap = 0; tap < Taps; ++tap)
    sum += window.source[y * pitch + x + tap * Step] * window.weights[tap & 3];
  window.destination[y * pitch + x] = sum * scale;
}

template <int Lanes> __global__ void reduce(const double* input, double* output, unsigned long long count) {
  double sum = 0;
  for (unsigned long long i = __builtin_amdgcn_workitem_id_x(); i < count; i += Lanes)
    sum += input[i] * input[i];
  output[__builtin_amdgcn_workitem_id_x()] = sum;
}

#define STENCIL(taps, step)                                                                     \
  template __global__ void stencil<taps, step>(Window, unsigned, float);                        \
  KERNEL_INFORMATION(stencilInfo##taps##_##step, "_Z7stencilILi" #taps "ELi" #step "EEv6Windowjf.ki", \
                     (stencil<taps, step>), 1024)
#define STENCILS(taps) STENCIL(taps, 1); STENCIL(taps, 2); STENCIL(taps, 3); STENCIL(taps, 4); STENCIL(taps, 5)
#define REDUCE(lanes)                                                                           \
  template __global__ void reduce<lanes>(const double*, double*, unsigned long long);          \
  KERNEL_INFORMATION(reduceInfo##lanes, "_Z6reduceILi" #lanes "EEvPKdPdy.ki", reduce<lanes>, 256)

STENCILS(1); STENCILS(2); STENCILS(3); STENCILS(4); STENCILS(5); STENCILS(6);
STENCILS(7); STENCILS(8); STENCILS(9); STENCILS(10); STENCILS(11); STENCILS(12);
STENCILS(13); STENCILS(14); STENCILS(15);
REDUCE(32); REDUCE(64); REDUCE(96); REDUCE(128); REDUCE(160); REDUCE(192); REDUCE(224); REDUCE(256);
