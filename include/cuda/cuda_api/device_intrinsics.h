/*
 * CUDA's integer and bit intrinsics and the reinterpreting casts between
 * integer and floating-point words, the same on every target.
 */
#ifndef QUORVANE_CUDA_BITS_DEVICE_INTRINSICS_H
#define QUORVANE_CUDA_BITS_DEVICE_INTRINSICS_H

#define QUORVANE_DEVICE_INTRINSIC static __device__ __inline__ __attribute__((always_inline))

QUORVANE_DEVICE_INTRINSIC int __popc(unsigned x) { return __builtin_popcount(x); }
QUORVANE_DEVICE_INTRINSIC int __popcll(unsigned long long x) { return __builtin_popcountll(x); }
/* __builtin_clz is undefined for zero, so zero is answered first with the full width: 32 here and
   64 for __clzll. */
QUORVANE_DEVICE_INTRINSIC int __clz(int x) { return x == 0 ? 32 : __builtin_clz((unsigned)x); }
QUORVANE_DEVICE_INTRINSIC int __clzll(long long x) { return x == 0 ? 64 : __builtin_clzll((unsigned long long)x); }
/* Gives the 1-based index of the lowest set bit, or 0 for zero: __ffs(8) is 4. */
QUORVANE_DEVICE_INTRINSIC int __ffs(int x) { return __builtin_ffs(x); }
QUORVANE_DEVICE_INTRINSIC int __ffsll(long long x) { return __builtin_ffsll(x); }
QUORVANE_DEVICE_INTRINSIC unsigned __brev(unsigned x) { return __builtin_bitreverse32(x); }
QUORVANE_DEVICE_INTRINSIC unsigned long long __brevll(unsigned long long x) { return __builtin_bitreverse64(x); }
/* Byte i of the result is byte (s >> 4i) & 7 of the eight bytes y:x. */
QUORVANE_DEVICE_INTRINSIC unsigned __byte_perm(unsigned x, unsigned y, unsigned s) {
  /* y is the high word and x the low one, so selectors 0 to 3 name x's bytes and 4 to 7 name y's. */
  const unsigned long long bytes = ((unsigned long long)y << 32) | x;
  unsigned result = 0;
  /* Result byte i comes from nibble i of s; only the low three bits of each nibble count, and only
     the low four nibbles are read. s = 0x3210 returns x, s = 0x7654 returns y, and s = 0x0123
     returns x with its bytes reversed. */
  for (int i = 0; i < 4; ++i) result |= (unsigned)((bytes >> (8 * ((s >> (4 * i)) & 7u))) & 0xFFu) << (8 * i);
  return result;
}
/* The 24-bit products take the low 24 bits of each operand, sign-extended
   for the signed form. */
QUORVANE_DEVICE_INTRINSIC int __mul24(int x, int y) {
  /* Shifting left by 8 and arithmetically back sign-extends bit 23, so 0xFFFFFF counts as -1; the
     product is formed in unsigned, so a result past int's range wraps instead of overflowing. */
  return (int)((unsigned)(((int)((unsigned)x << 8)) >> 8) * (unsigned)(((int)((unsigned)y << 8)) >> 8));
}
/* The unsigned form only masks; a 24-by-24-bit product can still exceed 32 bits, and its top bits
   are dropped. */
QUORVANE_DEVICE_INTRINSIC unsigned __umul24(unsigned x, unsigned y) { return (x & 0xFFFFFFu) * (y & 0xFFFFFFu); }
/* Returns the high 32 bits of the full 64-bit product; __mul64hi and __umul64hi do the same with
   128-bit products. */
QUORVANE_DEVICE_INTRINSIC int __mulhi(int x, int y) { return (int)(((long long)x * y) >> 32); }
QUORVANE_DEVICE_INTRINSIC unsigned __umulhi(unsigned x, unsigned y) {
  return (unsigned)(((unsigned long long)x * y) >> 32);
}
QUORVANE_DEVICE_INTRINSIC long long __mul64hi(long long x, long long y) { return (long long)(((__int128)x * y) >> 64); }
QUORVANE_DEVICE_INTRINSIC unsigned long long __umul64hi(unsigned long long x, unsigned long long y) {
  return (unsigned long long)(((unsigned __int128)x * y) >> 64);
}
/* The distance is taken in unsigned, so __sad(INT_MAX, INT_MIN, 0) gives 0xFFFFFFFF without signed
   overflow; adding z wraps modulo 2^32. */
QUORVANE_DEVICE_INTRINSIC unsigned __sad(int x, int y, unsigned z) {
  return z + (x > y ? (unsigned)x - (unsigned)y : (unsigned)y - (unsigned)x);
}
QUORVANE_DEVICE_INTRINSIC unsigned __usad(unsigned x, unsigned y, unsigned z) { return z + (x > y ? x - y : y - x); }
/* The sum is formed in 64 bits, so it cannot overflow. The arithmetic shift floors, so __hadd(-3,
   0) is -2, while __rhadd rounds up, so __rhadd(1, 2) is 2. */
QUORVANE_DEVICE_INTRINSIC int __hadd(int x, int y) { return (int)(((long long)x + y) >> 1); }
QUORVANE_DEVICE_INTRINSIC int __rhadd(int x, int y) { return (int)(((long long)x + y + 1) >> 1); }
/* The 64-bit sum keeps the carry: __uhadd(0xFFFFFFFF, 1) is 0x80000000. */
QUORVANE_DEVICE_INTRINSIC unsigned __uhadd(unsigned x, unsigned y) {
  return (unsigned)(((unsigned long long)x + y) >> 1);
}
QUORVANE_DEVICE_INTRINSIC unsigned __urhadd(unsigned x, unsigned y) {
  return (unsigned)(((unsigned long long)x + y + 1) >> 1);
}
/* Funnel shifts of hi:lo: the wrapping forms take the shift modulo 32, the
   clamping forms clamp it to 32. */
QUORVANE_DEVICE_INTRINSIC unsigned __funnelshift_l(unsigned lo, unsigned hi, unsigned shift) {
  /* Shifts never reach 64, so they stay defined. Masking turns a shift of 32 into a shift of 0,
     which returns hi here and lo from __funnelshift_r. Clamping keeps 32, which returns lo from
     __funnelshift_lc and hi from __funnelshift_rc. */
  return (unsigned)(((((unsigned long long)hi << 32) | lo) << (shift & 31u)) >> 32);
}
QUORVANE_DEVICE_INTRINSIC unsigned __funnelshift_lc(unsigned lo, unsigned hi, unsigned shift) {
  return (unsigned)(((((unsigned long long)hi << 32) | lo) << (shift > 32u ? 32u : shift)) >> 32);
}
QUORVANE_DEVICE_INTRINSIC unsigned __funnelshift_r(unsigned lo, unsigned hi, unsigned shift) {
  return (unsigned)((((unsigned long long)hi << 32) | lo) >> (shift & 31u));
}
QUORVANE_DEVICE_INTRINSIC unsigned __funnelshift_rc(unsigned lo, unsigned hi, unsigned shift) {
  return (unsigned)((((unsigned long long)hi << 32) | lo) >> (shift > 32u ? 32u : shift));
}

/* Integer absolute values, minima and maxima. */
QUORVANE_DEVICE_INTRINSIC int abs(int x) { return x < 0 ? (int)(0u - (unsigned)x) : x; }
/* Negating in unsigned avoids signed overflow, so the most negative value comes back as itself. */
QUORVANE_DEVICE_INTRINSIC long abs(long x) { return x < 0 ? (long)(0ul - (unsigned long)x) : x; }
QUORVANE_DEVICE_INTRINSIC long long abs(long long x) { return x < 0 ? (long long)(0ull - (unsigned long long)x) : x; }
/* These forward to the abs overload for the same type. */
QUORVANE_DEVICE_INTRINSIC long labs(long x) { return abs(x); }
QUORVANE_DEVICE_INTRINSIC long long llabs(long long x) { return abs(x); }
QUORVANE_DEVICE_INTRINSIC long long llmin(long long a, long long b) { return a < b ? a : b; }
QUORVANE_DEVICE_INTRINSIC long long llmax(long long a, long long b) { return a > b ? a : b; }
/* These compare as unsigned, so umin(0xFFFFFFFF, 0) is 0, where a signed comparison would have
   picked the first. */
QUORVANE_DEVICE_INTRINSIC unsigned umin(unsigned a, unsigned b) { return a < b ? a : b; }
QUORVANE_DEVICE_INTRINSIC unsigned umax(unsigned a, unsigned b) { return a > b ? a : b; }
QUORVANE_DEVICE_INTRINSIC unsigned long long ullmin(unsigned long long a, unsigned long long b) { return a < b ? a : b; }
QUORVANE_DEVICE_INTRINSIC unsigned long long ullmax(unsigned long long a, unsigned long long b) { return a > b ? a : b; }

/* Reinterpreting casts. */
QUORVANE_DEVICE_INTRINSIC float __int_as_float(int x) { return __builtin_bit_cast(float, x); }
/* These copy bits with no numeric conversion: __float_as_int(1.0f) is 0x3F800000. */
QUORVANE_DEVICE_INTRINSIC int __float_as_int(float x) { return __builtin_bit_cast(int, x); }
QUORVANE_DEVICE_INTRINSIC float __uint_as_float(unsigned x) { return __builtin_bit_cast(float, x); }
QUORVANE_DEVICE_INTRINSIC unsigned __float_as_uint(float x) { return __builtin_bit_cast(unsigned, x); }
QUORVANE_DEVICE_INTRINSIC double __longlong_as_double(long long x) { return __builtin_bit_cast(double, x); }
QUORVANE_DEVICE_INTRINSIC long long __double_as_longlong(double x) { return __builtin_bit_cast(long long, x); }
/* The high half is the upper 32 bits of the double's pattern, which hold the sign and exponent;
   __double2loint keeps the lower 32. */
QUORVANE_DEVICE_INTRINSIC int __double2hiint(double x) { return (int)(__builtin_bit_cast(unsigned long long, x) >> 32); }
QUORVANE_DEVICE_INTRINSIC int __double2loint(double x) { return (int)__builtin_bit_cast(unsigned long long, x); }
/* Both halves go through unsigned before widening, so a negative lo does not sign-extend into the
   high word; __hiloint2double(__double2hiint(d), __double2loint(d)) returns d. */
QUORVANE_DEVICE_INTRINSIC double __hiloint2double(int hi, int lo) {
  return __builtin_bit_cast(double, ((unsigned long long)(unsigned)hi << 32) | (unsigned)lo);
}

#undef QUORVANE_DEVICE_INTRINSIC

#endif /* QUORVANE_CUDA_BITS_DEVICE_INTRINSICS_H */
