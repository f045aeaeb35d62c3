/*
 * Decodes a 64-byte kernel descriptor into segment sizes and register counts for the image's
 * architecture. The machine id is resolved before the size check, so an unknown id throws first.
 * Segment sizes are read directly from offsets 0 and 4, and register counts are derived from
 * granulated fields of the 32-bit word at offset 48. Architectures with a major version above 9
 * accept only wave32 kernels in WGP mode, and older ones accept only wave64 in CU mode; any other
 * pairing throws code 200.
 */
#include "code/kernel_resource_usage.h"

#include <string>

#include <veldo/exception.h>

#include "code/little_endian.h"
#include "foundation/isa_table.h"

namespace quorvane {

namespace {

using CodeObjectError = veldo::ErrorCodeException<cudaError>;

constexpr std::uint64_t kernelDescriptorSize = 64;

constexpr unsigned groupSegmentOffset = 0;
constexpr unsigned privateSegmentOffset = 4;
constexpr unsigned computePgmRsrc1Offset = 48;
/// The high byte of kernel_code_properties; its bit 2 is
/// ENABLE_WAVEFRONT_SIZE32 (bit 10 of the 16-bit field).
constexpr unsigned kernelCodePropertiesHighByteOffset = 57;
constexpr std::uint8_t wavefrontSize32Bit = 1u << 2;
constexpr std::uint32_t wgpModeBit = 1u << 29;

/// gfx10 and later allocate no scalar registers per kernel: every wave has
/// the whole set.
constexpr std::uint32_t gfx10ScalarRegisters = 128;

} // namespace

KernelResourceUsage readKernelResourceUsage(const void* bytes, std::uint64_t size, std::uint8_t machineId,
                                            std::string_view name) {
  const IsaInfo& isa = getIsaVersionForElfMach(machineId);
  std::string symbol(name);
  if (size != kernelDescriptorSize)
    throw CodeObjectError(cudaErrorInvalidKernelImage, "Symbol %s is the wrong size for kernel descriptor",
                          symbol.c_str());

  const std::byte* descriptor = static_cast<const std::byte*>(bytes);
  std::uint32_t rsrc1 = readU32(descriptor + computePgmRsrc1Offset);
  bool wave32 = readU8(descriptor + kernelCodePropertiesHighByteOffset) & wavefrontSize32Bit;
  bool wgp = rsrc1 & wgpModeBit;
  // The low six bits hold the vector register granules minus one; each branch multiplies by its
  // own granule size.
  std::uint32_t granulatedVgprs = rsrc1 & 63;

  KernelResourceUsage usage{};
  usage.groupSegmentSize = readU32(descriptor + groupSegmentOffset);
  usage.privateSegmentSize = readU32(descriptor + privateSegmentOffset);

  if (isa.major > 9) {
    if (!wave32)
      throw CodeObjectError(cudaErrorInvalidKernelImage, "64-wavefront kernel mode not yet supported for this ISA.");
    if (!wgp)
      throw CodeObjectError(cudaErrorInvalidKernelImage, "CU kernel mode not yet supported for this ISA.");
    usage.sgprCount = gfx10ScalarRegisters;
    // For example, 3 granules give (3 + 1) * 8 = 32 registers per lane.
    usage.vgprCount = (granulatedVgprs + 1) * 8;
    usage.wgpMode = true;
    return usage;
  }

  if (wave32)
    throw CodeObjectError(cudaErrorInvalidKernelImage, "32-wavefront kernel mode not supported for this ISA.");
  if (wgp)
    throw CodeObjectError(cudaErrorInvalidKernelImage, "WGP kernel mode not supported for this ISA.");
  // Bits 7 to 9 count blocks of 16 scalar registers beyond the first, so a field value of 2 gives
  // 2 * 16 + 16 = 48.
  usage.sgprCount = ((rsrc1 >> 7) & 7) * 16 + 16;
  // gfx90a and later gfx9 parts allocate vector registers in blocks of 8.
  bool blocksOfEight = isa.major == 9 && (isa.minor != 0 || isa.stepping > 9);
  // For example, 5 granules give 24 registers with blocks of four and 48 with blocks of eight.
  usage.vgprCount = (granulatedVgprs + 1) * (blocksOfEight ? 8 : 4);
  usage.wgpMode = false;
  return usage;
}

} // namespace quorvane
