/*
 * The math functions each device target provides in float and double, as
 * lists a target layer and the public math header expand with their own
 * X(...) macro: C library functions by name, CUDA's own functions by name
 * and the device math library's name for them.
 */
#ifndef QUORVANE_CUDA_BITS_DEVICE_MATH_LIST_H
#define QUORVANE_CUDA_BITS_DEVICE_MATH_LIST_H

/* Of one argument, in the C library. */
#define QUORVANE_MATH_C1(X)                                                                                         \
  X(acos) X(acosh) X(asin) X(asinh) X(atan) X(atanh) X(cbrt) X(ceil) X(cos) X(cosh) X(erf) X(erfc) X(exp) X(exp2)    \
  X(exp10) X(expm1) X(fabs) X(floor) X(j0) X(j1) X(lgamma) X(log) X(log10) X(log1p) X(log2) X(logb) X(nearbyint)     \
  X(rint) X(round) X(sin) X(sinh) X(sqrt) X(tan) X(tanh) X(tgamma) X(trunc) X(y0) X(y1)

/* Of two arguments, in the C library. */
#define QUORVANE_MATH_C2(X)                                                                                         \
  X(atan2) X(copysign) X(fdim) X(fmax) X(fmin) X(fmod) X(hypot) X(nextafter) X(pow) X(remainder)

/* CUDA's own functions of one argument, and the device library's names. */
#define QUORVANE_MATH_CUDA1(X)                                                                                      \
  X(rsqrt, rsqrt) X(rcbrt, rcbrt) X(sinpi, sinpi) X(cospi, cospi) X(erfinv, erfinv) X(erfcinv, erfcinv)              \
  X(erfcx, erfcx) X(normcdf, ncdf) X(normcdfinv, ncdfinv) X(cyl_bessel_i0, i0) X(cyl_bessel_i1, i1)

#endif /* QUORVANE_CUDA_BITS_DEVICE_MATH_LIST_H */
