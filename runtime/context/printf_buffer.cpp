// Sizing and draining of a context's device printf ring.
#include "context/printf_buffer.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include <quorvane/library_context.h>

#include "context/cuda_context.h"
#include "context/cuda_context_device_services.h"
#include "foundation/api_error.h"
#include "foundation/library_context_access.h"

namespace quorvane {
namespace {

std::uint64_t readU64(const std::uint8_t* bytes) {
  std::uint64_t value;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

PrintfRingHeader readHeader(Device& device, std::uint64_t address) {
  PrintfRingHeader header;
  contextDeviceServices().copy(device, &header, reinterpret_cast<const void*>(address), sizeof(header), true);
  return header;
}

void writeHeader(Device& device, std::uint64_t address, const PrintfRingHeader& header) {
  contextDeviceServices().copy(device, reinterpret_cast<void*>(address), &header, sizeof(header), false);
}

std::uint64_t ringBytes(std::uint32_t log2Capacity) {
  return std::uint64_t(printfRecordSize) << log2Capacity;
}

/// The capacity exponent a header gives, when it names a ring the host could
/// have made; the device writes the header, so its word is not trusted.
std::optional<std::uint32_t> checkedLog2Capacity(const PrintfRingHeader& header) {
  std::uint32_t log2Capacity = header.log2Capacity & 0xFF;
  if (log2Capacity > maxPrintfLog2Capacity) return std::nullopt;
  return log2Capacity;
}

void zeroRing(Device& device, const PrintfRingHeader& header) {
  std::optional<std::uint32_t> log2Capacity = checkedLog2Capacity(header);
  if (header.buffer == 0 || !log2Capacity) return;
  contextDeviceServices().zero(device, reinterpret_cast<void*>(header.buffer), ringBytes(*log2Capacity));
}

/// The device's first slot of a message (key - 1 modulo the capacity).
std::uint64_t firstSlotOf(std::uint64_t key, std::uint32_t log2Capacity) {
  std::uint32_t slot = static_cast<std::uint32_t>(key) + 0x7FFFFFFFu;
  return log2Capacity >= 32 ? slot : slot & ((std::uint32_t(1) << log2Capacity) - 1);
}

} // namespace

void writePrintfRecords(Device* device, const std::uint8_t* records, std::uint64_t count,
                        std::uint32_t log2Capacity, std::ostream& stream) {
  std::uint64_t capacity = std::uint64_t(1) << log2Capacity;
  std::uint64_t used = std::min(count, capacity);
  std::map<std::uint64_t, std::string> payloads;
  std::uint64_t lastKey = 0;
  for (std::uint64_t slot = 0; slot < used; ++slot) {
    const std::uint8_t* record = records + slot * printfRecordSize;
    std::uint64_t key = readU64(record);
    const char* payload = reinterpret_cast<const char*>(record + 8);
    // Key 0 is a slot nothing was written to.
    if (key == 0) continue;
    auto found = payloads.find(key);
    if (found != payloads.end()) {
      if (key == lastKey) found->second.append(payload, printfRecordPayloadSize);
      continue;
    }
    if (firstSlotOf(key, log2Capacity) != slot) continue;
    payloads.emplace(key, std::string(payload, printfRecordPayloadSize));
    lastKey = key;
  }
  if (count > capacity) stream.write(printfTruncationLine, std::strlen(printfTruncationLine));
  for (const auto& [key, payload] : payloads) {
    std::string text = formatPrintfMessage(device, reinterpret_cast<const std::uint8_t*>(payload.data()),
                                           payload.size());
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  stream.flush();
}

void formatDevicePrintfBuffer(Device& device, const PrintfRingHeader& header, std::ostream* stream) {
  // A header the device corrupted names no ring the host made.
  std::optional<std::uint32_t> checked = checkedLog2Capacity(header);
  if (header.buffer == 0 || header.count == 0 || !checked) return;
  std::uint32_t log2Capacity = *checked;
  std::uint64_t used = std::min(header.count, std::uint64_t(1) << log2Capacity);
  std::vector<std::uint8_t> records(used * printfRecordSize);
  contextDeviceServices().copy(device, records.data(), reinterpret_cast<const void*>(header.buffer),
                               records.size(), true);
  std::ostream* destination = stream ? stream : libraryContext()->printfStream;
  writePrintfRecords(&device, records.data(), header.count, log2Capacity, *destination);
}

PrintfRingHeader CUDAContext::flushDevicePrintf(CUDAContext& context, std::uint64_t headerAddress, bool reset,
                                                std::ostream* stream) {
  Device& device = *context.device;
  PrintfRingHeader header = readHeader(device, headerAddress);
  formatDevicePrintfBuffer(device, header, stream);
  header.count = 0;
  if (reset) {
    writeHeader(device, headerAddress, header);
    zeroRing(device, header);
  }
  return header;
}

std::uint32_t CUDAContext::resizePrintfBuffer(CUDAContext& context, std::uint64_t headerAddress,
                                              std::uint32_t oldSize, std::uint64_t newSize) {
  // Sizes whose ring would not fit in 31 bits are refused before anything
  // changes, rather than wrapping into a size that disables output.
  if (newSize > maxPrintfBufferRequest)
    throw ApiError(cudaErrorInvalidValue, "printf FIFO size %llu exceeds the largest supported size (%llu)",
                   static_cast<unsigned long long>(newSize),
                   static_cast<unsigned long long>(maxPrintfBufferRequest));
  Device& device = *context.device;
  ContextDeviceServices& services = contextDeviceServices();
  PrintfRingHeader header = readHeader(device, headerAddress);
  formatDevicePrintfBuffer(device, header);
  header.count = 0;
  if (newSize == oldSize) {
    writeHeader(device, headerAddress, header);
    zeroRing(device, header);
    return oldSize;
  }
  std::uint32_t log2Capacity = 0;
  std::uint64_t records = (newSize + printfRecordPayloadSize - 1) / printfRecordPayloadSize;
  while ((std::uint64_t(1) << log2Capacity) < records) ++log2Capacity;
  // The old ring is freed only once the header names the new one: until
  // then a failure leaves the header, the ring and the limit as they were.
  std::uint64_t buffer = 0;
  if (newSize > 0) buffer = services.allocateApplicationMemory(device, ringBytes(log2Capacity), 16);
  PrintfRingHeader replaced{buffer, 0, buffer ? log2Capacity : 0, header.reserved};
  try {
    zeroRing(device, replaced);
    writeHeader(device, headerAddress, replaced);
  } catch (...) {
    // A write that failed may still have landed: the old header goes back,
    // so the header never names the ring freed here.
    try {
      writeHeader(device, headerAddress, header);
    } catch (...) {
    }
    if (buffer) {
      try {
        services.freeApplicationMemory(buffer);
      } catch (...) {
      }
    }
    throw;
  }
  if (header.buffer != 0) {
    // The header is the device's to write: an address that is no ring of
    // ours is left alone rather than failing a resize that has taken effect.
    try {
      services.freeApplicationMemory(header.buffer);
    } catch (const ApiError&) {
    }
  }
  // A limit of 0 leaves no ring, and reads back as 0 rather than as the size
  // of a ring that does not exist.
  return buffer ? static_cast<std::uint32_t>(ringBytes(log2Capacity)) : 0;
}

} // namespace quorvane
