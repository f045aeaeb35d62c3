// What the address map says about one address.
//
// Runs on every pointer query, copy set-up and registry insertion, and inside
// the interposed HSAKMT pointer query, sometimes under the registry's spin
// lock. So it is a pure function of the address bits: no lock, no memory but
// constants, constant time and no branch per region.
//
// Testing the twenty regions one by one costs too much for that path, so the
// map is folded at compile time into two small slot tables: one over the low
// 128 TiB in 64 GiB granules (each device window is one granule, flagged as
// such) and one over a window in 1 GiB slots. A slot is owned whole by one
// kind, or only its first 2^n bytes (the 1 GiB host and managed regions, the
// trap area), which one comparison settles. So a classification is three
// loads from constant tables (8 KiB, 256 bytes and 20 bytes), a select and a
// few comparisons, whatever the address.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "memory/address_map.h"

namespace quorvane {

struct AddressClass {
  AddressKind kind;
  /// Device ordinal, -1 outside every device's window and large-memory region.
  std::int32_t device;
  /// 1 inside [mappedRangeBase, mappedRangeEnd).
  std::uint8_t inMappedRange;
  std::uint8_t deviceLocal;
  /// Block log2 of the region's allocator; 0 for kinds 0, 1, 2 and 13.
  std::uint32_t blockLog2;

  friend constexpr bool operator==(const AddressClass&, const AddressClass&) = default;
};

namespace classifier_detail {

inline constexpr std::uint32_t granuleLog2 = deviceWindowSizeLog2;
inline constexpr std::uint32_t granuleCount = 2048;
inline constexpr std::uint32_t tableSpanLog2 = 47;
inline constexpr std::uint32_t windowSlotLog2 = 30;
inline constexpr std::uint32_t windowSlotCount = 64;
static_assert((std::uint64_t{granuleCount} << granuleLog2) == std::uint64_t{1} << tableSpanLog2);
static_assert((std::uint64_t{windowSlotCount} << windowSlotLog2) == deviceWindowSize);

/// A slot: bits 0-4 the kind, bits 5-10 n when the kind owns only the first
/// 2^n bytes (0: the whole slot). Granules add bit 11 "a device window",
/// bits 12-17 the owning device plus one (0: none) and bit 18 "inside the
/// mapped range", so the device and that flag cost no arithmetic either.
using Slot = std::uint32_t;
inline constexpr Slot windowFlag = 1u << 11;
inline constexpr std::uint32_t deviceShift = 12;
inline constexpr std::uint32_t mappedShift = 18;
static_assert(maxDeviceCount < 63 && addressKindCount <= 32);

constexpr Slot slotOf(AddressKind kind, std::uint32_t ownedLog2) {
  return static_cast<std::uint32_t>(kind) | ownedLog2 << 5;
}

struct SlotTables {
  std::array<Slot, granuleCount> granules{};
  std::array<Slot, windowSlotCount> windowSlots{};
  /// False when a region fits neither form: the tables would misclassify.
  bool valid = true;
};

/// Enters [base, base + size) of `kind`: whole slots, or the head of one.
template <std::size_t Count>
constexpr bool enter(std::array<Slot, Count>& table, std::uint32_t slotLog2, std::uint64_t base, std::uint64_t size,
                     AddressKind kind) {
  const std::uint64_t slotSize = std::uint64_t{1} << slotLog2;
  if (size == 0 || base % slotSize != 0) return false;
  const std::uint64_t first = base >> slotLog2;
  const std::uint64_t last = size < slotSize ? first : (base + size - 1) >> slotLog2;
  if (size > slotSize && size % slotSize != 0) return false;
  // A head of 2^0 bytes would read as "the whole slot".
  if (size < slotSize && (size < 2 || (size & (size - 1)) != 0)) return false;
  const std::uint32_t ownedLog2 = size < slotSize ? static_cast<std::uint32_t>(std::countr_zero(size)) : 0;
  for (std::uint64_t slot = first; slot <= last; ++slot) {
    if (slot >= Count || table[slot] != 0) return false;
    table[slot] = slotOf(kind, ownedLog2);
  }
  return true;
}

constexpr SlotTables buildSlotTables() {
  SlotTables tables;
  for (const AddressKindInfo& row : addressMap) {
    switch (row.area) {
    case AddressArea::Unmapped: break;
    case AddressArea::Process:
      tables.valid &= enter(tables.granules, granuleLog2, row.start, row.size, row.kind);
      break;
    case AddressArea::LargeMemory:
      for (std::uint64_t device = 0; device < maxDeviceCount; ++device) {
        tables.valid &= enter(tables.granules, granuleLog2, deviceLargeBase + device * deviceLargeSize + row.start,
                              row.size, row.kind);
      }
      break;
    case AddressArea::Window:
      tables.valid &= enter(tables.windowSlots, windowSlotLog2, row.start, row.size, row.kind);
      break;
    }
  }
  for (std::uint64_t device = 0; device < maxDeviceCount; ++device) {
    Slot& granule = tables.granules[(deviceWindowBase + device * deviceWindowSize) >> granuleLog2];
    tables.valid &= granule == 0;
    granule = windowFlag | static_cast<Slot>(device + 1) << deviceShift;
    const std::uint64_t first = (deviceLargeBase + device * deviceLargeSize) >> granuleLog2;
    for (std::uint64_t index = first; index < first + (deviceLargeSize >> granuleLog2); ++index) {
      tables.granules[index] |= static_cast<Slot>(device + 1) << deviceShift;
    }
  }
  static_assert(mappedRangeBase % (std::uint64_t{1} << granuleLog2) == 0 &&
                mappedRangeEnd % (std::uint64_t{1} << granuleLog2) == 0);
  for (std::uint64_t index = mappedRangeBase >> granuleLog2; index < mappedRangeEnd >> granuleLog2; ++index) {
    tables.granules[index] |= Slot{1} << mappedShift;
  }
  return tables;
}

inline constexpr SlotTables slotTables = buildSlotTables();
static_assert(slotTables.valid, "every region must fill whole slots or the head of one");

inline constexpr std::array<std::uint8_t, addressKindCount> blockLog2OfKind = [] {
  std::array<std::uint8_t, addressKindCount> table{};
  for (const AddressKindInfo& row : addressMap) table[static_cast<std::uint32_t>(row.kind)] = row.blockLog2;
  return table;
}();

inline constexpr std::uint32_t deviceLocalKinds = [] {
  std::uint32_t mask = 0;
  for (const AddressKindInfo& row : addressMap) mask |= std::uint32_t{row.deviceLocal} << static_cast<std::uint32_t>(row.kind);
  return mask;
}();

} // namespace classifier_detail

/// Takes any 64-bit value, null and never-mapped addresses included.
constexpr AddressClass classifyAddress(std::uint64_t address) noexcept {
  using namespace classifier_detail;
  // Indices are masked so the loads stay inside the tables whatever the
  // address; masking with the in-range flag discards what does not apply.
  const std::uint32_t inTable = address >> tableSpanLog2 == 0;
  const Slot granule = slotTables.granules[(address >> granuleLog2) % granuleCount] & (0u - inTable);
  const Slot windowSlot = slotTables.windowSlots[(address >> windowSlotLog2) % windowSlotCount];
  const std::uint32_t inWindow = (granule & windowFlag) != 0;
  // Selected by masks, not by a conditional the compiler may turn into a branch.
  const Slot slot = granule ^ ((granule ^ windowSlot) & (0u - inWindow));
  const std::uint32_t slotLog2 = granuleLog2 - inWindow * (granuleLog2 - windowSlotLog2);
  const std::uint64_t offsetInSlot = address & ((std::uint64_t{1} << slotLog2) - 1);
  const std::uint32_t ownedLog2 = (slot >> 5) & 63;
  const std::uint32_t owned = (ownedLog2 == 0) | (offsetInSlot >> ownedLog2 == 0);
  const std::uint32_t kind = (slot & 31) * owned;
  return AddressClass{
      .kind = static_cast<AddressKind>(kind),
      .device = static_cast<std::int32_t>((granule >> deviceShift) & 63) - 1,
      .inMappedRange = static_cast<std::uint8_t>((granule >> mappedShift) & 1),
      .deviceLocal = static_cast<std::uint8_t>((deviceLocalKinds >> kind) & 1),
      .blockLog2 = blockLog2OfKind[kind],
  };
}

} // namespace quorvane
