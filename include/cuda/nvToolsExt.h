/*
 * The NVTX version 3 declarations under their unversioned include name
 * (see nvtx3/nvToolsExt.h).
 */
#ifndef QUORVANE_NVTOOLSEXT_H
#define QUORVANE_NVTOOLSEXT_H

#include "nvtx3/nvToolsExt.h"

#endif /* QUORVANE_NVTOOLSEXT_H */
