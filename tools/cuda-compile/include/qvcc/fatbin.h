// What cuda-compile embeds per translation unit and hands the adapter
// through the front end's fat-binary wrapper: the unit's code objects, one
// per architecture, and its kernels' CPU twins.
#pragma once

#include <stdint.h>

namespace qvcc {

/// One kernel of a unit as its twin runs it. `information` points at the
/// kernel's information object (kernel_information.h), which also tells
/// the host side how to pack the kernel's arguments.
struct TwinKernel {
  const char* name;
  void (*invoke)(const void* kernarg);
  const unsigned char* information;
};

struct TwinUnit {
  uint32_t kernelCount;
  const TwinKernel* kernels;
};

struct EmbeddedImage {
  const char* architecture;
  const unsigned char* begin;
  const unsigned char* end;
};

inline constexpr uint32_t fatbinMagic = 0x46435651;  // "QVCF"

struct Fatbin {
  uint32_t magic;
  uint32_t imageCount;
  const EmbeddedImage* images;
  const TwinUnit* twins;
};

/// The wrapper the front end passes to __hipRegisterFatBinary.
struct FatbinWrapper {
  uint32_t magic;
  uint32_t version;
  const Fatbin* binary;
  const void* unused;
};

} // namespace qvcc
