/*
 * Half precision (IEEE binary16): __half and __half2 with conversions,
 * arithmetic, comparisons and a few functions, for host and device code
 * alike (a plain C++ compiler sees the same inline functions). Values are
 * widened exactly to double, computed there and rounded once to half, which
 * gives the correctly rounded result of each operation. In a CUDA compile,
 * device code also gets the shuffles and atomicAdd of half values.
 */
#ifndef __CUDA_FP16_H__
#define __CUDA_FP16_H__
#define QUORVANE_CUDA_FP16_H

#include "cuda_api/runtime_host_defines.h"
#include "vector_types.h"

#ifdef __cplusplus

// Static inline on host and device, so every translation unit gets its own copy and the header can
// be included many times without duplicate symbols at link time.
#define QUORVANE_HALF static __host__ __device__ __inline__

// Carries the 16 bits as they are; converting through a raw struct never rounds, unlike the
// numeric constructors of __half.
struct __half_raw {
  unsigned short x;
};
struct __half2_raw {
  unsigned short x;
  unsigned short y;
};

namespace quorvane_half {

// Modes for toBits: nearest rounds ties to even, zero truncates toward zero, up rounds toward
// +infinity and down toward -infinity.
enum Rounding { nearest, zero, up, down };

// Decodes binary16 bits exactly into a double. For 0x3C00 the exponent field is 15 and the
// fraction 0, giving 1024 * 2^-10 = 1.0; for 0x0001 the subnormal path gives 2^-24.
__host__ __device__ inline double fromBits(unsigned short h) {
  const int exponent = (h >> 10) & 0x1F, fraction = h & 0x3FF;
  double magnitude;
  // Every NaN payload becomes the same double NaN, so the payload bits are lost.
  if (exponent == 0x1F) magnitude = fraction ? __builtin_nan("") : __builtin_inf();
  else if (exponent == 0) magnitude = fraction * 0x1p-24;
  else magnitude = (1024 + fraction) * __builtin_ldexp(1.0, exponent - 25);
  return (h & 0x8000) ? -magnitude : magnitude;
}

/// x rounded to half as `mode` says: the scaled magnitude's whole part and
/// remainder decide, with overflow to infinity or the largest finite value.
__host__ __device__ inline unsigned short toBits(double x, Rounding mode = nearest) {
  // Every NaN becomes the quiet NaN 0x7E00, and its sign is dropped.
  if (x != x) return 0x7E00;
  const unsigned short sign = __builtin_signbit(x) ? 0x8000 : 0;
  const double magnitude = sign ? -x : x;
  // For a positive value, rounding up moves away from zero; for a negative value, rounding down
  // does.
  const bool awayFromZero = mode == (sign ? down : up);
  if (magnitude == __builtin_inf()) return sign | 0x7C00;
  // The unit of the last place at the magnitude's binade (subnormals 2^-24).
  int exponent = 0;
  __builtin_frexp(magnitude, &exponent);  // magnitude = m * 2^exponent, m in [0.5, 1)
  // Half keeps 11 significant bits, so the last place is 2^(exponent-11); below the normal range
  // it stays fixed at 2^-24. For 2049, frexp gives exponent 12 and the unit is 2, so scaled is
  // 1024.5.
  const int unitExponent = exponent - 11 < -24 ? -24 : exponent - 11;
  const double scaled = __builtin_ldexp(magnitude, -unitExponent);  // exact
  double whole = __builtin_floor(scaled);
  const double rest = scaled - whole;
  if (mode == nearest) {
    // Ties go to the even whole: 1024.5 stays at 1024, so 2049 becomes 2048.
    if (rest > 0.5 || (rest == 0.5 && __builtin_fmod(whole, 2.0) != 0)) whole += 1;
  } else if (awayFromZero && rest > 0) {
    whole += 1;
  }
  // Rounding up can carry whole to 2048, moving the value into the next binade; the frexp below
  // works out the exponent again from the rounded value, so that carry is handled.
  const double rounded = __builtin_ldexp(whole, unitExponent);
  // Anything that rounds past 65504 goes to infinity when rounding to nearest or away from zero,
  // and to 65504 (0x7BFF) when rounding toward zero. For example, 65520 is a tie at unit 32 and
  // rounds up to 65536, which gives infinity.
  if (rounded > 65504.0) {
    const bool toInfinity = mode == nearest || awayFromZero;
    return sign | (toInfinity ? 0x7C00 : 0x7BFF);
  }
  // Here the unit is 2^-24, so whole is exactly the fraction field and the exponent field is zero;
  // zero takes this path as well and keeps its sign.
  if (rounded < 0x1p-14) return sign | (unsigned short)whole;  // subnormal: the unit is 2^-24
  int roundedExponent = 0;
  const double mantissa = __builtin_frexp(rounded, &roundedExponent);
  // The mantissa lies in [0.5, 1), so times 2^11 it becomes 1024..2047, and subtracting the
  // implicit 1024 leaves the fraction. The biased exponent is roundedExponent - 1 + 15. For 1.0
  // that is (0.5, 1), giving 15 << 10 = 0x3C00.
  return sign | (unsigned short)((roundedExponent + 14) << 10) |
         (unsigned short)((unsigned)__builtin_ldexp(mantissa, 11) - 1024);
}

} // namespace quorvane_half

// Holds only the raw bits in __x. The defaulted constructor leaves them uninitialised, numeric
// constructors round to nearest, and the raw constructor copies bits unchanged.
struct __half {
  unsigned short __x;

  __half() = default;
  __host__ __device__ constexpr __half(const __half_raw& raw) : __x(raw.x) {}
  __host__ __device__ __half(float f) : __x(quorvane_half::toBits(f)) {}
  __host__ __device__ __half(double d) : __x(quorvane_half::toBits(d)) {}
  __host__ __device__ __half(int i) : __x(quorvane_half::toBits(i)) {}
  __host__ __device__ __half(unsigned int i) : __x(quorvane_half::toBits(i)) {}
  __host__ __device__ __half(short i) : __x(quorvane_half::toBits(i)) {}
  __host__ __device__ __half(unsigned short i) : __x(quorvane_half::toBits(i)) {}
  // A 64-bit integer too large for an exact double is far above 65504, so the first rounding to
  // double cannot change the infinity that results.
  __host__ __device__ __half(long long i) : __x(quorvane_half::toBits((double)i)) {}
  __host__ __device__ __half(unsigned long long i) : __x(quorvane_half::toBits((double)i)) {}
  __host__ __device__ operator __half_raw() const { return __half_raw{__x}; }
  // Every half value is exactly representable as a float, so this conversion never rounds.
  __host__ __device__ operator float() const { return (float)quorvane_half::fromBits(__x); }
  __host__ __device__ __half& operator=(float f) { return *this = __half(f); }
  __host__ __device__ __half& operator=(double d) { return *this = __half(d); }
  __host__ __device__ __half& operator=(const __half_raw& raw) {
    __x = raw.x;
    return *this;
  }
};

// The 4-byte alignment puts both halves in one aligned 32-bit word, which the __half2 atomicAdd
// relies on when it treats the pair as an unsigned.
struct __align__(4) __half2 {
  __half x;
  __half y;

  __half2() = default;
  __host__ __device__ __half2(const __half& a, const __half& b) : x(a), y(b) {}
  __host__ __device__ __half2(const __half2_raw& raw) : x(__half_raw{raw.x}), y(__half_raw{raw.y}) {}
  __host__ __device__ operator __half2_raw() const { return __half2_raw{x.__x, y.__x}; }
};

typedef struct __half half;
typedef struct __half2 half2;

/* Conversions. */
QUORVANE_HALF float __half2float(__half h) { return (float)quorvane_half::fromBits(h.__x); }
// Wraps bits into a __half without any rounding; every conversion below funnels its result through
// here.
QUORVANE_HALF __half quorvane_half_of(unsigned short bits) { return __half(__half_raw{bits}); }
QUORVANE_HALF __half __float2half(float f) { return quorvane_half_of(quorvane_half::toBits(f)); }
QUORVANE_HALF __half __float2half_rn(float f) { return quorvane_half_of(quorvane_half::toBits(f)); }
QUORVANE_HALF __half __float2half_rz(float f) { return quorvane_half_of(quorvane_half::toBits(f, quorvane_half::zero)); }
QUORVANE_HALF __half __float2half_ru(float f) { return quorvane_half_of(quorvane_half::toBits(f, quorvane_half::up)); }
QUORVANE_HALF __half __float2half_rd(float f) { return quorvane_half_of(quorvane_half::toBits(f, quorvane_half::down)); }
QUORVANE_HALF __half __double2half(double d) { return quorvane_half_of(quorvane_half::toBits(d)); }
QUORVANE_HALF __half __int2half_rn(int i) { return quorvane_half_of(quorvane_half::toBits(i)); }
QUORVANE_HALF __half __uint2half_rn(unsigned i) { return quorvane_half_of(quorvane_half::toBits(i)); }
QUORVANE_HALF __half __short2half_rn(short i) { return quorvane_half_of(quorvane_half::toBits(i)); }
QUORVANE_HALF __half __ll2half_rn(long long i) { return quorvane_half_of(quorvane_half::toBits((double)i)); }
/* To integers: rounded as named, NaN to 0, saturated. */
QUORVANE_HALF int quorvane_half_to_int(__half h, int mode) {
  const double v = quorvane_half::fromBits(h.__x);
  if (v != v) return 0;
  const double r = mode == 0 ? __builtin_rint(v) : mode == 1 ? __builtin_trunc(v) : mode == 2 ? __builtin_ceil(v)
                                                                                              : __builtin_floor(v);
  // Finite halves never reach the int limits, so only the infinities saturate; INT_MIN is written
  // as -2147483647 - 1 because 2147483648 does not fit in an int literal.
  return r >= 2147483647.0 ? 2147483647 : r <= -2147483648.0 ? (-2147483647 - 1) : (int)r;
}
QUORVANE_HALF int __half2int_rn(__half h) { return quorvane_half_to_int(h, 0); }
QUORVANE_HALF int __half2int_rz(__half h) { return quorvane_half_to_int(h, 1); }
QUORVANE_HALF int __half2int_ru(__half h) { return quorvane_half_to_int(h, 2); }
QUORVANE_HALF int __half2int_rd(__half h) { return quorvane_half_to_int(h, 3); }
QUORVANE_HALF unsigned short __half_as_ushort(__half h) { return h.__x; }
QUORVANE_HALF short __half_as_short(__half h) { return (short)h.__x; }
QUORVANE_HALF __half __ushort_as_half(unsigned short bits) { return quorvane_half_of(bits); }
QUORVANE_HALF __half __short_as_half(short bits) { return quorvane_half_of((unsigned short)bits); }

QUORVANE_HALF __half2 __halves2half2(__half a, __half b) { return __half2(a, b); }
QUORVANE_HALF __half2 make_half2(__half a, __half b) { return __half2(a, b); }
QUORVANE_HALF __half2 __half2half2(__half a) { return __half2(a, a); }
// Rounds once and copies the same bits into both lanes.
QUORVANE_HALF __half2 __float2half2_rn(float f) { return __half2half2(__float2half_rn(f)); }
QUORVANE_HALF __half2 __floats2half2_rn(float a, float b) { return __half2(__float2half_rn(a), __float2half_rn(b)); }
QUORVANE_HALF __half2 __float22half2_rn(float2 f) { return __floats2half2_rn(f.x, f.y); }
QUORVANE_HALF float2 __half22float2(__half2 h) { return float2{__half2float(h.x), __half2float(h.y)}; }
QUORVANE_HALF float __low2float(__half2 h) { return __half2float(h.x); }
QUORVANE_HALF float __high2float(__half2 h) { return __half2float(h.y); }
QUORVANE_HALF __half __low2half(__half2 h) { return h.x; }
QUORVANE_HALF __half __high2half(__half2 h) { return h.y; }
QUORVANE_HALF __half2 __lowhigh2highlow(__half2 h) { return __half2(h.y, h.x); }

/* Arithmetic, each rounded once. */
#define QUORVANE_HALF_VALUE(h) quorvane_half::fromBits((h).__x)
#define QUORVANE_HALF_ROUND(expression) quorvane_half_of(quorvane_half::toBits(expression))
QUORVANE_HALF __half __hadd(__half a, __half b) { return QUORVANE_HALF_ROUND(QUORVANE_HALF_VALUE(a) + QUORVANE_HALF_VALUE(b)); }
QUORVANE_HALF __half __hsub(__half a, __half b) { return QUORVANE_HALF_ROUND(QUORVANE_HALF_VALUE(a) - QUORVANE_HALF_VALUE(b)); }
QUORVANE_HALF __half __hmul(__half a, __half b) { return QUORVANE_HALF_ROUND(QUORVANE_HALF_VALUE(a) * QUORVANE_HALF_VALUE(b)); }
QUORVANE_HALF __half __hdiv(__half a, __half b) { return QUORVANE_HALF_ROUND(QUORVANE_HALF_VALUE(a) / QUORVANE_HALF_VALUE(b)); }
// The product a*b is not rounded to half before c is added; the sum is computed with a double fma
// and then rounded to half.
QUORVANE_HALF __half __hfma(__half a, __half b, __half c) {
  return QUORVANE_HALF_ROUND(__builtin_fma(QUORVANE_HALF_VALUE(a), QUORVANE_HALF_VALUE(b), QUORVANE_HALF_VALUE(c)));
}
// Only the sign bit changes, so NaNs and infinities pass through and no rounding happens.
QUORVANE_HALF __half __hneg(__half a) { return quorvane_half_of(a.__x ^ 0x8000); }
QUORVANE_HALF __half __habs(__half a) { return quorvane_half_of(a.__x & 0x7FFF); }
// A NaN has all exponent bits set and a nonzero fraction, so without the sign its bits exceed
// 0x7C00.
QUORVANE_HALF bool __hisnan(__half a) { return (a.__x & 0x7FFF) > 0x7C00; }
// Returns -1 for negative infinity, 1 for positive infinity and 0 for anything else.
QUORVANE_HALF int __hisinf(__half a) { return (a.__x & 0x7FFF) == 0x7C00 ? ((a.__x & 0x8000) ? -1 : 1) : 0; }
// Compares decoded values, so +0 equals -0 and a NaN equals nothing.
QUORVANE_HALF bool __heq(__half a, __half b) { return QUORVANE_HALF_VALUE(a) == QUORVANE_HALF_VALUE(b); }
// Ordered not-equal: the NaN checks are needed because double != is true when either side is NaN,
// and this function must then return false.
QUORVANE_HALF bool __hne(__half a, __half b) { return QUORVANE_HALF_VALUE(a) != QUORVANE_HALF_VALUE(b) && !__hisnan(a) && !__hisnan(b); }
QUORVANE_HALF bool __hlt(__half a, __half b) { return QUORVANE_HALF_VALUE(a) < QUORVANE_HALF_VALUE(b); }
QUORVANE_HALF bool __hle(__half a, __half b) { return QUORVANE_HALF_VALUE(a) <= QUORVANE_HALF_VALUE(b); }
QUORVANE_HALF bool __hgt(__half a, __half b) { return QUORVANE_HALF_VALUE(a) > QUORVANE_HALF_VALUE(b); }
QUORVANE_HALF bool __hge(__half a, __half b) { return QUORVANE_HALF_VALUE(a) >= QUORVANE_HALF_VALUE(b); }
/* Of two numbers the larger (smaller); NaN only when both are. */
QUORVANE_HALF __half __hmax(__half a, __half b) { return __hisnan(a) ? b : __hisnan(b) ? a : __hgt(b, a) ? b : a; }
// When the two compare equal, such as +0 and -0, the first argument a is returned.
QUORVANE_HALF __half __hmin(__half a, __half b) { return __hisnan(a) ? b : __hisnan(b) ? a : __hlt(b, a) ? b : a; }

// Defines a unary function that widens the argument, applies the double expression and rounds the
// result once to half.
#define QUORVANE_HALF_FUNCTION(name, expression)                                                                    \
  QUORVANE_HALF __half name(__half h) {                                                                             \
    const double x = QUORVANE_HALF_VALUE(h);                                                                        \
    return QUORVANE_HALF_ROUND(expression);                                                                         \
  }
QUORVANE_HALF_FUNCTION(hsqrt, __builtin_sqrt(x))
QUORVANE_HALF_FUNCTION(hrsqrt, 1.0 / __builtin_sqrt(x))
QUORVANE_HALF_FUNCTION(hrcp, 1.0 / x)
QUORVANE_HALF_FUNCTION(hfloor, __builtin_floor(x))
QUORVANE_HALF_FUNCTION(hceil, __builtin_ceil(x))
QUORVANE_HALF_FUNCTION(htrunc, __builtin_trunc(x))
QUORVANE_HALF_FUNCTION(hrint, __builtin_rint(x))
#undef QUORVANE_HALF_FUNCTION

/* Pairs, element by element. */
#define QUORVANE_HALF2_BINARY(name, single)                                                                         \
  QUORVANE_HALF __half2 name(__half2 a, __half2 b) { return __half2(single(a.x, b.x), single(a.y, b.y)); }
QUORVANE_HALF2_BINARY(__hadd2, __hadd)
QUORVANE_HALF2_BINARY(__hsub2, __hsub)
QUORVANE_HALF2_BINARY(__hmul2, __hmul)
QUORVANE_HALF2_BINARY(__h2div, __hdiv)
QUORVANE_HALF2_BINARY(__hmax2, __hmax)
QUORVANE_HALF2_BINARY(__hmin2, __hmin)
#undef QUORVANE_HALF2_BINARY
QUORVANE_HALF __half2 __hfma2(__half2 a, __half2 b, __half2 c) {
  // Each lane goes through the scalar __hfma on its own.
  return __half2(__hfma(a.x, b.x, c.x), __hfma(a.y, b.y, c.y));
}
QUORVANE_HALF __half2 __hneg2(__half2 a) { return __half2(__hneg(a.x), __hneg(a.y)); }
QUORVANE_HALF __half2 __habs2(__half2 a) { return __half2(__habs(a.x), __habs(a.y)); }
// True only when both lanes compare equal; a NaN in either lane makes it false.
QUORVANE_HALF bool __hbeq2(__half2 a, __half2 b) { return __heq(a.x, b.x) && __heq(a.y, b.y); }

/* Operators. */
QUORVANE_HALF __half operator+(const __half& a, const __half& b) { return __hadd(a, b); }
QUORVANE_HALF __half operator-(const __half& a, const __half& b) { return __hsub(a, b); }
QUORVANE_HALF __half operator*(const __half& a, const __half& b) { return __hmul(a, b); }
QUORVANE_HALF __half operator/(const __half& a, const __half& b) { return __hdiv(a, b); }
QUORVANE_HALF __half operator-(const __half& a) { return __hneg(a); }
QUORVANE_HALF __half operator+(const __half& a) { return a; }
// The compound forms store the rounded result into a and return a reference to it.
QUORVANE_HALF __half& operator+=(__half& a, const __half& b) { return a = __hadd(a, b); }
QUORVANE_HALF __half& operator-=(__half& a, const __half& b) { return a = __hsub(a, b); }
QUORVANE_HALF __half& operator*=(__half& a, const __half& b) { return a = __hmul(a, b); }
QUORVANE_HALF __half& operator/=(__half& a, const __half& b) { return a = __hdiv(a, b); }
QUORVANE_HALF bool operator==(const __half& a, const __half& b) { return __heq(a, b); }
QUORVANE_HALF bool operator!=(const __half& a, const __half& b) { return __hne(a, b); }
QUORVANE_HALF bool operator<(const __half& a, const __half& b) { return __hlt(a, b); }
QUORVANE_HALF bool operator<=(const __half& a, const __half& b) { return __hle(a, b); }
QUORVANE_HALF bool operator>(const __half& a, const __half& b) { return __hgt(a, b); }
QUORVANE_HALF bool operator>=(const __half& a, const __half& b) { return __hge(a, b); }
QUORVANE_HALF __half2 operator+(const __half2& a, const __half2& b) { return __hadd2(a, b); }
QUORVANE_HALF __half2 operator-(const __half2& a, const __half2& b) { return __hsub2(a, b); }
QUORVANE_HALF __half2 operator*(const __half2& a, const __half2& b) { return __hmul2(a, b); }
QUORVANE_HALF __half2 operator/(const __half2& a, const __half2& b) { return __h2div(a, b); }
QUORVANE_HALF __half2& operator+=(__half2& a, const __half2& b) { return a = __hadd2(a, b); }
QUORVANE_HALF __half2& operator*=(__half2& a, const __half2& b) { return a = __hmul2(a, b); }
QUORVANE_HALF bool operator==(const __half2& a, const __half2& b) { return __hbeq2(a, b); }
#undef QUORVANE_HALF_VALUE
#undef QUORVANE_HALF_ROUND

#if defined(__CUDACC__)
/* Shuffles of half values and pairs, and their atomic addition. */
#define QUORVANE_HALF_SHUFFLES(T)                                                                                   \
  static __device__ __inline__ T __shfl_sync(unsigned mask, T value, int source, int width = 32) {                  \
    return quorvane_device::warp::shuffle(mask, value, quorvane_device::warp::index, source, width);                \
  }                                                                                                                 \
  static __device__ __inline__ T __shfl_up_sync(unsigned mask, T value, unsigned delta, int width = 32) {           \
    return quorvane_device::warp::shuffle(mask, value, quorvane_device::warp::upward, (int)delta, width);           \
  }                                                                                                                 \
  static __device__ __inline__ T __shfl_down_sync(unsigned mask, T value, unsigned delta, int width = 32) {         \
    return quorvane_device::warp::shuffle(mask, value, quorvane_device::warp::downward, (int)delta, width);         \
  }                                                                                                                 \
  static __device__ __inline__ T __shfl_xor_sync(unsigned mask, T value, int laneMask, int width = 32) {            \
    return quorvane_device::warp::shuffle(mask, value, quorvane_device::warp::butterfly, laneMask, width);          \
  }
// The four wrappers differ only in the mode tag passed to the warp shuffle; width defaults to the
// full 32 lanes.
QUORVANE_HALF_SHUFFLES(__half)
QUORVANE_HALF_SHUFFLES(__half2)
#undef QUORVANE_HALF_SHUFFLES

static __device__ __inline__ __half2 atomicAdd(__half2* address, __half2 value) {
  // The whole pair is handled as one 32-bit word: the lambda receives the current word and returns
  // the word with both lanes summed, so the two lanes change together.
  unsigned* word = reinterpret_cast<unsigned*>(address);
  const unsigned old = quorvane_device::atomics::update<__MEMORY_SCOPE_DEVICE>(word, [value](unsigned bits) {
    const __half2 sum = __hadd2(__builtin_bit_cast(__half2, bits), value);
    return __builtin_bit_cast(unsigned, sum);
  });
  // Returns the pair as it was before this addition.
  return __builtin_bit_cast(__half2, old);
}
/* A half is one of the two of its aligned word. */
static __device__ __inline__ __half atomicAdd(__half* address, __half value) {
  // Rounds the address down to its 4-byte word, and bit 1 picks the lane: at address 0x1006 the
  // word is at 0x1004 and the shift is 16, so the upper 16 bits are updated.
  const unsigned long long at = reinterpret_cast<unsigned long long>(address);
  unsigned* word = reinterpret_cast<unsigned*>(at & ~3ull);
  const unsigned shift = (unsigned)(at & 2u) * 8u;
  const unsigned old = quorvane_device::atomics::update<__MEMORY_SCOPE_DEVICE>(word, [value, shift](unsigned bits) {
    const __half sum = __hadd(__ushort_as_half((unsigned short)(bits >> shift)), value);
    // The mask keeps the neighbouring half exactly as it was, and only the target 16 bits receive
    // the sum.
    return (bits & ~(0xFFFFu << shift)) | ((unsigned)sum.__x << shift);
  });
  // Returns the target half as it was before the addition.
  return __ushort_as_half((unsigned short)(old >> shift));
}
#endif /* __CUDACC__ */

#undef QUORVANE_HALF

#endif /* __cplusplus */

#endif /* __CUDA_FP16_H__ */
