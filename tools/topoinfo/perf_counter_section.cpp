// The Performance Counters section of a GPU node.
#include <cstddef>
#include <cstring>
#include <string>

#include "counter_groups.h"
#include "field_lines.h"
#include "hsakmt_status.h"
#include "name_tables.h"
#include "sections.h"
#include "text_formats.h"

namespace topoinfo {

// Splits the counters into groups of equal type, size, mask, flag bits 0-3 and block index, and
// collects each group's IDs in the order the counters arrive.
CounterGroups groupCounters(std::span<const HsaCounter> counters) {
  CounterGroups groups;
  for (const HsaCounter& counter : counters) {
    std::uint32_t flags = counter.Flags.Value;
    CounterKey key{counter.Type,      counter.CounterSizeInBits, counter.CounterMask,
                   bitOf(flags, 0),   bitOf(flags, 1),           bitOf(flags, 2),
                   bitOf(flags, 3),   counter.BlockIndex};
    // HSAKMT packs its records to 4 bytes: the 64-bit ID is read by value,
    // never bound to a reference.
    std::uint64_t id = counter.CounterId;
    groups[key].push_back(id);
  }
  return groups;
}

namespace {

// Prints one "Counter type" subsection per group; the IDs are folded into runs, so 0, 1, 2, 5
// prints "0 - 2, 5".
void printGroup(TopologyPrinter& printer, const CounterKey& key, const std::vector<std::uint64_t>& ids) {
  SectionScope scope(printer, "Counter type");
  printLine(printer, "IDs: ", formatIdRuns(ids));
  printLine(printer, "Type: ", lookupEnumName(static_cast<std::int32_t>(key.type), profileTypeNames));
  printLine(printer, "Size: ", key.sizeInBits, " bits");
  printHexLine(printer, "Mask: ", key.mask);
  printLine(printer, "Global: ", key.global);
  printLine(printer, "Resettable: ", key.resettable);
  printLine(printer, "Read only: ", key.readOnly);
  printLine(printer, "Stream: ", key.stream);
  printLine(printer, "Block index: ", key.blockIndex);
}

/// Prints the block that starts at `block`; returns where the next begins.
/// HSAKMT lays the blocks out back to back, each followed by its counters.
const std::byte* printBlock(TopologyPrinter& printer, std::uint32_t index, const std::byte* block) {
  // Only the header bytes in front of the Counters array are copied; memcpy moves them into an
  // aligned local instead of reading the packed record in place.
  constexpr std::size_t headerSize = offsetof(HsaCounterBlockProperties, Counters);
  HsaCounterBlockProperties header;
  std::memcpy(&header, block, headerSize);
  SectionScope scope(printer, "Block " + std::to_string(index));
  printLine(printer, "Block ID: ", lookupUuidName(header.BlockId));
  printLine(printer, "Counters: ", header.NumCounters);
  printLine(printer, "Concurrent counters: ", header.NumConcurrent);
  // The counters are copied out into an aligned vector before grouping, and a block with zero
  // counters skips the copy.
  std::vector<HsaCounter> counters(header.NumCounters);
  if (!counters.empty()) std::memcpy(counters.data(), block + headerSize, counters.size() * sizeof(HsaCounter));
  for (const auto& [key, ids] : groupCounters(counters)) printGroup(printer, key, ids);
  // The next block starts right after this block's counters: with 3 counters, that is headerSize +
  // 3 * sizeof(HsaCounter) bytes further on.
  return block + headerSize + counters.size() * sizeof(HsaCounter);
}

} // namespace

void dumpPerfCounters(TopologyPrinter& printer, std::uint32_t node) {
  printCaught(printer, [&] {
    HsaCounterProperties* description = nullptr;
    checkHsakmtStatus(hsaKmtPmcGetCounterProperties(node, &description),
                      "get node performance counter properties");
    // A null description means HSAKMT has none for this node, so no section is printed; the
    // description is not freed here.
    if (!description) return;
    SectionScope scope(printer, "Performance Counters");
    printLine(printer, "Blocks: ", description->NumBlocks);
    printLine(printer, "Concurrent blocks: ", description->NumConcurrent);
    // Blocks are walked by byte offset rather than by indexing Blocks, because each block's size
    // depends on its counter count.
    const std::byte* block = reinterpret_cast<const std::byte*>(description) + offsetof(HsaCounterProperties, Blocks);
    for (std::uint32_t i = 0; i < description->NumBlocks; ++i) block = printBlock(printer, i, block);
  });
}

} // namespace topoinfo
