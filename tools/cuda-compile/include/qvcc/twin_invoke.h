// The entries of a kernel's CPU twin: they read each parameter from the
// kernel argument segment at the offset the kernel information gives and
// call the kernel, compiled for the host, for the current work-item or for
// each item of a group in turn. The loop lives here, in the twin's own
// code, so that the compiler sees the kernel's thread index as the loop's
// own variable.
#pragma once

#include <string.h>

#include <tuple>
#include <utility>

#include "qvcc/fatbin.h"
#include "qvcc/kernel_information.h"
#include "qvcc/twin_item.h"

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

  template <unsigned... index>
  __device__ static void loop(const unsigned char* kernarg, const unsigned* size,
                              std::integer_sequence<unsigned, index...>) {
    const auto arguments = std::make_tuple(load<Parameters>(kernarg + information.parameters[2 * index])...);
    // Sizes in locals: the item record's stores could otherwise change them.
    const unsigned width = size[0], height = size[1], depth = size[2];
    uint3& thread = __qvcc_twin_item.threadIdx;
    for (unsigned z = 0; z < depth; ++z) {
      thread.z = z;
      for (unsigned y = 0; y < height; ++y) {
        thread.y = y;
        for (unsigned x = 0; x < width; ++x) {
          thread.x = x;
          kernel(std::get<index>(arguments)...);
        }
      }
    }
  }

  __device__ static void runItems(const void* kernarg, const unsigned* size) {
    loop(static_cast<const unsigned char*>(kernarg), size,
         std::make_integer_sequence<unsigned, sizeof...(Parameters)>{});
  }
};

} // namespace qvcc
