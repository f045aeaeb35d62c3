/*
 * Qualifiers and calling-convention macros shared by the runtime API headers.
 *
 * A CUDA-style device compiler predefines its own execution-space
 * qualifiers; every definition here is guarded so that the compiler's
 * definition wins and plain host compilers see empty qualifiers.
 */
#ifndef QUORVANE_CUDA_BITS_RUNTIME_HOST_DEFINES_H
#define QUORVANE_CUDA_BITS_RUNTIME_HOST_DEFINES_H
/* The name code tests to see that these qualifiers are declared. */
#ifndef __HOST_DEFINES_H__
#define __HOST_DEFINES_H__
#endif

/* Linux uses the platform's default calling convention. */
#ifndef CUDARTAPI
#define CUDARTAPI
#endif
#ifndef CUDART_CB
#define CUDART_CB
#endif

#ifndef __host__
#define __host__
#endif
#ifndef __device__
#define __device__
#endif
#ifndef __global__
#define __global__
#endif
#ifndef __shared__
#define __shared__
#endif
#ifndef __constant__
#define __constant__
#endif
#ifndef __managed__
#define __managed__
#endif
/* Kernel parameters read in place: every parameter is, here. */
#ifndef __grid_constant__
#define __grid_constant__
#endif
/* __noinline__ is left alone: the C++ library spells its attribute that way. */
#ifndef __forceinline__
#define __forceinline__ __inline__ __attribute__((always_inline))
#endif
#ifndef __cudart_builtin__
#define __cudart_builtin__
#endif
#ifndef __device_builtin__
#define __device_builtin__
#endif
#ifndef __device_builtin_texture_type__
#define __device_builtin_texture_type__
#endif
#ifndef __device_builtin_surface_type__
#define __device_builtin_surface_type__
#endif

#ifndef __align__
#define __align__(n) __attribute__((aligned(n)))
#endif
#ifndef __builtin_align__
#define __builtin_align__(a) __align__(a)
#endif

/* Default arguments exist only in C++; in C the parameter stays required. */
#ifndef __dv
#ifdef __cplusplus
#define __dv(v) = v
#else
#define __dv(v)
#endif
#endif

/*
 * Deprecated entry points stay declared (applications still link them) but
 * warn at the call site. The runtime itself defines them and opts out.
 */
#ifndef __CUDA_DEPRECATED
#if defined(__CUDA_API_VERSION_INTERNAL) || defined(__CUDART_API_VERSION_INTERNAL) || \
    defined(CUDA_NO_DEPRECATED_WARNINGS)
#define __CUDA_DEPRECATED
#else
#define __CUDA_DEPRECATED __attribute__((deprecated))
#endif
#endif

#endif /* QUORVANE_CUDA_BITS_RUNTIME_HOST_DEFINES_H */
