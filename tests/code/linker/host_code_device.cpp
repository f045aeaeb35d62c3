/*
 * Implements the test device on host memory. HostCodeAllocator hands out aligned heap blocks
 * pre-filled with 0xCD and tracks them by address. HostCodeDevice records each copy or zero
 * request as an Upload that runs at once, or only at its wait when uploads are deferred. An
 * event's token is the upload's one-based position, and waits and releases are counted for tests
 * to check. TestEnvironment gives each device its position as ordinal.
 */
#include "host_code_device.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace quorvane::test {

HostCodeAllocator::~HostCodeAllocator() {
  for (auto [address, size] : live)
    std::free(reinterpret_cast<void*>(address));
}

std::uint64_t HostCodeAllocator::allocate(std::uint64_t size, std::uint64_t alignment) {
  alignments.push_back(alignment);
  // aligned_alloc needs a size that is a multiple of the alignment. Size 20 at alignment 8 uses
  // unit 16 and gets 32 bytes; size 0 is treated as 1.
  std::uint64_t unit = std::max<std::uint64_t>(alignment, 16);
  std::uint64_t rounded = (std::max<std::uint64_t>(size, 1) + unit - 1) / unit * unit;
  void* memory = std::aligned_alloc(unit, rounded);
  if (!memory)
    throw std::bad_alloc();
  std::memset(memory, 0xCD, rounded);
  auto address = reinterpret_cast<std::uint64_t>(memory);
  // Stores the requested size, not the rounded one; free aborts unless given that same size.
  live.emplace(address, size);
  return address;
}

void HostCodeAllocator::free(std::uint64_t address, std::uint64_t size) noexcept {
  auto found = live.find(address);
  if (found == live.end() || found->second != size)
    std::abort();
  live.erase(found);
  std::free(reinterpret_cast<void*>(address));
}

HostCodeDevice::HostCodeDevice(int ordinal, const char* isaName, bool deferUploads)
    : CodeDevice(ordinal, getIsaByName(isaName)), deferUploads_(deferUploads) {}

HostCodeDevice::~HostCodeDevice() = default;

UploadEvent HostCodeDevice::start(Upload upload) {
  if (!deferUploads_)
    carryOut(upload);
  uploads_.push_back(upload);
  // Pushed first, so the first upload's token is 1; waitUpload subtracts 1 to index it.
  return UploadEvent(*this, uploads_.size());
}

void HostCodeDevice::carryOut(Upload& upload) {
  if (upload.done)
    return;
  void* destination = reinterpret_cast<void*>(upload.destination);
  if (upload.source)
    std::memcpy(destination, upload.source, upload.size);
  else
    std::memset(destination, 0, upload.size);
  upload.done = true;
}

UploadEvent HostCodeDevice::copyAsync(std::uint64_t destination, const void* source, std::uint64_t size) {
  return start({destination, source, size, false});
}

UploadEvent HostCodeDevice::zeroAsync(std::uint64_t destination, std::uint64_t size) {
  return start({destination, nullptr, size, false});
}

std::exception_ptr HostCodeDevice::waitUpload(std::uintptr_t token) noexcept {
  ++waits;
  Upload& upload = uploads_.at(token - 1);
  // Only an unfinished upload can fail, and each failure uses up one count; the upload stays
  // unfinished for a later wait.
  if (failingUploads != 0 && !upload.done) {
    --failingUploads;
    return std::make_exception_ptr(std::runtime_error("the upload failed"));
  }
  carryOut(upload);
  return nullptr;
}

void HostCodeDevice::releaseUpload(std::uintptr_t) noexcept { ++releases; }

std::size_t HostCodeDevice::uploadsInFlight() const {
  return std::count_if(uploads_.begin(), uploads_.end(), [](const Upload& upload) { return !upload.done; });
}

std::vector<std::byte> HostCodeDevice::read(std::uint64_t address, std::uint64_t size) const {
  const auto* bytes = reinterpret_cast<const std::byte*>(address);
  return {bytes, bytes + size};
}

HostCodeDevice& TestEnvironment::addDevice(const char* isaName, bool deferUploads) {
  owned.push_back(std::make_unique<HostCodeDevice>(static_cast<int>(owned.size()), isaName, deferUploads));
  devices_.push_back(owned.back().get());
  return *owned.back();
}

} // namespace quorvane::test
