/*
 * Constructors of the vector types (make_int2 ...), for code that includes
 * them without cuda_runtime.h.
 */
#ifndef __VECTOR_FUNCTIONS_H__
#define __VECTOR_FUNCTIONS_H__
#define QUORVANE_CUDA_VECTOR_FUNCTIONS_H

#include "cuda_api/runtime_inline_functions.h"

#endif /* __VECTOR_FUNCTIONS_H__ */
