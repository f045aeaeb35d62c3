/*
 * Checks values against the profile format's field widths and encodes records into a batch's byte
 * buffer. The batch also records where each record starts, so the writer can split frames only at
 * record boundaries.
 */
#include "diag/profile_records.h"

#include <cstring>

#include "foundation/api_error.h"

namespace quorvane {

void checkProfileRange(std::uint64_t value, std::uint64_t limit) {
  if (value >= limit) throw ApiError(cudaErrorUnknown, "%s", "Value is out of range for profile.");
}

std::uint8_t profileDeviceIndex(std::int32_t index) {
  // Negative values are rejected before the cast, which would otherwise wrap them to huge unsigned
  // values.
  if (index < 0) throw ApiError(cudaErrorUnknown, "%s", "Value is out of range for profile.");
  checkProfileRange(static_cast<std::uint64_t>(index), 256);
  return static_cast<std::uint8_t>(index);
}

void ProfileRecordBatch::addRaw(Profile::v0::RecordType type, std::uint64_t thread, std::uint64_t timestamp,
                                const void* body, std::uint64_t bodySize,
                                std::initializer_list<std::string_view> strings) {
  // Sizes the header, the body and each string with its NUL. The total must fit the 32-bit size
  // field, and it is checked before anything is appended, so a rejected record leaves the batch
  // unchanged.
  std::uint64_t size = sizeof(Profile::v0::RecordHeader) + bodySize;
  for (std::string_view text : strings) size += text.size() + 1;
  checkProfileRange(size, std::uint64_t(1) << 32);
  Profile::v0::RecordHeader header{};
  header.type = type;
  header.size = static_cast<std::uint32_t>(size);
  header.thread = thread;
  header.timestamp = timestamp;
  // The offset is taken before appending, so it points at this record's header.
  starts.push_back(data.size());
  data.append(reinterpret_cast<const char*>(&header), sizeof(header));
  if (bodySize) data.append(static_cast<const char*>(body), bodySize);
  for (std::string_view text : strings) {
    data.append(text);
    data.push_back('\0');
  }
}

} // namespace quorvane
