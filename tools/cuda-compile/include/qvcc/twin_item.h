// The work-item record a CPU twin reads its ids from, filled per fiber by
// the twin runner.
#pragma once

#include <vector_types.h>

struct qvccTwinItem {
  uint3 threadIdx;
  uint3 blockIdx;
  dim3 blockDim;
  dim3 gridDim;
  int warpSize;
};
