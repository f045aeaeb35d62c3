/*
 * Turns an IPC memory descriptor into the 32-byte handle layout and back, with each field stored
 * little-endian. Decode refuses any byte pattern that encode never writes, and only then fills in
 * a descriptor.
 */
#include "memory/ipc_memory_descriptor.h"

#include "foundation/api_error.h"

namespace quorvane {
namespace {

constexpr unsigned char hostBit = 0x40;
constexpr unsigned char blockLog2Mask = 0x3F;

template <typename Value> void put(unsigned char* at, Value value) {
  // Writes the least significant byte first; for example, the 32-bit value 0x0102 becomes bytes 02
  // 01 00 00.
  for (std::size_t i = 0; i < sizeof(Value); ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

template <typename Value> Value get(const unsigned char* at) {
  Value value = 0;
  for (std::size_t i = 0; i < sizeof(Value); ++i) value |= static_cast<Value>(at[i]) << (8 * i);
  return value;
}

[[noreturn]] void malformed() { throw ApiError(cudaErrorMemoryAllocation, "%s", IpcMemoryDescriptor::malformedText); }

} // namespace

void IpcMemoryDescriptor::encode(unsigned char (&bytes)[encodedSize]) const {
  // Zeroes every byte first, so the padding bytes come out zero, which decode requires.
  for (unsigned char& byte : bytes) byte = 0;
  // The segment is stored as its 32-bit two's complement, so -1 survives the cast back at 142.
  put(bytes, static_cast<std::uint32_t>(segment));
  put(bytes + 8, offset);
  put(bytes + 16, size);
  put(bytes + 24, node);
  bytes[28] = static_cast<unsigned char>((host ? hostBit : 0) | (blockLog2 & blockLog2Mask));
}

IpcMemoryDescriptor IpcMemoryDescriptor::decode(const unsigned char (&bytes)[encodedSize]) {
  // Rejects nonzero padding bytes 4-7 and any byte-28 bit outside the host flag and the block
  // log2.
  if (get<std::uint32_t>(bytes + 4) != 0 || (bytes[28] & ~(hostBit | blockLog2Mask)) != 0) malformed();
  for (std::size_t i = 29; i < encodedSize; ++i)
    if (bytes[i] != 0) malformed();
  IpcMemoryDescriptor descriptor;
  descriptor.segment = static_cast<std::int32_t>(get<std::uint32_t>(bytes));
  descriptor.offset = get<std::uint64_t>(bytes + 8);
  descriptor.size = get<std::uint64_t>(bytes + 16);
  descriptor.node = get<std::uint32_t>(bytes + 24);
  descriptor.host = (bytes[28] & hostBit) != 0;
  descriptor.blockLog2 = bytes[28] & blockLog2Mask;
  return descriptor;
}

} // namespace quorvane
