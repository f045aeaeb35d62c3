/*
 * Validates a batch of address ranges paired with target locations, flattens it into one record
 * per range that names its target memory device, and enqueues a host function on the stream that
 * prefetches the records in order. discardAndPrefetch sets the order: stream handle, then flags,
 * then the library's xnack test, then checkBatch, then buildRecords. Because the records are
 * copied out of the caller's arrays and shared with the host function, nothing in the batch is
 * read once the call returns.
 */
#include "memory/api/prefetch.h"

#include <cstring>
#include <memory>
#include <vector>

#include <quorvane/library_context.h>

#include "context/device.h"
#include "context/device_seams.h"
#include "foundation/api_error.h"
#include "foundation/initialized_context.h"
#include "device_api/device_lookup.h"
#include "engine/api/stream_handle.h"
#include "memory/memory_primitives.h"

namespace veldo::cuda {
namespace {

using quorvane::ApiError;

struct PrefetchRecord {
  std::uint64_t address;
  std::uint64_t size;
  /// Null: host memory.
  const quorvane::MemoryDevice* target;
};

void checkBatch(const PrefetchBatch& batch) {
  if (batch.count == 0) throw ApiError(cudaErrorInvalidValue, "%s", "count == 0");
  if (batch.locationCount == 0) throw ApiError(cudaErrorInvalidValue, "%s", "numPrefetchLocs == 0");
  if (batch.count < batch.locationCount) throw ApiError(cudaErrorInvalidValue, "%s", "count < numPrefetchLocs");
  // The runtime entry points fill pointers and the driver ones fill addresses, so when pointers is
  // null the check falls back to addresses; both null is reported as dptrs.
  quorvane::checkNotNull(batch.pointers ? static_cast<const void*>(batch.pointers) : batch.addresses, "dptrs");
  quorvane::checkNotNull(batch.sizes, "sizes");
  quorvane::checkNotNull(batch.locations, "prefetchLocs");
  quorvane::checkNotNull(batch.locationStarts, "prefetchLocIdxs");
  for (std::size_t i = 0; i < batch.count; ++i) {
    if (batch.address(i) == 0) throw ApiError(cudaErrorInvalidValue, "%s", "dptrs contains nullptr");
    if (batch.sizes[i] == 0) throw ApiError(cudaErrorInvalidValue, "%s", "sizes contains nullptr");
  }
  for (std::size_t j = 0; j < batch.locationCount; ++j)
    if (batch.location(j).type == cudaMemLocationTypeInvalid)
      throw ApiError(cudaErrorNotSupported, "%s", "prefetchLocs contains cudaMemLocationTypeInvalid");
  if (batch.locationStarts[0] != 0) throw ApiError(cudaErrorInvalidValue, "%s", "prefetchLocIdxs[0] != 0");
  // Equal starts are allowed and give a location with no ranges, which buildRecords skips: count 5
  // with starts {0, 2, 2} gives location 0 ranges 0 and 1, location 1 none, and location 2 ranges
  // 2 to 4.
  for (std::size_t j = 1; j < batch.locationCount; ++j) {
    if (batch.locationStarts[j] < batch.locationStarts[j - 1])
      throw ApiError(cudaErrorInvalidValue, "%s", "prefetchLocIdxs is not monotonically increasing");
    if (batch.locationStarts[j] >= batch.count)
      throw ApiError(cudaErrorInvalidValue, "%s", "prefetchLocIdxs contains a value >= count");
  }
}

/// Location j covers the ranges from its start up to the next location's.
std::vector<PrefetchRecord> buildRecords(const PrefetchBatch& batch, quorvane::LibraryContext& library) {
  std::vector<PrefetchRecord> records;
  records.reserve(batch.count);
  for (std::size_t j = 0; j < batch.locationCount; ++j) {
    const std::size_t begin = batch.locationStarts[j];
    const std::size_t end = j + 1 < batch.locationCount ? batch.locationStarts[j + 1] : batch.count;
    if (begin == end) continue;
    const PrefetchLocation location = batch.location(j);
    const quorvane::MemoryDevice* target = nullptr;
    // Only a device location names a memory device; every other location type leaves target null,
    // which the record treats as host memory.
    if (location.type == cudaMemLocationTypeDevice) target = quorvane::deviceAt(library, location.id).memory.get();
    for (std::size_t i = begin; i < end; ++i) records.push_back({batch.address(i), batch.sizes[i], target});
  }
  return records;
}

} // namespace

PrefetchLocation PrefetchBatch::location(std::size_t j) const {
  PrefetchLocation read;
  // Reads record j from the untyped array byte by byte, which works for either API's location type
  // because both are laid out as two 32-bit fields.
  std::memcpy(&read, static_cast<const char*>(locations) + j * sizeof read, sizeof read);
  return read;
}

void discardAndPrefetch(const PrefetchBatch& batch, unsigned long long flags, CUstream stream) {
  // The stream and the flags are checked before the xnack test, so they fail even where nothing
  // would be prefetched.
  checkStreamHandle(stream);
  if (flags != 0) throw ApiError(cudaErrorInvalidValue, "%s", "flags != 0");
  quorvane::LibraryContext& library = quorvane::initializedLibraryContext();
  // Without shared virtual memory every range is where it is used already.
  if (!library.xnack) return;
  checkBatch(batch);
  auto records = std::make_shared<std::vector<PrefetchRecord>>(buildRecords(batch, library));
  // The lambda shares ownership of the records, so they outlive this call and are read only when
  // the stream runs the function.
  resolveStream(stream).addHostFunction([records] {
    for (const PrefetchRecord& record : *records) quorvane::prefetchMemory(record.address, record.size, record.target);
  });
}

} // namespace veldo::cuda
