/*
 * The NVTX version 3 declarations under their unversioned include name
 * (see nvtx3/nvToolsExtCuda.h).
 */
#ifndef QUORVANE_NVTOOLSEXTCUDA_H
#define QUORVANE_NVTOOLSEXTCUDA_H

#include "nvtx3/nvToolsExtCuda.h"

#endif /* QUORVANE_NVTOOLSEXTCUDA_H */
