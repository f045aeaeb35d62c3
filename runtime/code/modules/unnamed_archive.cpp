/*
 * Checks archive headers, measures archives and walks or writes their elements. The header check
 * returns the element count. unnamedArchiveSize follows the length fields with no bound, while
 * UnnamedArchiveElements checks each field against the known end. The writer sizes the whole
 * archive before copying anything. Elements are returned as spans into the caller's bytes, which
 * must outlive them.
 */
#include "code/modules/unnamed_archive.h"

#include <cstring>

#include "code/little_endian.h"
#include "foundation/api_error.h"

namespace quorvane {

namespace {

/// Writes into an archive sized beforehand, in one allocation.
class ArchiveWriter {
public:
  // The vector must already have its final size, because put does no bounds checks.
  explicit ArchiveWriter(std::vector<std::byte>& out) : cursor(out.data()) {}

  void put(const void* bytes, std::size_t size) {
    // An empty element's data() may be null, and memcpy takes no null pointer even for zero bytes.
    if (size == 0) return;
    std::memcpy(cursor, bytes, size);
    cursor += size;
  }
  void putU64(std::uint64_t value) { put(&value, sizeof value); }

private:
  std::byte* cursor;
};

} // namespace

std::uint64_t readUnnamedArchive(const void* data, std::uint64_t size, bool sizeKnown) {
  const auto* bytes = static_cast<const std::byte*>(data);
  if (sizeKnown && size < unnamedArchiveHeaderSize)
    throw ApiError(cudaErrorInvalidValue, "%s", "Unnamed archive truncated.");
  if (readU32(bytes) != unnamedArchiveMagic)
    throw ApiError(cudaErrorInvalidValue, "%s", "Unnamed archive has invalid magic.");
  if (readU32(bytes + 4) != unnamedArchiveDescriptor)
    throw ApiError(cudaErrorInvalidValue, "%s", "Unnamed archive has invalid descriptor.");
  return readU64(bytes + 8);
}

std::uint64_t unnamedArchiveSize(const void* data) {
  const auto* bytes = static_cast<const std::byte*>(data);
  // Passing size 0 with sizeKnown false skips the truncation check.
  std::uint64_t count = readUnnamedArchive(data, 0, false);
  std::uint64_t offset = unnamedArchiveHeaderSize;
  for (std::uint64_t i = 0; i < count; ++i)
    offset += 8 + readU64(bytes + offset);
  return offset;
}

UnnamedArchiveElements::UnnamedArchiveElements(const void* data, std::uint64_t size)
    : position_(static_cast<const std::byte*>(data) + unnamedArchiveHeaderSize),
      end_(static_cast<const std::byte*>(data) + size), remaining_(readUnnamedArchive(data, size, true)) {}

std::span<const std::byte> UnnamedArchiveElements::next() {
  std::uint64_t left = static_cast<std::uint64_t>(end_ - position_);
  if (left < 8) throw ApiError(cudaErrorInvalidValue, "%s", "Unnamed archive element truncated.");
  std::uint64_t length = readU64(position_);
  // This compares against left - 8 instead of adding to position_, so a huge length cannot wrap
  // the pointer arithmetic.
  if (length > left - 8) throw ApiError(cudaErrorInvalidValue, "%s", "Unnamed archive element truncated.");
  std::span<const std::byte> element(position_ + 8, length);
  position_ += 8 + length;
  --remaining_;
  return element;
}

std::vector<std::byte> writeUnnamedArchive(std::span<const std::span<const std::byte>> elements) {
  std::uint64_t total = unnamedArchiveHeaderSize;
  // The total is computed first so the output is allocated once.
  for (std::span<const std::byte> element : elements)
    total += 8 + element.size();
  std::vector<std::byte> out(total);
  ArchiveWriter writer(out);
  const std::uint32_t header[2] = {unnamedArchiveMagic, unnamedArchiveDescriptor};
  writer.put(header, sizeof header);
  writer.putU64(elements.size());
  for (std::span<const std::byte> element : elements) {
    writer.putU64(element.size());
    writer.put(element.data(), element.size());
  }
  return out;
}

} // namespace quorvane
