// What cuda-compile embeds per translation unit and hands the adapter
// through the front end's fat-binary wrapper: the unit's code objects, one
// per architecture, and its kernels' CPU twins.
#pragma once

#include <stdint.h>

namespace qvcc {

/// Set in TwinKernel::flags when the kernel's work-items can wait for each
/// other (a barrier, a warp or grid primitive): each needs a fiber of its
/// own. The others run one after the other in a plain loop.
inline constexpr uint32_t twinKernelMeets = 1;
/// Set beside twinKernelMeets when the kernel can reach the grid barrier,
/// where its work-groups wait for each other: in a launch that may meet
/// there, every group then runs at once.
inline constexpr uint32_t twinKernelMeetsGrid = 2;

/// One kernel of a unit as its twin runs it. `information` points at the
/// kernel's information object (kernel_information.h), which also tells
/// the host side how to pack the kernel's arguments. qvcc_ir sets `flags`.
/// `invoke` runs the current work-item; `runItems` runs the items of a
/// group of the given size one after the other, for kernels that do not
/// meet (the item record's block fields set, its thread index its own).
struct TwinKernel {
  const char* name;
  void (*invoke)(const void* kernarg);
  const unsigned char* information;
  uint32_t flags;
  void (*runItems)(const void* kernarg, const unsigned* size);
};

struct TwinUnit {
  uint32_t kernelCount;
  const TwinKernel* kernels;
};

/// A code object of the program (the units' device code is linked into one
/// per architecture, so the units' images share their bytes). In it, each kernel descriptor is followed by
/// a TwinLink: the kernel's id (`kernelIds`, in the order of the unit's
/// twin kernels) and the address of the object's variable table, one
/// address per device variable the twins use, relocated by the runtime's
/// linker like any data of the object. A dispatch's kernel object so leads
/// its twin to the kernel and to the variables of the device it runs on.
struct EmbeddedImage {
  const char* architecture;
  const unsigned char* begin;
  const unsigned char* end;
  const uint64_t* kernelIds;
};

struct TwinLink {
  uint64_t kernelId;
  void* const* variables;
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
