/*
 * Decodes a kernel information object in place from a 12-byte header and 8-byte parameter entries.
 * The 32-bit count at offset 8 is trusted only after both size checks pass, so a symbol too short
 * for the header or for its entries throws code 200 and nothing past its end is read.
 */
#include "code/kernel_info.h"

#include <string>

#include <veldo/exception.h>

#include "code/little_endian.h"

namespace quorvane {

namespace {

using CodeObjectError = veldo::ErrorCodeException<cudaError>;

constexpr std::uint64_t headerSize = 12;
constexpr std::uint64_t parameterSize = 8;

} // namespace

KernelInfo readKernelInfo(const void* bytes, std::uint64_t size, std::string_view name) {
  if (size < headerSize)
    throw CodeObjectError(cudaErrorInvalidKernelImage, "Symbol %s is too small for a kernel information object",
                          std::string(name).c_str());
  const std::byte* object = static_cast<const std::byte*>(bytes);
  std::uint64_t count = readU32(object + 8);
  // 12 + 8 * (2^32 - 1) fits easily in 64 bits.
  if (size < headerSize + parameterSize * count)
    throw CodeObjectError(cudaErrorInvalidKernelImage,
                          "Symbol %s is too small for a kernel information object with this header",
                          std::string(name).c_str());

  KernelInfo info{readU64(object), {}};
  info.parameters.reserve(count);
  // Entry i sits at 12 + 8 * i, so a count of 2 needs 28 bytes and reads entries at offsets 12 and
  // 20.
  for (std::uint64_t index = 0; index < count; ++index)
    info.parameters.push_back(readU64(object + headerSize + parameterSize * index));
  return info;
}

} // namespace quorvane
