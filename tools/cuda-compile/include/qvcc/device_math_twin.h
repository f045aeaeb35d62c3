// The CPU-twin form of the device math functions: the host's libm, called
// from device code through declarations of its symbols, and CUDA's own
// functions computed in the host's long double and rounded once.
#pragma once

#include "cuda_api/device_math_list.h"

namespace quorvane_device {
namespace math {
namespace libm {
// Each listed name gets float, double and long double declarations. The __asm__ label binds each
// one to libm's own symbol (n becomes nf, n and nl), so calls reach the host library rather than a
// same-spelled overload in quorvane_device::math.
#define QUORVANE_LIBM1(name)                                                    \
  __device__ float name##f(float) __asm__(#name "f");                           \
  __device__ double name(double) __asm__(#name);                                \
  __device__ long double name##l(long double) __asm__(#name "l");
#define QUORVANE_LIBM2(name)                                                    \
  __device__ float name##f(float, float) __asm__(#name "f");                    \
  __device__ double name(double, double) __asm__(#name);                        \
  __device__ long double name##l(long double, long double) __asm__(#name "l");
QUORVANE_MATH_C1(QUORVANE_LIBM1)
QUORVANE_MATH_C2(QUORVANE_LIBM2)
#undef QUORVANE_LIBM1
#undef QUORVANE_LIBM2
__device__ float fmaf(float, float, float) __asm__("fmaf");
// Functions with int or pointer parameters fit neither list's shape, so their float and double
// forms are declared one by one and exported unwrapped by the using-declarations below.
__device__ double fma(double, double, double) __asm__("fma");
__device__ int ilogbf(float) __asm__("ilogbf");
__device__ int ilogb(double) __asm__("ilogb");
__device__ float ldexpf(float, int) __asm__("ldexpf");
__device__ double ldexp(double, int) __asm__("ldexp");
__device__ float frexpf(float, int*) __asm__("frexpf");
__device__ double frexp(double, int*) __asm__("frexp");
__device__ float modff(float, float*) __asm__("modff");
__device__ double modf(double, double*) __asm__("modf");
__device__ float remquof(float, float, int*) __asm__("remquof");
__device__ double remquo(double, double, int*) __asm__("remquo");
__device__ float lgammaf_r(float, int*) __asm__("lgammaf_r");
__device__ double lgamma_r(double, int*) __asm__("lgamma_r");
} // namespace libm

// Only float and double forms are exported; the long double forms stay in libm for the wide
// namespace.
#define QUORVANE_TARGET1(name)                                                  \
  __device__ inline float name##f(float x) { return libm::name##f(x); }         \
  __device__ inline double name(double x) { return libm::name(x); }
#define QUORVANE_TARGET2(name)                                                                  \
  __device__ inline float name##f(float x, float y) { return libm::name##f(x, y); }            \
  __device__ inline double name(double x, double y) { return libm::name(x, y); }
QUORVANE_MATH_C1(QUORVANE_TARGET1)
QUORVANE_MATH_C2(QUORVANE_TARGET2)
#undef QUORVANE_TARGET1
#undef QUORVANE_TARGET2
using libm::fmaf;
using libm::fma;
using libm::ilogbf;
using libm::ilogb;
using libm::ldexpf;
using libm::ldexp;
using libm::frexpf;
using libm::frexp;
using libm::modff;
using libm::modf;
using libm::remquof;
using libm::remquo;
using libm::lgammaf_r;
using libm::lgamma_r;

/// CUDA's own functions, in long double.
namespace wide {
using real = long double;
constexpr real pi = 3.141592653589793238462643383279502884L;
constexpr real sqrt2 = 1.414213562373095048801688724209698079L;
constexpr real twoOverSqrtPi = 1.128379167095512573896158903121545172L;

__device__ inline real rsqrt(real x) { return 1.0L / libm::sqrtl(x); }
__device__ inline real rcbrt(real x) { return 1.0L / libm::cbrtl(x); }
/// sin(pi x) after exact reduction of x to [-1/2, 1/2], so that whole
/// numbers give zero.
__device__ inline real sinpi(real x) {
  // fmodl is exact, so r keeps x's sign within (-2, 2). The steps fold r into [-1, 1] by the
  // period 2, then reflect it about plus or minus 1/2, since sin(pi(1 - r)) = sin(pi r). For
  // example, x 2.75 gives 0.75, then 0.25, so the result is sin(pi/4).
  real r = libm::fmodl(x, 2.0L);
  if (r > 1.0L) r -= 2.0L;
  if (r < -1.0L) r += 2.0L;
  if (r > 0.5L) r = 1.0L - r;
  if (r < -0.5L) r = -1.0L - r;
  // Whole numbers reach r = 0 and return x * 0, a zero carrying x's sign: 3 gives +0 and -3 gives
  // -0.
  return r == 0.0L ? x * 0.0L : libm::sinl(pi * r);
}
__device__ inline real cospi(real x) {
  // cos is even with period 2, so |x| folds into [0, 1], and cos(pi r) = sin(pi(1/2 - r)). For
  // example, x 1 gives sinpi(-0.5) = -1.
  real r = libm::fmodl(libm::fabsl(x), 2.0L);
  if (r > 1.0L) r = 2.0L - r;
  return sinpi(0.5L - r);
}
__device__ inline real erfinv(real y) {
  // NaN fails both comparisons and returns NaN, as does any y outside [-1, 1]; exactly 1 and -1
  // give the infinities.
  if (!(y > -1.0L && y < 1.0L)) return y == 1.0L ? __builtin_infl() : y == -1.0L ? -__builtin_infl() : __builtin_nanl("");
  // Newton's method on erf from a logarithmic first guess.
  const real w = -libm::logl((1.0L - y) * (1.0L + y));
  real x = (y < 0 ? -1.0L : 1.0L) * libm::sqrtl(w > 0 ? w : 0) * 0.9L;
  // The constant is 1/twoOverSqrtPi, the inverse of erf's slope at 0, used for the first guess
  // when |y| is below 0.5.
  if (libm::fabsl(y) < 0.5L) x = y * 0.886226925452758013649L;
  for (int i = 0; i < 60; ++i) {
    // Each Newton step divides by erf's derivative, 2/sqrt(pi) exp(-x^2). The loop stops when the
    // step is within 1e-19 of |x| or after 60 steps; y 0 starts at x 0 with a zero step.
    const real step = (libm::erfl(x) - y) / (twoOverSqrtPi * libm::expl(-x * x));
    x -= step;
    if (libm::fabsl(step) <= 1e-19L * libm::fabsl(x)) break;
  }
  return x;
}
__device__ inline real erfcinv(real y) {
  if (!(y > 0.0L && y < 2.0L)) return y == 0.0L ? __builtin_infl() : y == 2.0L ? -__builtin_infl() : __builtin_nanl("");
  // The identity erfc(-x) = 2 - erfc(x) mirrors y above 1, and y between 0.25 and 1 uses erfinv(1
  // - y). Below 0.25, Newton works on erfc itself rather than forming 1 - y.
  if (y > 1.0L) return -erfcinv(2.0L - y);
  if (y > 0.25L) return erfinv(1.0L - y);
  // Newton's method on erfc, from the tail's leading term.
  real x = libm::sqrtl(-libm::logl(y));
  for (int i = 0; i < 100; ++i) {
    const real step = (libm::erfcl(x) - y) / (-twoOverSqrtPi * libm::expl(-x * x));
    x -= step;
    if (libm::fabsl(step) <= 1e-19L * x) break;
  }
  return x;
}
__device__ inline real erfcx(real x) {
  if (x < 50.0L) return libm::expl(x * x) * libm::erfcl(x);
  // The asymptotic series, where exp(x^2) would overflow.
  const real t = 1.0L / (2.0L * x * x);
  // Uses the series 1 - t + 3t^2 - 15t^3 with t = 1/(2x^2), times 1/(x sqrt(pi)). At x 50, t is
  // 0.0002.
  return (1.0L - t * (1.0L - 3.0L * t * (1.0L - 5.0L * t))) / (x * libm::sqrtl(pi));
}
// Phi(x) = erfc(-x/sqrt2)/2, so the far left tail comes from erfc directly rather than as 1 minus
// a value near 1.
__device__ inline real normcdf(real x) { return 0.5L * libm::erfcl(-x / sqrt2); }
// p 0.5 gives erfcinv(1) = erfinv(0) = 0; p 0 and p 1 give minus and plus infinity.
__device__ inline real normcdfinv(real p) { return -sqrt2 * erfcinv(2.0L * p); }
/// The power series of the modified Bessel functions of the first kind.
__device__ inline real besselI(int order, real x) {
  const real q = x * x / 4.0L;
  // The first term (x/2)^order/order! matches this only for orders 0 and 1, the two used below.
  // Each next term multiplies by (x^2/4)/(k(k + order)), and summing stops below 1e-21 of the sum
  // or after 2000 terms; order 0 at x 0 returns 1.
  real term = order == 0 ? 1.0L : x / 2.0L, sum = term;
  for (int k = 1; k < 2000 && term > 1e-21L * sum; ++k) {
    term *= q / (static_cast<real>(k) * static_cast<real>(k + order));
    sum += term;
  }
  return sum;
}
// Beyond 11400 in magnitude both functions return infinity without summing; the order-1 result
// takes x's sign.
__device__ inline real cyl_bessel_i0(real x) { return libm::fabsl(x) > 11400.0L ? __builtin_infl() : besselI(0, x); }
__device__ inline real cyl_bessel_i1(real x) {
  return libm::fabsl(x) > 11400.0L ? (x < 0 ? -__builtin_infl() : __builtin_infl()) : besselI(1, x);
}
} // namespace wide

// Each listed CUDA name gets float and double forms that compute in long double and round once in
// the cast.
#define QUORVANE_TARGET_CUDA1(cuda, ocml)                                                       \
  __device__ inline float cuda##f(float x) { return static_cast<float>(wide::cuda(x)); }       \
  __device__ inline double cuda(double x) { return static_cast<double>(wide::cuda(x)); }
QUORVANE_MATH_CUDA1(QUORVANE_TARGET_CUDA1)
#undef QUORVANE_TARGET_CUDA1

__device__ inline float rhypotf(float x, float y) { return static_cast<float>(1.0L / libm::hypotl(x, y)); }
// The reciprocal is taken in long double before the cast, so the result is rounded once.
__device__ inline double rhypot(double x, double y) { return static_cast<double>(1.0L / libm::hypotl(x, y)); }
// Squares are summed in long double. d defaults to 0, so one function serves both the three- and
// four-argument norms below, with float and double arguments widening on the call.
__device__ inline long double length(long double a, long double b, long double c, long double d = 0.0L) {
  return libm::sqrtl(a * a + b * b + c * c + d * d);
}
__device__ inline float norm3df(float a, float b, float c) { return static_cast<float>(length(a, b, c)); }
__device__ inline double norm3d(double a, double b, double c) { return static_cast<double>(length(a, b, c)); }
__device__ inline float norm4df(float a, float b, float c, float d) { return static_cast<float>(length(a, b, c, d)); }
__device__ inline double norm4d(double a, double b, double c, double d) {
  return static_cast<double>(length(a, b, c, d));
}
__device__ inline float rnorm3df(float a, float b, float c) { return static_cast<float>(1.0L / length(a, b, c)); }
__device__ inline double rnorm3d(double a, double b, double c) {
  return static_cast<double>(1.0L / length(a, b, c));
}
__device__ inline float rnorm4df(float a, float b, float c, float d) {
  return static_cast<float>(1.0L / length(a, b, c, d));
}
__device__ inline double rnorm4d(double a, double b, double c, double d) {
  return static_cast<double>(1.0L / length(a, b, c, d));
}

/* The fast forms: the host's functions, within the fast forms' bounds. */
__device__ inline float fastExpf(float x) { return libm::expf(x); }
__device__ inline float fastExp2f(float x) { return libm::exp2f(x); }
__device__ inline float fastExp10f(float x) { return libm::exp10f(x); }
__device__ inline float fastLogf(float x) { return libm::logf(x); }
__device__ inline float fastLog2f(float x) { return libm::log2f(x); }
__device__ inline float fastLog10f(float x) { return libm::log10f(x); }
__device__ inline float fastSinf(float x) { return libm::sinf(x); }
__device__ inline float fastCosf(float x) { return libm::cosf(x); }
__device__ inline float fastReciprocalf(float x) { return 1.0f / x; }

} // namespace math
} // namespace quorvane_device
