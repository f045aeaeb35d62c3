// One image section placed in device memory by a per-device linker, with
// the bookkeeping that decides when its bytes can be built and uploaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "code/code_device.h"
#include "code/elf_image.h"

namespace quorvane {

/// Owned by its linker's placed-sections map; its address never changes,
/// so symbols and other sections point to it.
struct PlacedSection {
  /// Device memory image: the section's bytes, zeros up to a multiple of
  /// 16, then one 8-byte GOT slot per GOT-relative relocation.
  static constexpr std::uint64_t gotAlignment = 16;

  PlacedSection(const ElfImage::Section& source, CodeDevice& device);
  PlacedSection(const PlacedSection&) = delete;
  PlacedSection& operator=(const PlacedSection&) = delete;

  std::uint64_t address() const { return memory.address; }
  /// Bytes of the device allocation (and of the host image).
  std::uint64_t totalSize() const { return alignedSize + gotSize; }

  /// Builds the host image (section bytes, zeros), applies the relocations
  /// against the recorded addresses and, for SHF_ALLOC sections, starts the
  /// upload. Only when every reference has an address; returns whether the
  /// section became ready.
  bool finalizeIfResolved();
  /// Section bytes go to the device as they are: no relocations.
  void completeUnrelocated();
  /// Waits for the pending upload, if any, and drops it. An upload that
  /// failed is started again (for the next wait) and its failure thrown:
  /// nothing may use bytes that were not written.
  void waitForUpload();
  /// Waits for the pending upload, if any, whatever became of it, and drops
  /// it: the host image may go afterwards.
  void waitForUploadQuietly() noexcept;

  const ElfImage::Section* source;
  CodeDevice* device;
  std::uint64_t alignedSize;
  std::uint64_t gotSize;
  ScopedCodeAllocation memory;
  /// Empty for NOBITS sections.
  std::vector<std::byte> hostImage;
  std::set<std::string, std::less<>> referencedNames;
  std::set<const ElfImage::Section*> referencedSections;
  std::map<std::string, std::uint64_t, std::less<>> resolvedNames;
  std::map<const ElfImage::Section*, std::uint64_t> sectionAddresses;
  /// Sections that define what this one references; cleared once the
  /// readiness walk has found them all ready.
  std::set<PlacedSection*> dependencies;
  bool ready = false;
  UploadEvent upload;

private:
  /// Starts the upload of the first `bytes` of the host image, or with 0 a
  /// zero fill of the section, and records it for a repeat.
  void startUpload(std::uint64_t bytes);

  std::uint64_t uploadBytes = 0;
  /// An upload failed and its repeat has not started yet.
  bool uploadOwed = false;
};

/// Patches `hostImage` (the section's bytes, GOT after `alignedSize`) for a
/// section placed at `sectionAddress`. Relocations at the same offset
/// compose: each takes its predecessor's full result as addend, up to the
/// next separator.
QUORVANE_EXPORT void applyRelocations(std::vector<std::byte>& hostImage, std::uint64_t sectionAddress,
                                      std::uint64_t alignedSize,
                                      const std::vector<ElfImage::Relocation>& relocations,
                                      const std::map<std::string, std::uint64_t, std::less<>>& resolvedNames,
                                      const std::map<const ElfImage::Section*, std::uint64_t>& sectionAddresses);

/// Whether a relocation of this kind takes a GOT slot.
inline bool usesGotSlot(RelocationKind kind) {
  return kind == RelocationKind::GotPcRel || kind == RelocationKind::GotPcRel32Lo ||
         kind == RelocationKind::GotPcRel32Hi;
}

} // namespace quorvane
