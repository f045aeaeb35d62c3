/*
 * min and max for host and device code of a CUDA compile, as CUDA's
 * overloads: integers of one size compare as unsigned when either operand
 * is unsigned, floating-point operands as fmin and fmax (double when either
 * is double).
 */
#ifndef QUORVANE_CUDA_BITS_DEVICE_MIN_MAX_H
#define QUORVANE_CUDA_BITS_DEVICE_MIN_MAX_H

#define QUORVANE_MIN_MAX static __host__ __device__ __inline__ __attribute__((always_inline))
/* Both operands are cast to R before the compare, so with mixed signedness R is unsigned and a
   negative operand wraps: min(-1, 1u) compares 4294967295u with 1u and returns 1u. */
#define QUORVANE_MIN_MAX_INTEGERS(R, A, B)                                                                          \
  QUORVANE_MIN_MAX R min(A a, B b) { return (R)a < (R)b ? (R)a : (R)b; }                                            \
  QUORVANE_MIN_MAX R max(A a, B b) { return (R)a > (R)b ? (R)a : (R)b; }
/* Each integer width gets four overloads: both signed, both unsigned, and either operand signed
   with the other unsigned. */
QUORVANE_MIN_MAX_INTEGERS(int, int, int)
QUORVANE_MIN_MAX_INTEGERS(unsigned int, unsigned int, unsigned int)
QUORVANE_MIN_MAX_INTEGERS(unsigned int, int, unsigned int)
QUORVANE_MIN_MAX_INTEGERS(unsigned int, unsigned int, int)
QUORVANE_MIN_MAX_INTEGERS(long, long, long)
QUORVANE_MIN_MAX_INTEGERS(unsigned long, unsigned long, unsigned long)
QUORVANE_MIN_MAX_INTEGERS(unsigned long, long, unsigned long)
QUORVANE_MIN_MAX_INTEGERS(unsigned long, unsigned long, long)
QUORVANE_MIN_MAX_INTEGERS(long long, long long, long long)
QUORVANE_MIN_MAX_INTEGERS(unsigned long long, unsigned long long, unsigned long long)
QUORVANE_MIN_MAX_INTEGERS(unsigned long long, long long, unsigned long long)
QUORVANE_MIN_MAX_INTEGERS(unsigned long long, unsigned long long, long long)
#undef QUORVANE_MIN_MAX_INTEGERS
QUORVANE_MIN_MAX float min(float a, float b) { return __builtin_fminf(a, b); }
/* __builtin_fminf and __builtin_fmaxf return the other operand when one is NaN, unlike a plain
   comparison. */
QUORVANE_MIN_MAX float max(float a, float b) { return __builtin_fmaxf(a, b); }
QUORVANE_MIN_MAX double min(double a, double b) { return __builtin_fmin(a, b); }
QUORVANE_MIN_MAX double max(double a, double b) { return __builtin_fmax(a, b); }
/* A float paired with a double is widened, and the result is double. */
QUORVANE_MIN_MAX double min(float a, double b) { return __builtin_fmin(a, b); }
QUORVANE_MIN_MAX double max(float a, double b) { return __builtin_fmax(a, b); }
QUORVANE_MIN_MAX double min(double a, float b) { return __builtin_fmin(a, b); }
QUORVANE_MIN_MAX double max(double a, float b) { return __builtin_fmax(a, b); }
#undef QUORVANE_MIN_MAX

#endif /* QUORVANE_CUDA_BITS_DEVICE_MIN_MAX_H */
