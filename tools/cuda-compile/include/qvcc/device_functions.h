// Atomics and the math functions CUDA offers beside the C library's, for
// kernels and their twins alike. Atomics are relaxed read-modify-writes on
// the (host-backed, for twins) device memory; the C library's math
// functions are builtins that both targets lower themselves.
#pragma once

// Returns the value *address held before the update. Relaxed ordering makes the update atomic but
// orders no other memory access around it, so a kernel needing that ordering must add
// __threadfence or __syncthreads.
template <typename T> __device__ inline T atomicAdd(T* address, T value) {
  return __atomic_fetch_add(address, value, __ATOMIC_RELAXED);
}
template <typename T> __device__ inline T atomicSub(T* address, T value) {
  return __atomic_fetch_sub(address, value, __ATOMIC_RELAXED);
}
template <typename T> __device__ inline T atomicExch(T* address, T value) {
  return __atomic_exchange_n(address, value, __ATOMIC_RELAXED);
}
template <typename T> __device__ inline T atomicMin(T* address, T value) {
  return __atomic_fetch_min(address, value, __ATOMIC_RELAXED);
}
template <typename T> __device__ inline T atomicMax(T* address, T value) {
  return __atomic_fetch_max(address, value, __ATOMIC_RELAXED);
}
template <typename T> __device__ inline T atomicAnd(T* address, T value) {
  return __atomic_fetch_and(address, value, __ATOMIC_RELAXED);
}
template <typename T> __device__ inline T atomicOr(T* address, T value) {
  return __atomic_fetch_or(address, value, __ATOMIC_RELAXED);
}
template <typename T> __device__ inline T atomicXor(T* address, T value) {
  return __atomic_fetch_xor(address, value, __ATOMIC_RELAXED);
}
template <typename T> __device__ inline T atomicCAS(T* address, T compare, T value) {
  // The strong exchange never fails spuriously. On failure it stores the value it found into
  // compare, and on success compare already equals that value, so compare holds the old value
  // either way.
  __atomic_compare_exchange_n(address, &compare, value, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
  return compare;
}
/// ((old >= limit) ? 0 : old + 1), returning old.
__device__ inline unsigned atomicInc(unsigned* address, unsigned limit) {
  unsigned old = __atomic_load_n(address, __ATOMIC_RELAXED);
  // A failed weak exchange reloads old with the current value, so the new value is recomputed from
  // fresh data each round. With limit 3, old 2 stores 3 and old 3 stores 0.
  while (!__atomic_compare_exchange_n(address, &old, old >= limit ? 0u : old + 1, true, __ATOMIC_RELAXED,
                                      __ATOMIC_RELAXED)) {
  }
  return old;
}
/// ((old == 0 || old > limit) ? limit : old - 1), returning old.
__device__ inline unsigned atomicDec(unsigned* address, unsigned limit) {
  unsigned old = __atomic_load_n(address, __ATOMIC_RELAXED);
  // With limit 3, old 2 stores 1, while old 0 and old 5 both store 3.
  while (!__atomic_compare_exchange_n(address, &old, (old == 0 || old > limit) ? limit : old - 1, true,
                                      __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
  return old;
}

__device__ inline int min(int a, int b) { return a < b ? a : b; }
__device__ inline int max(int a, int b) { return a > b ? a : b; }
__device__ inline unsigned min(unsigned a, unsigned b) { return a < b ? a : b; }
__device__ inline unsigned max(unsigned a, unsigned b) { return a > b ? a : b; }
__device__ inline long long min(long long a, long long b) { return a < b ? a : b; }
__device__ inline long long max(long long a, long long b) { return a > b ? a : b; }
// fminf and fmaxf return the other operand when one is NaN, unlike the integer overloads' plain
// comparisons.
__device__ inline float min(float a, float b) { return __builtin_fminf(a, b); }
__device__ inline float max(float a, float b) { return __builtin_fmaxf(a, b); }
__device__ inline double min(double a, double b) { return __builtin_fmin(a, b); }
__device__ inline double max(double a, double b) { return __builtin_fmax(a, b); }

__device__ inline float rsqrtf(float x) { return 1.0f / __builtin_sqrtf(x); }
__device__ inline double rsqrt(double x) { return 1.0 / __builtin_sqrt(x); }
// fmaxf turns a NaN into 0, so NaN gives 0; 2.5 gives 1 and -1 gives 0.
__device__ inline float __saturatef(float x) { return __builtin_fminf(__builtin_fmaxf(x, 0.0f), 1.0f); }
__device__ inline float __fdividef(float a, float b) { return a / b; }
__device__ inline float __expf(float x) { return __builtin_expf(x); }
__device__ inline float __logf(float x) { return __builtin_logf(x); }
__device__ inline float __sinf(float x) { return __builtin_sinf(x); }
__device__ inline float __cosf(float x) { return __builtin_cosf(x); }
// Computed as exp2(y * log2 x). For example, x 8 and y 2 give exp2(2 * 3) = 64, and x 0 with y
// above 0 gives exp2(-inf) = 0.
__device__ inline float __powf(float x, float y) { return __builtin_exp2f(y * __builtin_log2f(x)); }
template <typename T> __device__ inline T __ldg(const T* address) { return *address; }
