/*
 * CUDA's math functions in device code: the C library's functions in float
 * and double (sinf, sin and sin(float) ...), CUDA's own (rsqrtf, erfinvf,
 * normcdff, sinpif ...) and the fast intrinsics (__expf, __sinf ...), over
 * the target's math layer. Each is a device overload beside the host's
 * declaration of the same name, so host code keeps the C library's, and
 * the std:: names reach them as well.
 */
#ifndef QUORVANE_CUDA_BITS_DEVICE_MATH_H
#define QUORVANE_CUDA_BITS_DEVICE_MATH_H

#include "device_math_list.h"

// Internal linkage with forced inlining: each unit that includes the header gets its own copies,
// inlined at every call, so including it in several units makes no duplicate definitions at link
// time.
#define QUORVANE_DEVICE_MATH static __device__ __inline__ __attribute__((always_inline))

// Emits three overloads for one list entry, all forwarding to the target layer: the suffixed float
// form, the double form, and a float overload of the unsuffixed name that calls the float form, so
// sin(1.0f) stays in float instead of promoting to double. For sin these are sinf(float),
// sin(double) and sin(float).
#define QUORVANE_PUBLIC1(name)                                                                      \
  QUORVANE_DEVICE_MATH float name##f(float x) { return quorvane_device::math::name##f(x); }        \
  QUORVANE_DEVICE_MATH double name(double x) { return quorvane_device::math::name(x); }            \
  QUORVANE_DEVICE_MATH float name(float x) { return quorvane_device::math::name##f(x); }
// The same three overloads for functions of two arguments, e.g. powf(float, float), pow(double,
// double) and pow(float, float).
#define QUORVANE_PUBLIC2(name)                                                                      \
  QUORVANE_DEVICE_MATH float name##f(float x, float y) { return quorvane_device::math::name##f(x, y); } \
  QUORVANE_DEVICE_MATH double name(double x, double y) { return quorvane_device::math::name(x, y); } \
  QUORVANE_DEVICE_MATH float name(float x, float y) { return quorvane_device::math::name##f(x, y); }
// Entries of the CUDA list carry two names; the public side uses only the first, so normcdf gives
// normcdff and normcdf, while the target layer maps them to the device library's ncdf.
#define QUORVANE_PUBLIC_CUDA1(cuda, ocml) QUORVANE_PUBLIC1(cuda)
// rhypot is in no list, so it is expanded by hand here, as the target layer also does.
QUORVANE_MATH_C1(QUORVANE_PUBLIC1)
QUORVANE_MATH_C2(QUORVANE_PUBLIC2)
QUORVANE_MATH_CUDA1(QUORVANE_PUBLIC_CUDA1)
QUORVANE_PUBLIC2(rhypot)
#undef QUORVANE_PUBLIC1
#undef QUORVANE_PUBLIC2
#undef QUORVANE_PUBLIC_CUDA1

/* abs of floating-point values, beside the integer forms (device_intrinsics.h). */
QUORVANE_DEVICE_MATH float abs(float x) { return quorvane_device::math::fabsf(x); }
QUORVANE_DEVICE_MATH double abs(double x) { return quorvane_device::math::fabs(x); }

// Functions with three arguments, an int exponent or an out-pointer don't fit the list macros and
// are written out; each float overload of an unsuffixed name calls the float form.
QUORVANE_DEVICE_MATH float fmaf(float x, float y, float z) { return quorvane_device::math::fmaf(x, y, z); }
QUORVANE_DEVICE_MATH double fma(double x, double y, double z) { return quorvane_device::math::fma(x, y, z); }
QUORVANE_DEVICE_MATH float fma(float x, float y, float z) { return quorvane_device::math::fmaf(x, y, z); }
QUORVANE_DEVICE_MATH int ilogbf(float x) { return quorvane_device::math::ilogbf(x); }
QUORVANE_DEVICE_MATH int ilogb(double x) { return quorvane_device::math::ilogb(x); }
QUORVANE_DEVICE_MATH int ilogb(float x) { return quorvane_device::math::ilogbf(x); }
QUORVANE_DEVICE_MATH float ldexpf(float x, int e) { return quorvane_device::math::ldexpf(x, e); }
QUORVANE_DEVICE_MATH double ldexp(double x, int e) { return quorvane_device::math::ldexp(x, e); }
QUORVANE_DEVICE_MATH float ldexp(float x, int e) { return quorvane_device::math::ldexpf(x, e); }
// With a binary radix, scalbn and ldexp scale by the same power of two, so both share the target's
// ldexp.
QUORVANE_DEVICE_MATH float scalbnf(float x, int e) { return quorvane_device::math::ldexpf(x, e); }
QUORVANE_DEVICE_MATH double scalbn(double x, int e) { return quorvane_device::math::ldexp(x, e); }
QUORVANE_DEVICE_MATH float scalbn(float x, int e) { return quorvane_device::math::ldexpf(x, e); }
// Saturates a long exponent to ±100000 before narrowing to int. An exponent that large already
// overflows or underflows every finite nonzero double, so clamping leaves the result unchanged,
// whereas a plain (int) cast of 2^32 + 1 would keep only the low bits and give 1.
QUORVANE_DEVICE_MATH int quorvane_clamp_exponent(long e) { return e > 100000 ? 100000 : e < -100000 ? -100000 : (int)e; }
// Calls the public scalbnf above, so it must stay after that definition.
QUORVANE_DEVICE_MATH float scalblnf(float x, long e) { return scalbnf(x, quorvane_clamp_exponent(e)); }
QUORVANE_DEVICE_MATH double scalbln(double x, long e) { return scalbn(x, quorvane_clamp_exponent(e)); }
QUORVANE_DEVICE_MATH float frexpf(float x, int* e) { return quorvane_device::math::frexpf(x, e); }
QUORVANE_DEVICE_MATH double frexp(double x, int* e) { return quorvane_device::math::frexp(x, e); }
QUORVANE_DEVICE_MATH float frexp(float x, int* e) { return quorvane_device::math::frexpf(x, e); }
QUORVANE_DEVICE_MATH float modff(float x, float* i) { return quorvane_device::math::modff(x, i); }
QUORVANE_DEVICE_MATH double modf(double x, double* i) { return quorvane_device::math::modf(x, i); }
QUORVANE_DEVICE_MATH float modf(float x, float* i) { return quorvane_device::math::modff(x, i); }
QUORVANE_DEVICE_MATH float remquof(float x, float y, int* q) { return quorvane_device::math::remquof(x, y, q); }
QUORVANE_DEVICE_MATH double remquo(double x, double y, int* q) { return quorvane_device::math::remquo(x, y, q); }
QUORVANE_DEVICE_MATH float remquo(float x, float y, int* q) { return quorvane_device::math::remquof(x, y, q); }
// The tag string is never read; every call returns the same quiet NaN.
QUORVANE_DEVICE_MATH float nanf(const char*) { return __builtin_nanf(""); }
QUORVANE_DEVICE_MATH double nan(const char*) { return __builtin_nan(""); }
// Rounds with rint, ties to even under the default mode, then converts: lrintf(2.5f) is 2.
QUORVANE_DEVICE_MATH long lrintf(float x) { return (long)quorvane_device::math::rintf(x); }
QUORVANE_DEVICE_MATH long lrint(double x) { return (long)quorvane_device::math::rint(x); }
QUORVANE_DEVICE_MATH long long llrintf(float x) { return (long long)quorvane_device::math::rintf(x); }
QUORVANE_DEVICE_MATH long long llrint(double x) { return (long long)quorvane_device::math::rint(x); }
// round takes ties away from zero, so lroundf(2.5f) is 3 and lroundf(-2.5f) is -3.
QUORVANE_DEVICE_MATH long lroundf(float x) { return (long)quorvane_device::math::roundf(x); }
QUORVANE_DEVICE_MATH long lround(double x) { return (long)quorvane_device::math::round(x); }
QUORVANE_DEVICE_MATH long long llroundf(float x) { return (long long)quorvane_device::math::roundf(x); }
QUORVANE_DEVICE_MATH long long llround(double x) { return (long long)quorvane_device::math::round(x); }
// Two separate calls; both outputs are always written, so neither pointer may be null.
QUORVANE_DEVICE_MATH void sincosf(float x, float* s, float* c) {
  *s = quorvane_device::math::sinf(x);
  *c = quorvane_device::math::cosf(x);
}
QUORVANE_DEVICE_MATH void sincos(double x, double* s, double* c) {
  *s = quorvane_device::math::sin(x);
  *c = quorvane_device::math::cos(x);
}
// Sine and cosine of pi times x: x = 0.5 gives *s = 1 and *c = 0.
QUORVANE_DEVICE_MATH void sincospif(float x, float* s, float* c) {
  *s = quorvane_device::math::sinpif(x);
  *c = quorvane_device::math::cospif(x);
}
QUORVANE_DEVICE_MATH void sincospi(double x, double* s, double* c) {
  *s = quorvane_device::math::sinpi(x);
  *c = quorvane_device::math::cospi(x);
}
// The three- and four-element lengths and their reciprocals go straight to the target layer; only
// the n-element forms below are computed here.
QUORVANE_DEVICE_MATH float norm3df(float a, float b, float c) { return quorvane_device::math::norm3df(a, b, c); }
QUORVANE_DEVICE_MATH double norm3d(double a, double b, double c) { return quorvane_device::math::norm3d(a, b, c); }
QUORVANE_DEVICE_MATH float norm4df(float a, float b, float c, float d) {
  return quorvane_device::math::norm4df(a, b, c, d);
}
QUORVANE_DEVICE_MATH double norm4d(double a, double b, double c, double d) {
  return quorvane_device::math::norm4d(a, b, c, d);
}
QUORVANE_DEVICE_MATH float rnorm3df(float a, float b, float c) { return quorvane_device::math::rnorm3df(a, b, c); }
QUORVANE_DEVICE_MATH double rnorm3d(double a, double b, double c) { return quorvane_device::math::rnorm3d(a, b, c); }
QUORVANE_DEVICE_MATH float rnorm4df(float a, float b, float c, float d) {
  return quorvane_device::math::rnorm4df(a, b, c, d);
}
QUORVANE_DEVICE_MATH double rnorm4d(double a, double b, double c, double d) {
  return quorvane_device::math::rnorm4d(a, b, c, d);
}
/* The length of an n-vector, scaled by its largest element against overflow. */
QUORVANE_DEVICE_MATH double norm(int n, const double* a) {
  // The first pass finds the largest magnitude; fmax returns the other operand when one is NaN, so
  // NaN elements never raise it.
  double largest = 0.0;
  for (int i = 0; i < n; ++i) largest = quorvane_device::math::fmax(largest, quorvane_device::math::fabs(a[i]));
  // Zero covers n <= 0 and an all-zero vector; anything above the largest finite double is
  // infinity, returned as is because dividing by it would give NaN.
  if (largest == 0.0 || largest > 1.7976931348623157e308) return largest;
  // For {3e200, 4e200}: largest is 4e200, the ratios 0.75 and 1 square to a sum of 1.5625, sqrt
  // gives 1.25 and the result is 5e200, where squaring the elements directly would overflow.
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += (a[i] / largest) * (a[i] / largest);
  return largest * quorvane_device::math::sqrt(sum);
}
QUORVANE_DEVICE_MATH float normf(int n, const float* a) {
  // Float squares summed in double need no scaling, since the largest float squared lies far
  // inside the double range. {3, 4} sums to 25 and gives 5.
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += (double)a[i] * a[i];
  return (float)quorvane_device::math::sqrt(sum);
}
// A zero vector gives 1/0, that is infinity.
QUORVANE_DEVICE_MATH double rnorm(int n, const double* a) { return 1.0 / norm(n, a); }
QUORVANE_DEVICE_MATH float rnormf(int n, const float* a) { return (float)(1.0 / (double)normf(n, a)); }

/* Bessel functions of higher order: upward recurrence for the second kind;
   for the first kind upward while the order is below x, else Miller's
   downward recurrence normalized by J0. */
QUORVANE_DEVICE_MATH double yn(int n, double x) {
  // Negative orders use Y(-n) = (-1)^n Y(n), so odd n flips the sign.
  if (n < 0) return (n & 1) ? -yn(-n, x) : yn(-n, x);
  if (n == 0) return quorvane_device::math::y0(x);
  // Upward recurrence Y(k+1) = 2k/x·Y(k) - Y(k-1), started from Y0 and Y1 and run n-1 times; for n
  // = 2 its one step gives 2/x·Y1 - Y0.
  double previous = quorvane_device::math::y0(x), current = quorvane_device::math::y1(x);
  for (int k = 1; k < n; ++k) {
    const double next = 2.0 * k / x * current - previous;
    previous = current;
    current = next;
  }
  return current;
}
QUORVANE_DEVICE_MATH double jn(int n, double x) {
  // The same sign rule for negative orders: J(-n) = (-1)^n J(n).
  if (n < 0) return (n & 1) ? -jn(-n, x) : jn(-n, x);
  const double j0 = quorvane_device::math::j0(x), j1 = quorvane_device::math::j1(x);
  if (n == 0) return j0;
  if (n == 1) return j1;
  // J(n) at 0 is 0 for every n of 2 or more, and returning here keeps x = 0 out of the 2k/x
  // divisions below.
  if (x == 0.0) return 0.0;
  // When |x| exceeds the order, J uses the same upward steps as yn.
  if (quorvane_device::math::fabs(x) > n) {
    double previous = j0, current = j1;
    for (int k = 1; k < n; ++k) {
      const double next = 2.0 * k / x * current - previous;
      previous = current;
      current = next;
    }
    return current;
  }
  // Scaled values from far above the order down; the larger of J0 and J1
  // scales them back.
  const int top = n > (int)quorvane_device::math::fabs(x) ? n : (int)quorvane_device::math::fabs(x);
  // An even start index a margin above max(n, |x|): for n = 10, x = 3, top is 10, sqrt(400) is 20
  // and 10 + 16 + 20 = 46; for n = 5, x = 2.5, 5 + 16 + 14 = 35, rounded down to the even 34.
  const int start = 2 * ((top + 16 + (int)quorvane_device::math::sqrt(40.0 * top)) / 2);
  // above and here hold consecutive scaled values, J(k+1) and J(k), seeded with 0 and a tiny
  // 1e-300; result keeps the scaled J(n) and atOne the scaled J(1).
  double above = 0.0, here = 1e-300, result = 0.0, atOne = 0.0;
  // Each step computes the value one index lower, so after the step for k, here holds index k-1,
  // and the last step leaves the scaled J0 in here.
  for (int k = start; k > 0; --k) {
    const double below = 2.0 * k / x * here - above;
    above = here;
    here = below;
    // One common factor keeps the ratios between the held values, which is all the final
    // normalization uses.
    if (quorvane_device::math::fabs(here) > 1e250) {  // rescale against overflow
      here *= 1e-250;
      above *= 1e-250;
      result *= 1e-250;
    }
    if (k - 1 == n) result = here;
    if (k - 1 == 1) atOne = here;
  }
  // The exact J0 over the scaled J0 in here, or the exact J1 over atOne, is the factor that turns
  // a scaled value into the true one; only result needs it.
  return quorvane_device::math::fabs(j0) > quorvane_device::math::fabs(j1) ? result * (j0 / here)
                                                                          : result * (j1 / atOne);
}
// Float forms run in double and narrow once at the end.
QUORVANE_DEVICE_MATH float jnf(int n, float x) { return (float)jn(n, x); }
QUORVANE_DEVICE_MATH float ynf(int n, float x) { return (float)yn(n, x); }

// A full division; __fdividef below uses the approximate reciprocal instead.
QUORVANE_DEVICE_MATH float fdividef(float x, float y) { return x / y; }

/* The fast intrinsics. */
QUORVANE_DEVICE_MATH float __expf(float x) { return quorvane_device::math::fastExpf(x); }
QUORVANE_DEVICE_MATH float __exp10f(float x) { return quorvane_device::math::fastExp10f(x); }
QUORVANE_DEVICE_MATH float __logf(float x) { return quorvane_device::math::fastLogf(x); }
QUORVANE_DEVICE_MATH float __log2f(float x) { return quorvane_device::math::fastLog2f(x); }
QUORVANE_DEVICE_MATH float __log10f(float x) { return quorvane_device::math::fastLog10f(x); }
QUORVANE_DEVICE_MATH float __sinf(float x) { return quorvane_device::math::fastSinf(x); }
QUORVANE_DEVICE_MATH float __cosf(float x) { return quorvane_device::math::fastCosf(x); }
// Sine times the approximate reciprocal of cosine; near odd multiples of pi/2 the cosine nears
// zero and the result grows without bound.
QUORVANE_DEVICE_MATH float __tanf(float x) {
  return quorvane_device::math::fastSinf(x) * quorvane_device::math::fastReciprocalf(quorvane_device::math::fastCosf(x));
}
QUORVANE_DEVICE_MATH void __sincosf(float x, float* s, float* c) {
  *s = quorvane_device::math::fastSinf(x);
  *c = quorvane_device::math::fastCosf(x);
}
// x^y as 2^(y·log2 x) with the fast forms: for x = 8, y = 2, log2 gives 3 and exp2(6) gives 64,
// each within the approximation. Bases at or below zero get whatever the fast log2 returns for
// them.
QUORVANE_DEVICE_MATH float __powf(float x, float y) {
  return quorvane_device::math::fastExp2f(y * quorvane_device::math::fastLog2f(x));
}
// x times the approximate reciprocal of y, so the result carries that approximation's error on top
// of the product's rounding.
QUORVANE_DEVICE_MATH float __fdividef(float x, float y) { return x * quorvane_device::math::fastReciprocalf(y); }
/* Clamps to [0, 1]; NaN gives 0. */
QUORVANE_DEVICE_MATH float __saturatef(float x) { return x >= 1.0f ? 1.0f : x > 0.0f ? x : 0.0f; }

/* The std:: names reach the device overloads as well. */
namespace std {
// A using-declaration brings every global overload of the name into std, so std::sin(x) in device
// code resolves to the device forms.
#define QUORVANE_STD(name) using ::name;
#define QUORVANE_STD_CUDA(cuda, ocml) using ::cuda;
// Only the C-library lists and the names written out after them enter std; the CUDA-only functions
// stay global.
QUORVANE_MATH_C1(QUORVANE_STD)
QUORVANE_MATH_C2(QUORVANE_STD)
QUORVANE_STD(abs)
QUORVANE_STD(fma)
QUORVANE_STD(ilogb)
QUORVANE_STD(ldexp)
QUORVANE_STD(scalbn)
QUORVANE_STD(frexp)
QUORVANE_STD(modf)
QUORVANE_STD(remquo)
#undef QUORVANE_STD
#undef QUORVANE_STD_CUDA
} // namespace std

#undef QUORVANE_DEVICE_MATH

#endif /* QUORVANE_CUDA_BITS_DEVICE_MATH_H */
