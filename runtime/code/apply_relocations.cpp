/*
 * Patches a host copy of a placed section with its relocations, given the final addresses of named
 * symbols and of sections. Each relocation's value is computed from the symbol, the addend, the
 * place and, for the GOT forms, an 8-byte slot. The slots are appended after the section's aligned
 * size. The result is written at the relocation's offset in 4 or 8 bytes. Consecutive relocations
 * at one offset chain: the later one takes the earlier result as its addend.
 */
#include <cstring>
#include <optional>

#include "code/placed_section.h"

namespace quorvane {

namespace {

// memcpy copies the value's host byte order; `offset + sizeof value` must lie inside the image,
// since nothing is checked here.
template <typename T> void writeLittleEndian(std::vector<std::byte>& image, std::uint64_t offset, T value) {
  std::memcpy(image.data() + offset, &value, sizeof value);
}

/// The value a relocation computes, before truncation to its field.
std::uint64_t relocationResult(RelocationKind kind, std::uint64_t symbol, std::uint64_t addend,
                               std::uint64_t place, std::uint64_t gotSlot) {
  switch (kind) {
  case RelocationKind::Abs32:
  case RelocationKind::Abs64:
    return symbol + addend;
  case RelocationKind::Rel32:
  case RelocationKind::Rel32Lo:
  case RelocationKind::Rel64:
    return symbol + addend - place;
  case RelocationKind::Rel32Hi:
    // The Hi forms keep the upper half of the same PC-relative value. For a difference of
    // 0x100000010, Hi yields 1, and the Lo form truncated to 32 bits yields 0x10.
    return (symbol + addend - place) >> 32;
  case RelocationKind::GotPcRel:
  case RelocationKind::GotPcRel32Lo:
    return gotSlot + addend - place;
  case RelocationKind::GotPcRel32Hi:
    return (gotSlot + addend - place) >> 32;
  }
  return 0;
}

} // namespace

void applyRelocations(std::vector<std::byte>& hostImage, std::uint64_t sectionAddress, std::uint64_t alignedSize,
                      const std::vector<ElfImage::Relocation>& relocations,
                      const std::map<std::string, std::uint64_t, std::less<>>& resolvedNames,
                      const std::map<const ElfImage::Section*, std::uint64_t>& sectionAddresses) {
  std::optional<std::uint64_t> previousOffset;
  std::uint64_t previousResult = 0;
  std::uint64_t gotSlot = 0;
  for (const ElfImage::Relocation& relocation : relocations) {
    // A nameless relocation is skipped and ends any chain, so the next relocation at the same
    // offset uses its own addend.
    if (!relocation.name) {
      previousOffset.reset();
      continue;
    }
    // Finalization runs only once every reference has its address.
    std::uint64_t symbol = relocation.section ? sectionAddresses.at(relocation.section)
                                              : resolvedNames.find(std::string_view(relocation.name))->second;
    // For example, with two relocations at offset 0x40, the first computes R and the second uses R
    // in place of its own addend.
    std::uint64_t addend =
        previousOffset == relocation.offset ? previousResult : static_cast<std::uint64_t>(relocation.addend);
    std::uint64_t place = sectionAddress + relocation.offset;
    std::uint64_t got = 0;
    if (usesGotSlot(relocation.kind)) {
      // The slots are numbered in the order of the GOT-using relocations. With alignedSize 0x200,
      // the third slot sits at 0x210, so the host image must extend past alignedSize for them.
      std::uint64_t slotOffset = alignedSize + 8 * gotSlot++;
      got = sectionAddress + slotOffset;
      // The slot holds the symbol itself; the addend belongs to the
      // instruction's displacement.
      writeLittleEndian<std::uint64_t>(hostImage, slotOffset, symbol);
    }
    std::uint64_t result = relocationResult(relocation.kind, symbol, addend, place, got);
    // For a 4-byte field, only the low 32 bits of the result are written.
    if (relocationWidth(relocation.kind) == 8)
      writeLittleEndian<std::uint64_t>(hostImage, relocation.offset, result);
    else
      writeLittleEndian<std::uint32_t>(hostImage, relocation.offset, static_cast<std::uint32_t>(result));
    previousResult = result;
    previousOffset = relocation.offset;
  }
}

} // namespace quorvane
