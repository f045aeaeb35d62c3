/*
 * The NVTX version 3 declarations under their unversioned include name
 * (see nvtx3/nvToolsExtCudaRt.h).
 */
#ifndef QUORVANE_NVTOOLSEXTCUDART_H
#define QUORVANE_NVTOOLSEXTCUDART_H

#include "nvtx3/nvToolsExtCudaRt.h"

#endif /* QUORVANE_NVTOOLSEXTCUDART_H */
