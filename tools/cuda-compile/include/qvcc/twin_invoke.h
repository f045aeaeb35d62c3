// The entry of a kernel's CPU twin: reads each parameter from the kernel
// argument segment at the offset the kernel information gives and calls the
// kernel, compiled for the host, for the current work-item.
#pragma once

#include <string.h>

#include <utility>

#include "qvcc/fatbin.h"
#include "qvcc/kernel_information.h"

namespace qvcc {

template <auto kernel, typename Signature = decltype(kernel)> struct Twin;

template <auto kernel, typename... Parameters> struct Twin<kernel, void (*)(Parameters...)> {
  static constexpr auto information = kernelInformation(kernel);

  template <typename T> __device__ static T load(const unsigned char* from) {
    alignas(T) unsigned char bytes[sizeof(T)];
    __builtin_memcpy(bytes, from, sizeof(T));
    return *reinterpret_cast<T*>(bytes);
  }

  template <unsigned... index>
  __device__ static void call(const unsigned char* kernarg, std::integer_sequence<unsigned, index...>) {
    kernel(load<Parameters>(kernarg + information.parameters[2 * index])...);
  }

  __device__ static void invoke(const void* kernarg) {
    call(static_cast<const unsigned char*>(kernarg), std::make_integer_sequence<unsigned, sizeof...(Parameters)>{});
  }
};

} // namespace qvcc
