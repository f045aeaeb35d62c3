// The bytes a linked section holds on the device: every relocation kind, the
// GOT slots, same-offset chaining and its separators, and the kernel
// descriptors of compiled code objects pointing at their code.
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "../expect_code_error.h"
#include "code/device_linker.h"
#include "host_code_device.h"
#include "test_images.h"

namespace quorvane::test {
namespace {

// Which symbol a planned relocation names: `table`, `other`, or the section symbol of `.data`.
enum class Target { Table, Other, DataSection };

struct PlannedRelocation {
  std::uint64_t offset;
  Target target;
  std::uint32_t type;
  std::int64_t addend;
  /// Starts a new RELA section for the text (and so a separator).
  bool newRelocationSection = false;
};

/// Where things landed: text at p0 (64 bytes, GOT right after), "table" at
/// s1, "other" at s2, ".data" at d.
struct Addresses {
  std::uint64_t p0, s1, s2, d;
  // GOT slots follow the 64-byte text at 8 bytes each, so slot 1 is at p0 + 72.
  std::uint64_t got(unsigned slot) const { return p0 + CodeImage::textSize + 8 * slot; }
};

// One expected field: the first `width` bytes of `value` as the host stores it, placed at `offset`
// in the text.
struct Write {
  std::uint64_t offset;
  unsigned width;
  std::uint64_t value;
};

struct Expected {
  std::vector<Write> writes;
  std::vector<std::uint64_t> gotSlots;
};

struct RelocationCase {
  const char* name;
  std::vector<PlannedRelocation> relocations;
  std::function<Expected(const Addresses&)> expected;
};

std::uint64_t hi(std::uint64_t value) { return value >> 32; }

// Traces: Abs32 writes s1 + 5. Rel32 subtracts the place p0 + 4. A GOT pair takes two slots that
// both hold s1, one per relocation. At a shared offset, the second relocation's formula uses the
// first's result instead of its own addend 100, giving s2 + s1 + 3. After a separator, 100 counts
// again.
const RelocationCase relocationCases[] = {
    {"Abs32", {{0, Target::Table, elf::relocAbs32, 5}}, [](const Addresses& a) {
       return Expected{{{0, 4, a.s1 + 5}}, {}};
     }},
    {"Abs64", {{8, Target::Table, elf::relocAbs64, -4}}, [](const Addresses& a) {
       return Expected{{{8, 8, a.s1 - 4}}, {}};
     }},
    {"Rel32", {{4, Target::Table, elf::relocRel32, 4}}, [](const Addresses& a) {
       return Expected{{{4, 4, a.s1 + 4 - (a.p0 + 4)}}, {}};
     }},
    {"Rel32LoHiPair",
     {{8, Target::Table, elf::relocRel32Lo, 4}, {16, Target::Table, elf::relocRel32Hi, 12}},
     [](const Addresses& a) {
       return Expected{{{8, 4, a.s1 + 4 - (a.p0 + 8)}, {16, 4, hi(a.s1 + 12 - (a.p0 + 16))}}, {}};
     }},
    {"Rel64", {{24, Target::Table, elf::relocRel64, 16}}, [](const Addresses& a) {
       return Expected{{{24, 8, a.s1 + 16 - (a.p0 + 24)}}, {}};
     }},
    {"GotPcRel32PairTakesTwoSlots",
     {{8, Target::Table, elf::relocGotPcRel32Lo, 4}, {16, Target::Table, elf::relocGotPcRel32Hi, 12}},
     [](const Addresses& a) {
       return Expected{{{8, 4, a.got(0) + 4 - (a.p0 + 8)}, {16, 4, hi(a.got(1) + 12 - (a.p0 + 16))}},
                       {a.s1, a.s1}};
     }},
    {"GotPcRelOfSectionHoldsSectionAddress", {{0, Target::DataSection, elf::relocGotPcRel, -4}},
     [](const Addresses& a) {
       return Expected{{{0, 4, a.got(0) - 4 - a.p0}}, {a.d}};
     }},
    {"SameOffsetComposes",
     {{0, Target::Table, elf::relocAbs32, 3}, {0, Target::Other, elf::relocAbs32, 100}},
     [](const Addresses& a) {
       return Expected{{{0, 4, a.s2 + (a.s1 + 3)}}, {}};
     }},
    {"SameOffsetTakesShiftedHighHalf",
     {{0, Target::Table, elf::relocRel32Hi, 0}, {0, Target::Other, elf::relocAbs64, 100}},
     [](const Addresses& a) {
       // The Rel32Hi result enters the chained Abs64 as its high half moved down, hi(s1 - p0), not
       // as the full difference.
       return Expected{{{0, 8, a.s2 + hi(a.s1 - a.p0)}}, {}};
     }},
    {"SeparatorBreaksChain",
     {{0, Target::Table, elf::relocAbs32, 3}, {0, Target::Other, elf::relocAbs32, 100, true}},
     [](const Addresses& a) {
       return Expected{{{0, 4, a.s2 + 100}}, {}};
     }},
    {"SectionRelativeRel64", {{32, Target::DataSection, elf::relocRel64, 8}}, [](const Addresses& a) {
       return Expected{{{32, 8, a.d + 8 - (a.p0 + 32)}}, {}};
     }},
};

class Relocation : public testing::TestWithParam<RelocationCase> {};

TEST_P(Relocation, DeviceBytesHoldTheFormulaResults) {
  const RelocationCase& row = GetParam();
  CodeImage code;
  // The kernel spans the whole 64-byte text, so every planned offset lies inside its section.
  code.define("kernel", elf::bindGlobal, 0, CodeImage::textSize);
  ElfWriter& writer = code.writer;
  // The data section is 32 bytes of 0x5A. `table` sits at offset 8 and `other` at 16, both 8 bytes
  // long.
  std::uint32_t data = writer.addSection(".data", elf::sectionProgBits, elf::flagAlloc | elf::flagWrite,
                                         Bytes(32, std::byte{0x5A}), 8);
  std::uint32_t table =
      writer.addSymbol({"table", elf::typeObject, elf::bindGlobal, static_cast<std::uint16_t>(data), 8, 8});
  std::uint32_t other =
      writer.addSymbol({"other", elf::typeObject, elf::bindGlobal, static_cast<std::uint16_t>(data), 16, 8});
  std::uint32_t dataSection =
      writer.addSymbol({"", elf::typeSection, elf::bindLocal, static_cast<std::uint16_t>(data), 0, 0});
  std::uint32_t rela = 0;
  for (const PlannedRelocation& planned : row.relocations) {
    // `rela` of 0 means no RELA section yet. The first relocation, and any flagged one, opens a
    // new section for the text.
    if (!rela || planned.newRelocationSection)
      rela = writer.addRelocationSection(code.text);
    std::uint32_t symbol = planned.target == Target::Table ? table : planned.target == Target::Other ? other : dataSection;
    writer.addRelocation(rela, {planned.offset, symbol, planned.type, planned.addend});
  }
  auto owned = code.build();

  HostCodeDevice device(0, "gfx90a");
  DeviceLinker linker(device);
  linker.link(owned->image);
  const LinkedSymbol* kernel = linker.lookupSymbol("kernel", 0, false);
  ASSERT_NE(kernel, nullptr);
  Addresses addresses{kernel->section->address(), linker.lookupSymbol("table", 0, false)->address,
                      linker.lookupSymbol("other", 0, false)->address,
                      linker.lookupSymbol("table", 0, false)->section->address()};
  Expected expected = row.expected(addresses);

  // Expected device bytes: the text's 0xEE filler with the listed fields written over it, followed
  // by the GOT slots. Unwritten text bytes must keep the filler.
  std::vector<std::byte> bytes(CodeImage::textSize + 8 * expected.gotSlots.size(), std::byte{0});
  std::fill_n(bytes.begin(), CodeImage::textSize, std::byte{0xEE});
  for (const Write& write : expected.writes)
    std::memcpy(bytes.data() + write.offset, &write.value, write.width);
  for (std::size_t slot = 0; slot < expected.gotSlots.size(); ++slot)
    std::memcpy(bytes.data() + CodeImage::textSize + 8 * slot, &expected.gotSlots[slot], 8);
  // The linker's GOT must be exactly as large as the slots the case expects: 8 bytes per slot, and
  // none when no GOT relocation appears.
  EXPECT_EQ(kernel->section->gotSize, 8 * expected.gotSlots.size());
  EXPECT_EQ(device.read(addresses.p0, bytes.size()), bytes);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Relocation, testing::ValuesIn(relocationCases),
                         [](const auto& info) { return std::string(info.param.name); });

/// The compiled objects: every kernel descriptor's entry offset (REL64 at
/// byte 16) leads to its kernel's code, the rest of each descriptor is the
/// file's, and the code's PC-relative pairs reach their variables.
class CompiledObject : public testing::TestWithParam<const char*> {};

TEST_P(CompiledObject, DescriptorsAndCodeAreRelocatedExactly) {
  std::string arch = GetParam();
  auto owned = compiledImage("sample_kernels", arch);
  HostCodeDevice device(0, arch.c_str());
  DeviceLinker linker(device);
  linker.link(owned->image);
  // `classify` is supplied from outside at a fixed address after linking, and the text's
  // references to it are checked against that address below.
  LinkedSymbol classify{"classify", 0x7f0000001000, 64, false, nullptr};
  const LinkedSymbol* imports[] = {&classify};
  linker.importGlobalSymbols(imports, 1);

  for (const char* name : sampleKernelNames) {
    SCOPED_TRACE(name);
    const LinkedSymbol* code = linker.lookupSymbol(name, 0, false);
    const KernelDescriptorSymbol* descriptor = linker.lookupKernelDescriptor(std::string(name) + ".kd", 0);
    ASSERT_TRUE(code && descriptor);
    std::vector<std::byte> expected(64);
    const ElfImage::Symbol& fileSymbol = owned->image.symbols().find(std::string(name) + ".kd")->second;
    // Apart from bytes 16..23, each descriptor on the device must equal the file's 64 bytes.
    std::memcpy(expected.data(), fileSymbol.section->data + fileSymbol.value, 64);
    // The entry offset is signed: code 256 bytes after its descriptor gives 256, and code before
    // the descriptor gives a negative value.
    std::int64_t entryOffset = static_cast<std::int64_t>(code->address - descriptor->address);
    std::memcpy(expected.data() + 16, &entryOffset, 8);
    EXPECT_EQ(device.read(descriptor->address, 64), expected);
  }

  // The text's REL32 pairs: low half at the first offset, high half at the
  // second, of target + addend - place.
  const LinkedSymbol* vectorAdd = linker.lookupSymbol("vectorAdd", 0, false);
  std::uint64_t text = vectorAdd->section->address();
  const ElfImage::Section& textSection = *vectorAdd->section->source;
  unsigned checked = 0;
  for (const ElfImage::Relocation& relocation : textSection.relocations) {
    // Relocations without a symbol name are skipped; only named targets can be looked up here.
    if (!relocation.name)
      continue;
    std::uint64_t target = std::string(relocation.name) == "classify"
                               ? classify.address
                               : linker.lookupSymbol(relocation.name, 0, false)->address;
    std::uint64_t value = target + relocation.addend - (text + relocation.offset);
    // The field holds the low 32 bits of target + addend - place, or for Rel32Hi the high 32 bits.
    std::uint32_t field = relocation.kind == RelocationKind::Rel32Hi ? std::uint32_t(value >> 32) : std::uint32_t(value);
    ASSERT_TRUE(relocation.kind == RelocationKind::Rel32Lo || relocation.kind == RelocationKind::Rel32Hi);
    EXPECT_EQ(device.readValue<std::uint32_t>(text + relocation.offset), field) << relocation.name;
    ++checked;
  }
  // At least six named pairs must have been checked, so that a text without relocations cannot
  // pass.
  EXPECT_GE(checked, 6u);
}

// Each architecture needs its compiled object in the build tree; `compiledImage` throws when the
// file reads as empty.
INSTANTIATE_TEST_SUITE_P(Architectures, CompiledObject,
                         testing::Values("gfx906", "gfx90a", "gfx942", "gfx1030", "gfx1100", "gfx1200"));

} // namespace
} // namespace quorvane::test
