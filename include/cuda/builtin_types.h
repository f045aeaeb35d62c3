/*
 * All built-in types of the runtime API in one include.
 */
#ifndef QUORVANE_CUDA_BUILTIN_TYPES_H
#define QUORVANE_CUDA_BUILTIN_TYPES_H

#include "device_types.h"
#include "driver_types.h"
#include "surface_types.h"
#include "texture_types.h"
#include "vector_types.h"

#endif /* QUORVANE_CUDA_BUILTIN_TYPES_H */
