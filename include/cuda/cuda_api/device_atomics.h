/*
 * CUDA's atomic functions as its overload set (so that atomicAdd(&u, 1)
 * converts the int to unsigned), each in the device scope and in the block
 * (_block) and system (_system) scopes. They are relaxed read-modify-writes
 * and return the old value.
 */
#ifndef QUORVANE_CUDA_BITS_DEVICE_ATOMICS_H
#define QUORVANE_CUDA_BITS_DEVICE_ATOMICS_H

namespace quorvane_device {
namespace atomics {

// This makes a single attempt and returns the old value, which is what atomicCAS needs. Example:
// with word 5, compare 5 and value 9, it stores 9 and returns 5; with word 7 and compare 5, it
// stores nothing and returns 7.
template <int scope, typename T> __device__ inline T compareExchange(T* address, T compare, T value) {
  // false selects the strong form, so a mismatch is the only way the exchange fails. On a mismatch
  // the builtin overwrites compare with the word's current value; on a match it leaves compare
  // unchanged.
  __scoped_atomic_compare_exchange_n(address, &compare, value, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED, scope);
  return compare;
}
/// Replaces the old value with next(old) atomically, returning the old.
template <int scope, typename T, typename Next> __device__ inline T update(T* address, Next next) {
  // The relaxed load only seeds the loop; a stale value just costs one failed exchange.
  T old = __scoped_atomic_load_n(address, __ATOMIC_RELAXED, scope);
  // A failed exchange refreshes old with the current word, and next(old) is recomputed from it on
  // the next pass, so the stored value is always derived from the value it replaces; the weak form
  // is enough because spurious failures just loop again.
  while (!__scoped_atomic_compare_exchange_n(address, &old, next(old), true, __ATOMIC_RELAXED, __ATOMIC_RELAXED, scope)) {
  }
  // old now holds the value that the successful exchange replaced.
  return old;
}
// The float is exchanged as its 32-bit pattern through an unsigned view of the same word, and the
// old pattern is cast back, so the returned float is bit for bit what was stored.
template <int scope> __device__ inline float exchange(float* address, float value) {
  return __builtin_bit_cast(float, __scoped_atomic_exchange_n(reinterpret_cast<unsigned*>(address),
                                                              __builtin_bit_cast(unsigned, value), __ATOMIC_RELAXED,
                                                              scope));
}

} // namespace atomics
} // namespace quorvane_device

// static gives each generated function internal linkage, so every translation unit that includes
// this header gets its own copies without symbols clashing.
#define QUORVANE_ATOMIC static __device__ __inline__ __attribute__((always_inline))
// name##suffix makes atomicAdd, atomicAdd_block and atomicAdd_system from one line. The pointee
// and the operand share one type, so the pointer chooses the overload: atomicAdd(&u, 1) with an
// unsigned u picks the unsigned form and converts the 1.
#define QUORVANE_ATOMIC_RMW(name, builtin, type, suffix, scope)                                                     \
  QUORVANE_ATOMIC type name##suffix(type* address, type value) {                                                    \
    return builtin(address, value, __ATOMIC_RELAXED, scope);                                                        \
  }
// The overload set differs between operations. atomicSub has only int and unsigned int, atomicMin
// and atomicMax add long long int, float appears only in atomicAdd and atomicExch, double only in
// atomicAdd, and atomicCAS adds unsigned short int. atomicInc and atomicDec go through the update
// loop: with limit 3, atomicInc turns 3 into 0 and 1 into 2; with limit 5, atomicDec turns 0 and 7
// into 5, and 3 into 2.
#define QUORVANE_ATOMICS_IN_SCOPE(suffix, scope)                                                                    \
  QUORVANE_ATOMIC_RMW(atomicAdd, __scoped_atomic_fetch_add, int, suffix, scope)                                     \
  QUORVANE_ATOMIC_RMW(atomicAdd, __scoped_atomic_fetch_add, unsigned int, suffix, scope)                            \
  QUORVANE_ATOMIC_RMW(atomicAdd, __scoped_atomic_fetch_add, unsigned long long int, suffix, scope)                  \
  QUORVANE_ATOMIC_RMW(atomicAdd, __scoped_atomic_fetch_add, float, suffix, scope)                                   \
  QUORVANE_ATOMIC_RMW(atomicAdd, __scoped_atomic_fetch_add, double, suffix, scope)                                  \
  QUORVANE_ATOMIC_RMW(atomicSub, __scoped_atomic_fetch_sub, int, suffix, scope)                                     \
  QUORVANE_ATOMIC_RMW(atomicSub, __scoped_atomic_fetch_sub, unsigned int, suffix, scope)                            \
  QUORVANE_ATOMIC_RMW(atomicExch, __scoped_atomic_exchange_n, int, suffix, scope)                                   \
  QUORVANE_ATOMIC_RMW(atomicExch, __scoped_atomic_exchange_n, unsigned int, suffix, scope)                          \
  QUORVANE_ATOMIC_RMW(atomicExch, __scoped_atomic_exchange_n, unsigned long long int, suffix, scope)                \
  QUORVANE_ATOMIC float atomicExch##suffix(float* address, float value) {                                           \
    return quorvane_device::atomics::exchange<scope>(address, value);                                               \
  }                                                                                                                 \
  QUORVANE_ATOMIC_RMW(atomicMin, __scoped_atomic_fetch_min, int, suffix, scope)                                     \
  QUORVANE_ATOMIC_RMW(atomicMin, __scoped_atomic_fetch_min, unsigned int, suffix, scope)                            \
  QUORVANE_ATOMIC_RMW(atomicMin, __scoped_atomic_fetch_min, unsigned long long int, suffix, scope)                  \
  QUORVANE_ATOMIC_RMW(atomicMin, __scoped_atomic_fetch_min, long long int, suffix, scope)                           \
  QUORVANE_ATOMIC_RMW(atomicMax, __scoped_atomic_fetch_max, int, suffix, scope)                                     \
  QUORVANE_ATOMIC_RMW(atomicMax, __scoped_atomic_fetch_max, unsigned int, suffix, scope)                            \
  QUORVANE_ATOMIC_RMW(atomicMax, __scoped_atomic_fetch_max, unsigned long long int, suffix, scope)                  \
  QUORVANE_ATOMIC_RMW(atomicMax, __scoped_atomic_fetch_max, long long int, suffix, scope)                           \
  QUORVANE_ATOMIC_RMW(atomicAnd, __scoped_atomic_fetch_and, int, suffix, scope)                                     \
  QUORVANE_ATOMIC_RMW(atomicAnd, __scoped_atomic_fetch_and, unsigned int, suffix, scope)                            \
  QUORVANE_ATOMIC_RMW(atomicAnd, __scoped_atomic_fetch_and, unsigned long long int, suffix, scope)                  \
  QUORVANE_ATOMIC_RMW(atomicOr, __scoped_atomic_fetch_or, int, suffix, scope)                                       \
  QUORVANE_ATOMIC_RMW(atomicOr, __scoped_atomic_fetch_or, unsigned int, suffix, scope)                              \
  QUORVANE_ATOMIC_RMW(atomicOr, __scoped_atomic_fetch_or, unsigned long long int, suffix, scope)                    \
  QUORVANE_ATOMIC_RMW(atomicXor, __scoped_atomic_fetch_xor, int, suffix, scope)                                     \
  QUORVANE_ATOMIC_RMW(atomicXor, __scoped_atomic_fetch_xor, unsigned int, suffix, scope)                            \
  QUORVANE_ATOMIC_RMW(atomicXor, __scoped_atomic_fetch_xor, unsigned long long int, suffix, scope)                  \
  /* ((old >= limit) ? 0 : old + 1) and ((old == 0 || old > limit) ? limit : old - 1) */                           \
  QUORVANE_ATOMIC unsigned int atomicInc##suffix(unsigned int* address, unsigned int limit) {                       \
    return quorvane_device::atomics::update<scope>(address,                                                         \
                                                   [limit](unsigned old) { return old >= limit ? 0u : old + 1; }); \
  }                                                                                                                 \
  QUORVANE_ATOMIC unsigned int atomicDec##suffix(unsigned int* address, unsigned int limit) {                       \
    return quorvane_device::atomics::update<scope>(                                                                 \
        address, [limit](unsigned old) { return (old == 0 || old > limit) ? limit : old - 1; });                    \
  }                                                                                                                 \
  QUORVANE_ATOMIC int atomicCAS##suffix(int* address, int compare, int value) {                                     \
    return quorvane_device::atomics::compareExchange<scope>(address, compare, value);                              \
  }                                                                                                                 \
  QUORVANE_ATOMIC unsigned int atomicCAS##suffix(unsigned int* address, unsigned int compare, unsigned int value) { \
    return quorvane_device::atomics::compareExchange<scope>(address, compare, value);                              \
  }                                                                                                                 \
  QUORVANE_ATOMIC unsigned long long int atomicCAS##suffix(unsigned long long int* address,                         \
                                                           unsigned long long int compare,                          \
                                                           unsigned long long int value) {                          \
    return quorvane_device::atomics::compareExchange<scope>(address, compare, value);                              \
  }                                                                                                                 \
  QUORVANE_ATOMIC unsigned short int atomicCAS##suffix(unsigned short int* address, unsigned short int compare,     \
                                                       unsigned short int value) {                                  \
    return quorvane_device::atomics::compareExchange<scope>(address, compare, value);                              \
  }
// The whole set is expanded three times: with no suffix in the device scope, with _block in the
// work-group scope and with _system in the system scope. The helper macros are undefined
// afterwards so they do not leak to includers.
QUORVANE_ATOMICS_IN_SCOPE(, __MEMORY_SCOPE_DEVICE)
QUORVANE_ATOMICS_IN_SCOPE(_block, __MEMORY_SCOPE_WRKGRP)
QUORVANE_ATOMICS_IN_SCOPE(_system, __MEMORY_SCOPE_SYSTEM)
#undef QUORVANE_ATOMICS_IN_SCOPE
#undef QUORVANE_ATOMIC_RMW
#undef QUORVANE_ATOMIC

#endif /* QUORVANE_CUDA_BITS_DEVICE_ATOMICS_H */
