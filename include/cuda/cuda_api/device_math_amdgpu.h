/*
 * The AMDGPU form of the device math functions: the device math library
 * (ocml), which the compiler links into each device compile. Its functions
 * that return a second result take it through a private-memory pointer.
 */
#ifndef QUORVANE_CUDA_BITS_DEVICE_MATH_AMDGPU_H
#define QUORVANE_CUDA_BITS_DEVICE_MATH_AMDGPU_H

#include "device_math_list.h"

// AMDGPU's address space 5 is per-lane private memory; ocml's out-parameters are declared with it,
// so callers need a pointer cast to it.
#define QUORVANE_PRIVATE __attribute__((address_space(5)))

extern "C" {
// Declares the f32 and f64 entries for one name; const tells the compiler a call reads and writes
// no memory, so calls with equal arguments may be merged or removed.
#define QUORVANE_OCML1(name)                                                    \
  __device__ __attribute__((const)) float __ocml_##name##_f32(float);           \
  __device__ __attribute__((const)) double __ocml_##name##_f64(double);
#define QUORVANE_OCML2(name)                                                    \
  __device__ __attribute__((const)) float __ocml_##name##_f32(float, float);    \
  __device__ __attribute__((const)) double __ocml_##name##_f64(double, double);
// The declaration takes the device library's name, so normcdf declares __ocml_ncdf_f32 and
// __ocml_ncdf_f64.
#define QUORVANE_OCML_CUDA1(cuda, ocml) QUORVANE_OCML1(ocml)
// The lists, rhypot, and the native_ forms that back the fast intrinsics below.
QUORVANE_MATH_C1(QUORVANE_OCML1)
QUORVANE_MATH_C2(QUORVANE_OCML2)
QUORVANE_MATH_CUDA1(QUORVANE_OCML_CUDA1)
QUORVANE_OCML2(rhypot)
QUORVANE_OCML1(native_exp) QUORVANE_OCML1(native_exp2) QUORVANE_OCML1(native_exp10) QUORVANE_OCML1(native_log)
QUORVANE_OCML1(native_log2) QUORVANE_OCML1(native_log10) QUORVANE_OCML1(native_sin) QUORVANE_OCML1(native_cos)
#undef QUORVANE_OCML1
#undef QUORVANE_OCML2
#undef QUORVANE_OCML_CUDA1
__device__ __attribute__((const)) float __ocml_fma_f32(float, float, float);
__device__ __attribute__((const)) double __ocml_fma_f64(double, double, double);
// The vector lengths map to ocml's len and rlen names.
__device__ __attribute__((const)) float __ocml_len3_f32(float, float, float);
__device__ __attribute__((const)) double __ocml_len3_f64(double, double, double);
__device__ __attribute__((const)) float __ocml_len4_f32(float, float, float, float);
__device__ __attribute__((const)) double __ocml_len4_f64(double, double, double, double);
__device__ __attribute__((const)) float __ocml_rlen3_f32(float, float, float);
__device__ __attribute__((const)) double __ocml_rlen3_f64(double, double, double);
__device__ __attribute__((const)) float __ocml_rlen4_f32(float, float, float, float);
__device__ __attribute__((const)) double __ocml_rlen4_f64(double, double, double, double);
__device__ __attribute__((const)) int __ocml_ilogb_f32(float);
__device__ __attribute__((const)) int __ocml_ilogb_f64(double);
__device__ __attribute__((const)) float __ocml_ldexp_f32(float, int);
__device__ __attribute__((const)) double __ocml_ldexp_f64(double, int);
// These write through their pointer, so unlike the declarations above they carry no const.
__device__ float __ocml_frexp_f32(float, QUORVANE_PRIVATE int*);
__device__ double __ocml_frexp_f64(double, QUORVANE_PRIVATE int*);
__device__ float __ocml_modf_f32(float, QUORVANE_PRIVATE float*);
__device__ double __ocml_modf_f64(double, QUORVANE_PRIVATE double*);
__device__ float __ocml_remquo_f32(float, float, QUORVANE_PRIVATE int*);
__device__ double __ocml_remquo_f64(double, double, QUORVANE_PRIVATE int*);
// lgamma_r returns the sign of the gamma function through the pointer.
__device__ float __ocml_lgamma_r_f32(float, QUORVANE_PRIVATE int*);
__device__ double __ocml_lgamma_r_f64(double, QUORVANE_PRIVATE int*);
}

namespace quorvane_device {
namespace math {

// Defines the target layer's sinf and sin, and so on for each entry, over the ocml pair; the
// public overloads in device_math.h forward to these.
#define QUORVANE_TARGET1(name)                                                  \
  __device__ inline float name##f(float x) { return __ocml_##name##_f32(x); }   \
  __device__ inline double name(double x) { return __ocml_##name##_f64(x); }
#define QUORVANE_TARGET2(name)                                                                      \
  __device__ inline float name##f(float x, float y) { return __ocml_##name##_f32(x, y); }          \
  __device__ inline double name(double x, double y) { return __ocml_##name##_f64(x, y); }
// CUDA name outside, library name inside: normcdff calls __ocml_ncdf_f32 and cyl_bessel_i0 calls
// __ocml_i0_f64.
#define QUORVANE_TARGET_CUDA1(cuda, ocml)                                       \
  __device__ inline float cuda##f(float x) { return __ocml_##ocml##_f32(x); }   \
  __device__ inline double cuda(double x) { return __ocml_##ocml##_f64(x); }
QUORVANE_MATH_C1(QUORVANE_TARGET1)
QUORVANE_MATH_C2(QUORVANE_TARGET2)
QUORVANE_MATH_CUDA1(QUORVANE_TARGET_CUDA1)
QUORVANE_TARGET2(rhypot)
#undef QUORVANE_TARGET1
#undef QUORVANE_TARGET2
#undef QUORVANE_TARGET_CUDA1

__device__ inline float fmaf(float x, float y, float z) { return __ocml_fma_f32(x, y, z); }
__device__ inline double fma(double x, double y, double z) { return __ocml_fma_f64(x, y, z); }
__device__ inline float norm3df(float a, float b, float c) { return __ocml_len3_f32(a, b, c); }
__device__ inline double norm3d(double a, double b, double c) { return __ocml_len3_f64(a, b, c); }
__device__ inline float norm4df(float a, float b, float c, float d) { return __ocml_len4_f32(a, b, c, d); }
__device__ inline double norm4d(double a, double b, double c, double d) { return __ocml_len4_f64(a, b, c, d); }
__device__ inline float rnorm3df(float a, float b, float c) { return __ocml_rlen3_f32(a, b, c); }
__device__ inline double rnorm3d(double a, double b, double c) { return __ocml_rlen3_f64(a, b, c); }
__device__ inline float rnorm4df(float a, float b, float c, float d) { return __ocml_rlen4_f32(a, b, c, d); }
__device__ inline double rnorm4d(double a, double b, double c, double d) { return __ocml_rlen4_f64(a, b, c, d); }
__device__ inline int ilogbf(float x) { return __ocml_ilogb_f32(x); }
__device__ inline int ilogb(double x) { return __ocml_ilogb_f64(x); }
__device__ inline float ldexpf(float x, int e) { return __ocml_ldexp_f32(x, e); }
__device__ inline double ldexp(double x, int e) { return __ocml_ldexp_f64(x, e); }

// The caller's pointer may point into any address space, while ocml takes only a private one, so
// the result goes to a local, whose address is private, and is then copied out. The variadic part
// carries parameter declarations, so QUORVANE_ARGS must be defined to their bare names before each
// expansion.
#define QUORVANE_TARGET_OUT(type, name, ocml, out_type, ...)                                     \
  __device__ inline type name(__VA_ARGS__, out_type* out) {                                      \
    out_type result;                                                                             \
    const type value = ocml(QUORVANE_ARGS, (QUORVANE_PRIVATE out_type*)&result);                 \
    *out = result;                                                                               \
    return value;                                                                                \
  }
#define QUORVANE_ARGS x
// With QUORVANE_ARGS as x, frexpf becomes frexpf(float x, int* out), calling __ocml_frexp_f32(x,
// ...) with the local's address cast to a private pointer.
QUORVANE_TARGET_OUT(float, frexpf, __ocml_frexp_f32, int, float x)
QUORVANE_TARGET_OUT(double, frexp, __ocml_frexp_f64, int, double x)
QUORVANE_TARGET_OUT(float, modff, __ocml_modf_f32, float, float x)
QUORVANE_TARGET_OUT(double, modf, __ocml_modf_f64, double, double x)
QUORVANE_TARGET_OUT(float, lgammaf_r, __ocml_lgamma_r_f32, int, float x)
QUORVANE_TARGET_OUT(double, lgamma_r, __ocml_lgamma_r_f64, int, double x)
#undef QUORVANE_ARGS
#define QUORVANE_ARGS x, y
QUORVANE_TARGET_OUT(float, remquof, __ocml_remquo_f32, int, float x, float y)
QUORVANE_TARGET_OUT(double, remquo, __ocml_remquo_f64, int, double x, double y)
#undef QUORVANE_ARGS
#undef QUORVANE_TARGET_OUT

/* The fast forms: the hardware's approximations. */
__device__ inline float fastExpf(float x) { return __ocml_native_exp_f32(x); }
// No public fast intrinsic maps to exp2 alone; __powf in device_math.h uses it.
__device__ inline float fastExp2f(float x) { return __ocml_native_exp2_f32(x); }
__device__ inline float fastExp10f(float x) { return __ocml_native_exp10_f32(x); }
__device__ inline float fastLogf(float x) { return __ocml_native_log_f32(x); }
__device__ inline float fastLog2f(float x) { return __ocml_native_log2_f32(x); }
__device__ inline float fastLog10f(float x) { return __ocml_native_log10_f32(x); }
__device__ inline float fastSinf(float x) { return __ocml_native_sin_f32(x); }
__device__ inline float fastCosf(float x) { return __ocml_native_cos_f32(x); }
// The hardware's approximate reciprocal, used by __tanf and __fdividef.
__device__ inline float fastReciprocalf(float x) { return __builtin_amdgcn_rcpf(x); }

} // namespace math
} // namespace quorvane_device

#undef QUORVANE_PRIVATE

#endif /* QUORVANE_CUDA_BITS_DEVICE_MATH_AMDGPU_H */
