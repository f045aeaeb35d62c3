/*
 * Block-wide votes at a barrier, time, sleep and CUDA's cached loads and
 * stores, in device code.
 */
#ifndef QUORVANE_CUDA_BITS_DEVICE_BLOCK_H
#define QUORVANE_CUDA_BITS_DEVICE_BLOCK_H

#include <time.h>

#define QUORVANE_DEVICE_BLOCK static __device__ __inline__ __attribute__((always_inline))

/* The block counts its true predicates between barriers: the first opens
   once the previous call's readers are done, so the count can be reset. */
QUORVANE_DEVICE_BLOCK int __syncthreads_count(int predicate) {
  __shared__ unsigned quorvane_barrier_count;
  __syncthreads();
  if (threadIdx.x == 0 && threadIdx.y == 0 && threadIdx.z == 0) quorvane_barrier_count = 0;
  __syncthreads();
  if (predicate) __scoped_atomic_fetch_add(&quorvane_barrier_count, 1u, __ATOMIC_RELAXED, __MEMORY_SCOPE_WRKGRP);
  __syncthreads();
  return (int)__scoped_atomic_load_n(&quorvane_barrier_count, __ATOMIC_RELAXED, __MEMORY_SCOPE_WRKGRP);
}
QUORVANE_DEVICE_BLOCK int __syncthreads_or(int predicate) { return __syncthreads_count(predicate) != 0; }
QUORVANE_DEVICE_BLOCK int __syncthreads_and(int predicate) { return __syncthreads_count(!predicate) == 0; }

QUORVANE_DEVICE_BLOCK long long int clock64() { return (long long int)quorvane_device::clockCounter(); }
QUORVANE_DEVICE_BLOCK clock_t clock() { return (clock_t)quorvane_device::clockCounter(); }
QUORVANE_DEVICE_BLOCK void __nanosleep(unsigned nanoseconds) { quorvane_device::sleepNanoseconds(nanoseconds); }

/* Loads and stores with cache hints: plain accesses here. */
template <typename T> QUORVANE_DEVICE_BLOCK T __ldg(const T* address) { return *address; }
template <typename T> QUORVANE_DEVICE_BLOCK T __ldcg(const T* address) { return *address; }
template <typename T> QUORVANE_DEVICE_BLOCK T __ldca(const T* address) { return *address; }
template <typename T> QUORVANE_DEVICE_BLOCK T __ldcs(const T* address) { return *address; }
template <typename T> QUORVANE_DEVICE_BLOCK T __ldlu(const T* address) { return *address; }
template <typename T> QUORVANE_DEVICE_BLOCK T __ldcv(const T* address) { return *(const volatile T*)address; }
template <typename T> QUORVANE_DEVICE_BLOCK void __stwb(T* address, T value) { *address = value; }
template <typename T> QUORVANE_DEVICE_BLOCK void __stcg(T* address, T value) { *address = value; }
template <typename T> QUORVANE_DEVICE_BLOCK void __stcs(T* address, T value) { *address = value; }
template <typename T> QUORVANE_DEVICE_BLOCK void __stwt(T* address, T value) { *(volatile T*)address = value; }

#undef QUORVANE_DEVICE_BLOCK

#endif /* QUORVANE_CUDA_BITS_DEVICE_BLOCK_H */
