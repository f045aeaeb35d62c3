/*
 * CUDA's conversions and arithmetic with a named rounding: to nearest even
 * (_rn), toward zero (_rz), up (_ru) and down (_rd). The result rounded to
 * nearest is stepped by one unit when the exact result's remainder, found
 * without error (fma and two-sum), says the named rounding lies on the other
 * side. Float-to-integer conversions saturate and turn NaN into 0, as the
 * GPU's conversions do.
 */
#ifndef QUORVANE_CUDA_BITS_DEVICE_ROUNDING_H
#define QUORVANE_CUDA_BITS_DEVICE_ROUNDING_H

namespace quorvane_device {
namespace rounding {

// nearest keeps the hardware's rounding; the other three are the directed modes.
enum Mode { nearest, zero, up, down };

/// The neighbour of x (not NaN) in the given direction, by its bits: the
/// device has no C library for nextafter.
template <typename F, typename Bits> __device__ inline F neighbour(F x, bool upward) {
  // From either zero the neighbour is the smallest subnormal: bit pattern 1 going up, and that
  // pattern with the sign bit set going down.
  if (x == 0) return __builtin_bit_cast(F, (Bits)(upward ? 1 : ((Bits)1 << (8 * sizeof(Bits) - 1)) | 1));
  // An infinity stepped outward stays infinite.
  if (x == (upward ? __builtin_inf() : -__builtin_inf())) return x;
  const Bits bits = __builtin_bit_cast(Bits, x);
  // With sign-and-magnitude bits, adding one to the pattern moves away from zero, so a positive
  // value going up or a negative one going down adds one and the other cases subtract. 1.0f upward
  // gives 1.0000001f; -inf upward gives the most negative finite value.
  return __builtin_bit_cast(F, (Bits)((x > 0) == upward ? bits + 1 : bits - 1));
}
// unsigned serves as the 32-bit pattern of a float.
__device__ inline float stepFrom(float x, bool upward) { return neighbour<float, unsigned>(x, upward); }
__device__ inline double stepFrom(double x, bool upward) { return neighbour<double, unsigned long long>(x, upward); }
/// `nearest` is the exact result rounded to nearest; `remainder` has the
/// sign of exact - nearest (0 when exact).
template <typename F> __device__ inline F directed(F nearestValue, F remainder, Mode mode) {
  // An exact result needs no step, and a NaN result is passed through before any comparison.
  if (remainder == 0 || nearestValue != nearestValue) return nearestValue;
  switch (mode) {
  // Up steps only when the exact value lies above the rounded one, down only when below; nearest
  // falls to default and keeps the hardware result.
  case up: return remainder > 0 ? stepFrom(nearestValue, true) : nearestValue;
  case down: return remainder < 0 ? stepFrom(nearestValue, false) : nearestValue;
  case zero:
    // Toward zero steps only when rounding went away from zero: a positive result above the exact
    // value, or a negative one below it.
    if (nearestValue > 0 && remainder < 0) return stepFrom(nearestValue, false);
    if (nearestValue < 0 && remainder > 0) return stepFrom(nearestValue, true);
    return nearestValue;
  default: return nearestValue;
  }
}

/* Each step must round on its own: the remainders are exact only then. */
template <typename F> __device__ inline F add(F a, F b, Mode mode) {
  #pragma clang fp contract(off)
  // Two-sum: bb is the part of b that s took in, and (a - (s - bb)) + (b - bb) is exactly a + b -
  // s. For a = 1, b = 2^-30 in float: s is 1, bb is 0, the remainder is 2^-30, so _ru gives the
  // float after 1.
  const F s = a + b;
  const F bb = s - a;
  return directed(s, (a - (s - bb)) + (b - bb), mode);
}
template <typename F> __device__ inline F multiply(F a, F b, Mode mode) {
  #pragma clang fp contract(off)
  const F p = a * b;
  // fma(a, b, -p) rounds a·b - p once, and that product error is representable, so its sign is
  // exact.
  return directed(p, __builtin_elementwise_fma(a, b, -p), mode);
}
template <typename F> __device__ inline F divide(F a, F b, Mode mode) {
  #pragma clang fp contract(off)
  const F q = a / b;
  // r is a - q·b from a single rounding; exact/b minus q has the sign of r/b, so r is negated for
  // negative b. For 1/3 in float, q is 0.33333334, r is negative, and _rz and _rd step down to
  // 0.3333333.
  const F r = __builtin_elementwise_fma(-q, b, a);
  return directed(q, b < 0 ? -r : r, mode);
}
template <typename F> __device__ inline F squareRoot(F a, Mode mode) {
  #pragma clang fp contract(off)
  const F q = __builtin_elementwise_sqrt(a);
  // a - q² has the sign of sqrt(a) - q; a negative a gives a NaN q, which directed passes through.
  return directed(q, __builtin_elementwise_fma(-q, q, a), mode);
}
__device__ inline float fusedMultiplyAdd(float a, float b, float c, Mode mode) {
  #pragma clang fp contract(off)
  // f is the hardware's single rounding of a·b + c.
  const float f = __builtin_fmaf(a, b, c);
  // a*b is exact in double; s + e is a*b + c exactly.
  const double p = (double)a * (double)b;
  const double s = p + (double)c;
  const double pp = s - p;
  const double e = (p - (s - pp)) + ((double)c - pp);
  // (s - f) + e is exact - f up to one double rounding, enough for its sign, which is all directed
  // reads.
  return directed(f, (float)((s - (double)f) + e), mode);
}

// nearest goes to rint, ties to even under the default mode.
template <typename F> __device__ inline F roundWhole(F x, Mode mode) {
  switch (mode) {
  case zero: return __builtin_elementwise_trunc(x);
  case up: return __builtin_elementwise_ceil(x);
  case down: return __builtin_elementwise_floor(x);
  default: return __builtin_elementwise_rint(x);
  }
}
/// x rounded to a whole number, NaN as 0, saturated to I's range, whose
/// bounds (0 or -2^(n-1), and 2^(n-1) or 2^n) F holds exactly.
template <typename I, typename F> __device__ inline I toInteger(F x, Mode mode) {
  constexpr bool isSigned = (I)-1 < (I)0;
  // quarter is 2^(n-2) for an n-bit I; building the bounds from it avoids shifting into or past
  // the top bit. For int the bounds are -2^31 and 2^31; for unsigned, 0 and 2^32.
  constexpr F quarter = (F)((I)1 << (8 * sizeof(I) - 2));
  constexpr F lowLimit = isSigned ? -2 * quarter : (F)0;
  constexpr F highLimit = isSigned ? 2 * quarter : 4 * quarter;
  const F whole = roundWhole(x, mode);
  // NaN converts to 0.
  if (whole != whole) return 0;
  // Out of range saturates: at or below the low bound to the smallest I, at or above the high
  // bound to its complement, the largest. __float2int_rz(3e9f) gives 2147483647;
  // __float2uint_rd(-0.5f) floors to -1 and gives 0.
  if (whole <= lowLimit) return isSigned ? (I)((I)1 << (8 * sizeof(I) - 1)) : (I)0;
  if (whole >= highLimit) return (I)~(isSigned ? (I)((I)1 << (8 * sizeof(I) - 1)) : (I)0);
  return (I)whole;
}
/// An integer to F, rounded as `mode` says; F holds every integer below 2^64
/// to within a unit that __int128 compares exactly.
template <typename F, typename I> __device__ inline F fromInteger(I v, Mode mode) {
  // (F)v rounds to nearest; f is whole and at most 2^64, so converting it back to __int128 is
  // exact, and comparing with v shows the direction. For v = 16777217 to float, f is 16777216 and
  // exact lies above, so _ru gives 16777218.
  const F f = (F)v;
  const __int128 back = (__int128)f;
  const __int128 exact = (__int128)v;
  return directed(f, exact > back ? (F)1 : exact < back ? (F)-1 : (F)0, mode);
}
__device__ inline float narrow(double x, Mode mode) {
  // Widening f back to double is exact, so the comparison shows which side x lies on: for x =
  // 1.0/3, f is 0.33333334f, above x, so _rd gives 0.3333333f.
  const float f = (float)x;
  if (x != x) return f;
  return directed(f, x > (double)f ? 1.0f : x < (double)f ? -1.0f : 0.0f, mode);
}

} // namespace rounding
} // namespace quorvane_device

#define QUORVANE_ROUNDING static __device__ __inline__ __attribute__((always_inline))
// Pastes the CUDA name: F float, from float, to int and suffix rz give __float2int_rz.
#define QUORVANE_TO_INTEGER(F, from, I, to, suffix, mode)                                                           \
  QUORVANE_ROUNDING I __##from##2##to##_##suffix(F x) { return quorvane_device::rounding::toInteger<I>(x, mode); }
#define QUORVANE_TO_INTEGERS(F, from, suffix, mode)                                                                 \
  QUORVANE_TO_INTEGER(F, from, int, int, suffix, mode)                                                              \
  QUORVANE_TO_INTEGER(F, from, unsigned, uint, suffix, mode)                                                        \
  QUORVANE_TO_INTEGER(F, from, long long, ll, suffix, mode)                                                         \
  QUORVANE_TO_INTEGER(F, from, unsigned long long, ull, suffix, mode)
// Defines every rounded operation and conversion for one suffix. Subtraction adds -b, whose
// negation is exact, and the reciprocal divides 1 by a.
#define QUORVANE_ROUNDED(suffix, mode)                                                                              \
  QUORVANE_ROUNDING float __fadd_##suffix(float a, float b) { return quorvane_device::rounding::add(a, b, mode); }  \
  QUORVANE_ROUNDING float __fsub_##suffix(float a, float b) { return quorvane_device::rounding::add(a, -b, mode); } \
  QUORVANE_ROUNDING float __fmul_##suffix(float a, float b) {                                                       \
    return quorvane_device::rounding::multiply(a, b, mode);                                                         \
  }                                                                                                                 \
  QUORVANE_ROUNDING float __fdiv_##suffix(float a, float b) { return quorvane_device::rounding::divide(a, b, mode); } \
  QUORVANE_ROUNDING float __frcp_##suffix(float a) { return quorvane_device::rounding::divide(1.0f, a, mode); }     \
  QUORVANE_ROUNDING float __fsqrt_##suffix(float a) { return quorvane_device::rounding::squareRoot(a, mode); }      \
  QUORVANE_ROUNDING float __fmaf_##suffix(float a, float b, float c) {                                              \
    return quorvane_device::rounding::fusedMultiplyAdd(a, b, c, mode);                                              \
  }                                                                                                                 \
  QUORVANE_ROUNDING double __dadd_##suffix(double a, double b) { return quorvane_device::rounding::add(a, b, mode); } \
  QUORVANE_ROUNDING double __dsub_##suffix(double a, double b) {                                                    \
    return quorvane_device::rounding::add(a, -b, mode);                                                             \
  }                                                                                                                 \
  QUORVANE_ROUNDING double __dmul_##suffix(double a, double b) {                                                    \
    return quorvane_device::rounding::multiply(a, b, mode);                                                         \
  }                                                                                                                 \
  QUORVANE_ROUNDING double __ddiv_##suffix(double a, double b) {                                                    \
    return quorvane_device::rounding::divide(a, b, mode);                                                           \
  }                                                                                                                 \
  QUORVANE_ROUNDING double __drcp_##suffix(double a) { return quorvane_device::rounding::divide(1.0, a, mode); }    \
  QUORVANE_ROUNDING double __dsqrt_##suffix(double a) { return quorvane_device::rounding::squareRoot(a, mode); }    \
  QUORVANE_TO_INTEGERS(float, float, suffix, mode)                                                                 \
  QUORVANE_TO_INTEGERS(double, double, suffix, mode)                                                               \
  QUORVANE_ROUNDING float __double2float_##suffix(double x) { return quorvane_device::rounding::narrow(x, mode); }  \
  QUORVANE_ROUNDING float __int2float_##suffix(int v) {                                                             \
    return quorvane_device::rounding::fromInteger<float>(v, mode);                                                  \
  }                                                                                                                 \
  QUORVANE_ROUNDING float __uint2float_##suffix(unsigned v) {                                                       \
    return quorvane_device::rounding::fromInteger<float>(v, mode);                                                  \
  }                                                                                                                 \
  QUORVANE_ROUNDING float __ll2float_##suffix(long long v) {                                                        \
    return quorvane_device::rounding::fromInteger<float>(v, mode);                                                  \
  }                                                                                                                 \
  QUORVANE_ROUNDING float __ull2float_##suffix(unsigned long long v) {                                              \
    return quorvane_device::rounding::fromInteger<float>(v, mode);                                                  \
  }                                                                                                                 \
  QUORVANE_ROUNDING double __ll2double_##suffix(long long v) {                                                      \
    return quorvane_device::rounding::fromInteger<double>(v, mode);                                                 \
  }                                                                                                                 \
  QUORVANE_ROUNDING double __ull2double_##suffix(unsigned long long v) {                                            \
    return quorvane_device::rounding::fromInteger<double>(v, mode);                                                 \
  }
// One expansion per mode; the _rn forms reach directed with nearest and return the plain hardware
// result.
QUORVANE_ROUNDED(rn, quorvane_device::rounding::nearest)
QUORVANE_ROUNDED(rz, quorvane_device::rounding::zero)
QUORVANE_ROUNDED(ru, quorvane_device::rounding::up)
QUORVANE_ROUNDED(rd, quorvane_device::rounding::down)
#undef QUORVANE_ROUNDED
#undef QUORVANE_TO_INTEGERS
#undef QUORVANE_TO_INTEGER

/* Exact conversions, and the rounding-free forms. */
QUORVANE_ROUNDING double __int2double_rn(int v) { return (double)v; }
// Every 32-bit integer is exact in double, so _rn needs no correction.
QUORVANE_ROUNDING double __uint2double_rn(unsigned v) { return (double)v; }
// Double fma comes only in the _rn form, the hardware's own fused rounding.
QUORVANE_ROUNDING double __fma_rn(double a, double b, double c) { return __builtin_fma(a, b, c); }

#undef QUORVANE_ROUNDING

#endif /* QUORVANE_CUDA_BITS_DEVICE_ROUNDING_H */
