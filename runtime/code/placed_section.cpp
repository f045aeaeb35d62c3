/*
 * Allocates a section's device memory and host image, builds the image once each referenced name
 * and section has an address, and starts its upload. startUpload records the byte count and a
 * pending flag, so waitForUpload can start a failed or unstarted upload again.
 */
#include "code/placed_section.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace quorvane {

namespace {

std::uint64_t countGotSlots(const ElfImage::Section& section) {
  return std::count_if(section.relocations.begin(), section.relocations.end(),
                       [](const ElfImage::Relocation& relocation) {
                         // Only named relocations of a GOT kind take a slot. For example, three
                         // such relocations make a 24-byte GOT after alignedSize.
                         return relocation.name && usesGotSlot(relocation.kind);
                       });
}

std::uint64_t roundUp(std::uint64_t value, std::uint64_t multiple) {
  // For example, 37 rounds up to 48 at the 16-byte GOT alignment.
  return (value + multiple - 1) / multiple * multiple;
}

} // namespace

PlacedSection::PlacedSection(const ElfImage::Section& source, CodeDevice& device)
    : source(&source), device(&device), alignedSize(roundUp(source.size, gotAlignment)),
      gotSize(8 * countGotSlots(source)) {
  // An empty section still gets an address of its own, so that no two
  // symbols share one.
  std::uint64_t allocationSize = std::max<std::uint64_t>(totalSize(), 1);
  memory = ScopedCodeAllocation(device.codeAllocator(source.exec), allocationSize,
                                std::max<std::uint64_t>(source.alignment, 1));
  if (source.data)
    hostImage.assign(totalSize(), std::byte{0});
}

void PlacedSection::startUpload(std::uint64_t bytes) {
  uploadBytes = bytes;
  // The flag is set before the call, so a throwing call leaves the upload owed to the next wait.
  uploadOwed = true;
  upload = bytes ? device->copyAsync(address(), hostImage.data(), bytes) : device->zeroAsync(address(), source->size);
  uploadOwed = false;
}

void PlacedSection::completeUnrelocated() {
  if (source->alloc) {
    if (source->data)
      std::memcpy(hostImage.data(), source->data, source->size);
    startUpload(source->data ? source->size : 0);
  }
  ready = true;
}

bool PlacedSection::finalizeIfResolved() {
  // Equal counts of resolved and referenced entries are taken to mean every reference has its
  // address.
  if (ready || resolvedNames.size() != referencedNames.size() ||
      sectionAddresses.size() != referencedSections.size())
    return false;
  // The image is zeroed first so padding and GOT slots keep nothing from earlier contents.
  std::fill(hostImage.begin(), hostImage.end(), std::byte{0});
  if (source->data)
    std::memcpy(hostImage.data(), source->data, source->size);
  applyRelocations(hostImage, address(), alignedSize, source->relocations, resolvedNames, sectionAddresses);
  // A NOBITS section has an empty image, so this becomes startUpload(0), a zero fill of its size.
  if (source->alloc)
    startUpload(hostImage.size());
  ready = true;
  // The bookkeeping is dropped once the section is ready, since later calls return at the ready
  // test.
  referencedNames.clear();
  referencedSections.clear();
  resolvedNames.clear();
  sectionAddresses.clear();
  return true;
}

void PlacedSection::waitForUpload() {
  if (uploadOwed)
    startUpload(uploadBytes);
  if (!upload)
    return;
  std::exception_ptr failure;
  try {
    upload.wait();
  } catch (...) {
    failure = std::current_exception();
  }
  upload.reset();
  if (!failure)
    return;
  // Started now, it runs while the caller handles the failure; should it
  // not start, the next wait starts it.
  try {
    startUpload(uploadBytes);
  } catch (...) {
  }
  std::rethrow_exception(failure);
}

void PlacedSection::waitForUploadQuietly() noexcept {
  // Unlike waitForUpload, this starts no repeat, even after a failure.
  upload.waitQuietly();
  upload.reset();
}

} // namespace quorvane
