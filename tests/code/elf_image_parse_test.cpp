// What the reader makes of well-formed images: classified symbols, sections
// in the order they were first met, relocation lists with their separators,
// and the size computed from the headers.
#include <gtest/gtest.h>

#include "code/elf_image.h"
#include "elf_writer.h"
#include "expect_code_error.h"

namespace quorvane::test {
namespace {

// One symbol with ELF symbol type type and name symbol, which the parser must classify as kind.
struct ClassificationCase {
  const char* name;
  std::uint8_t type;
  const char* symbol;
  ElfSymbolKind kind;
};

// The kind depends on the type and on a name suffix. Only objects whose names end in .kd, .ki or
// .mi are special. A function ending in .kd stays a Function. "kd" without a dot and "table.kdx"
// are plain Variables. ".kd" alone counts as a descriptor.
const ClassificationCase classificationCases[] = {
    {"ObjectKd", elf::typeObject, "kernel.kd", ElfSymbolKind::KernelDescriptor},
    {"ObjectKi", elf::typeObject, "kernel.ki", ElfSymbolKind::KernelInformation},
    {"ObjectMi", elf::typeObject, "counter.mi", ElfSymbolKind::ManagedVariableInformation},
    {"FunctionKd", elf::typeFunction, "odd.kd", ElfSymbolKind::Function},
    {"FunctionPlain", elf::typeFunction, "kernel", ElfSymbolKind::Function},
    {"ObjectTwoCharacters", elf::typeObject, "kd", ElfSymbolKind::Variable},
    {"ObjectBareSuffix", elf::typeObject, ".kd", ElfSymbolKind::KernelDescriptor},
    {"ObjectSuffixNotLast", elf::typeObject, "table.kdx", ElfSymbolKind::Variable},
    {"ObjectPlain", elf::typeObject, "bias", ElfSymbolKind::Variable},
};

class ElfSymbolClassification : public testing::TestWithParam<ClassificationCase> {};

// The symbol is defined as 8 bytes at the start of a 16-byte .rodata, so only its type and name
// can change its kind.
TEST_P(ElfSymbolClassification, KindFollowsTypeAndSuffix) {
  const ClassificationCase& row = GetParam();
  ElfWriter writer;
  std::uint32_t data = writer.addSection(".rodata", elf::sectionProgBits, elf::flagAlloc, Bytes(16));
  // The writer's section index is narrowed to the 16-bit index field that a symbol entry stores.
  writer.addSymbol({row.symbol, row.type, elf::bindGlobal, static_cast<std::uint16_t>(data), 0, 8});
  Bytes bytes = writer.build();
  ElfImage image(bytes.data(), bytes.size(), 0);
  image.parse();
  ASSERT_EQ(image.symbols().size(), 1u);
  EXPECT_EQ(image.symbols().at(row.symbol).kind, row.kind);
}

INSTANTIATE_TEST_SUITE_P(Rows, ElfSymbolClassification, testing::ValuesIn(classificationCases),
                         [](const testing::TestParamInfo<ClassificationCase>& info) { return info.param.name; });

// Eight symbols are written, but only four are defined and of a kind the parser enters. The file
// symbol, the section symbol, the untyped label and the undefined function are left out.
TEST(ElfImageSymbols, EntersDefinedSymbolsOnlyInNameOrder) {
  ElfWriter writer;
  std::uint32_t text = writer.addSection(".text", elf::sectionProgBits, elf::flagAlloc | elf::flagExec, Bytes(32));
  std::uint32_t bss = writer.addNoBits(".bss", 8);
  auto section = [](std::uint32_t index) { return static_cast<std::uint16_t>(index); };
  writer.addSymbol({"zeta", elf::typeFunction, elf::bindLocal, section(text), 16, 16});
  writer.addSymbol({"file.cu", elf::typeFile, elf::bindLocal, elf::indexAbsolute, 0, 0});
  writer.addSymbol({"", elf::typeSection, elf::bindLocal, section(text), 0, 0});
  writer.addSymbol({"label", elf::typeNone, elf::bindLocal, section(text), 4, 0});
  writer.addSymbol({"external", elf::typeFunction, elf::bindGlobal, elf::indexUndefined, 0, 0});
  writer.addSymbol({"alpha", elf::typeObject, elf::bindWeak, section(bss), 0, 8});
  writer.addSymbol({"limit", elf::typeObject, elf::bindGlobal, elf::indexAbsolute, 0x1234, 0});
  writer.addSymbol({"alph", elf::typeObject, elf::bindGlobal, section(bss), 4, 4});
  Bytes bytes = writer.build();
  // Scope 5 is passed in here and must come back unchanged from scope().
  ElfImage image(bytes.data(), bytes.size(), 5);
  image.parse();

  // symbols() iterates in name order. "alph" sorts before "alpha" as its prefix, so the list is
  // alph, alpha, limit, zeta whatever order the symbols were written in.
  std::vector<std::string> names;
  for (const auto& [name, symbol] : image.symbols())
    names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"alph", "alpha", "limit", "zeta"}));

  const ElfImage::Symbol& zeta = image.symbols().at("zeta");
  ASSERT_NE(zeta.section, nullptr);
  EXPECT_STREQ(zeta.section->name, ".text");
  EXPECT_EQ(zeta.value, 16u);
  EXPECT_EQ(zeta.size, 16u);
  // binding keeps the raw ELF binding number: local is 0 and weak (alpha) is 2.
  EXPECT_EQ(zeta.binding, 0u);
  EXPECT_EQ(image.symbols().at("alpha").binding, 2u);
  // limit is absolute, so it has no section, and its value 0x1234 is kept as written.
  const ElfImage::Symbol& limit = image.symbols().at("limit");
  EXPECT_EQ(limit.section, nullptr);
  EXPECT_EQ(limit.value, 0x1234u);
  EXPECT_EQ(image.scope(), 5u);
}

// .bss, .text and .rodata appear in the order parsing first reaches them: symbols first, then
// relocations.
TEST(ElfImageSections, AreListedInTheOrderFirstMetWithTheirAttributes) {
  ElfWriter writer;
  std::uint32_t text = writer.addSection(".text", elf::sectionProgBits, elf::flagAlloc | elf::flagExec, Bytes(32), 256);
  std::uint32_t rodata = writer.addSection(".rodata", elf::sectionProgBits, elf::flagAlloc, Bytes(64), 64);
  std::uint32_t bss = writer.addNoBits(".bss", 24);
  // Neither symbols nor relocations ever refer to .comment, so it never becomes an image section.
  // That is why three sections are expected.
  writer.addSection(".comment", elf::sectionProgBits, 0, bytesOf("compiler"));
  // Symbols meet .bss first, then .text; .rodata only through a relocation.
  writer.addSymbol({"counter", elf::typeObject, elf::bindGlobal, static_cast<std::uint16_t>(bss), 0, 4});
  writer.addSymbol({"kernel", elf::typeFunction, elf::bindGlobal, static_cast<std::uint16_t>(text), 0, 32});
  // A section symbol for .rodata. It is not entered as a symbol, but the relocation below reaches
  // .rodata through it.
  std::uint32_t rodataSymbol =
      writer.addSymbol({"", elf::typeSection, elf::bindLocal, static_cast<std::uint16_t>(rodata), 0, 0});
  std::uint32_t rela = writer.addRelocationSection(text);
  writer.addRelocation(rela, {8, rodataSymbol, elf::relocRel32Lo, 20});
  Bytes bytes = writer.build();
  ElfImage image(bytes.data(), bytes.size(), 0);
  image.parse();

  const std::vector<ElfImage::Section>& sections = image.sections();
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_STREQ(sections[0].name, ".bss");
  // A NOBITS section has no bytes in the file: data is null while size still gives its 24 bytes.
  EXPECT_EQ(sections[0].data, nullptr);
  EXPECT_EQ(sections[0].size, 24u);
  EXPECT_TRUE(sections[0].alloc);
  EXPECT_FALSE(sections[0].exec);
  EXPECT_STREQ(sections[1].name, ".text");
  EXPECT_TRUE(sections[1].exec);
  EXPECT_EQ(sections[1].alignment, 256u);
  // data points into the caller's buffer at the offset in the section header, so the buffer must
  // outlive the image.
  EXPECT_EQ(sections[1].data, bytes.data() + readField<std::uint64_t>(bytes, sectionHeaderAt(bytes, text) + elf::sectionOffset));
  EXPECT_STREQ(sections[2].name, ".rodata");
  EXPECT_EQ(sections[2].alignment, 64u);
  // A symbol's section is a pointer into sections(), so that vector must not reallocate after
  // parsing.
  EXPECT_EQ(image.symbols().at("kernel").section, &sections[1]);

  // The section-relative relocation names .rodata and points to its entry.
  ASSERT_EQ(sections[1].relocations.size(), 2u);
  const ElfImage::Relocation& relocation = sections[1].relocations[1];
  // A relocation through a section symbol takes the target section's name, since the symbol itself
  // has an empty name.
  EXPECT_STREQ(relocation.name, ".rodata");
  EXPECT_EQ(relocation.section, &sections[2]);
  EXPECT_EQ(relocation.offset, 8u);
  EXPECT_EQ(relocation.addend, 20);
  EXPECT_EQ(relocation.kind, RelocationKind::Rel32Lo);
}

// Maps a raw ELF relocation type number to the RelocationKind the parser must report for it.
struct RelocationTypeCase {
  const char* name;
  std::uint32_t type;
  RelocationKind kind;
};

const RelocationTypeCase relocationTypeCases[] = {
    {"Abs64", elf::relocAbs64, RelocationKind::Abs64},
    {"Rel32", elf::relocRel32, RelocationKind::Rel32},
    {"Rel64", elf::relocRel64, RelocationKind::Rel64},
    {"Abs32", elf::relocAbs32, RelocationKind::Abs32},
    {"GotPcRel", elf::relocGotPcRel, RelocationKind::GotPcRel},
    {"GotPcRel32Lo", elf::relocGotPcRel32Lo, RelocationKind::GotPcRel32Lo},
    {"GotPcRel32Hi", elf::relocGotPcRel32Hi, RelocationKind::GotPcRel32Hi},
    {"Rel32Lo", elf::relocRel32Lo, RelocationKind::Rel32Lo},
    {"Rel32Hi", elf::relocRel32Hi, RelocationKind::Rel32Hi},
};

class ElfRelocationType : public testing::TestWithParam<RelocationTypeCase> {};

// Each relocation ends exactly at the end of the 32-byte .text. That checks that the bounds test
// accepts a patch touching the last byte.
TEST_P(ElfRelocationType, BecomesItsKindAtTheLastFittingOffset) {
  const RelocationTypeCase& row = GetParam();
  ElfWriter writer;
  std::uint32_t text = writer.addSection(".text", elf::sectionProgBits, elf::flagAlloc | elf::flagExec, Bytes(32));
  writer.addSymbol({"kernel", elf::typeFunction, elf::bindGlobal, static_cast<std::uint16_t>(text), 0, 32});
  std::uint32_t target = writer.addSymbol({"target", elf::typeNone, elf::bindGlobal, elf::indexUndefined, 0, 0});
  std::uint32_t rela = writer.addRelocationSection(text);
  // Only the 64-bit kinds patch 8 bytes; the rest patch 4. So the offset is 32 - 8 = 24 or 32 - 4
  // = 28.
  std::uint64_t width = row.kind == RelocationKind::Abs64 || row.kind == RelocationKind::Rel64 ? 8 : 4;
  writer.addRelocation(rela, {32 - width, target, row.type, -4});
  Bytes bytes = writer.build();
  ElfImage image(bytes.data(), bytes.size(), 0);
  image.parse();

  // .text is the only section, because kernel reaches it. Index 1 skips that RELA section's
  // leading separator.
  const ElfImage::Relocation& relocation = image.sections()[0].relocations.at(1);
  EXPECT_EQ(relocation.kind, row.kind);
  EXPECT_STREQ(relocation.name, "target");
  // The target is undefined, so the relocation carries its name but no section.
  EXPECT_EQ(relocation.section, nullptr);
  EXPECT_EQ(relocation.addend, -4);
  EXPECT_EQ(relocation.offset, 32 - width);
}

INSTANTIATE_TEST_SUITE_P(Rows, ElfRelocationType, testing::ValuesIn(relocationTypeCases),
                         [](const testing::TestParamInfo<RelocationTypeCase>& info) { return info.param.name; });

/// .text holds a kernel and is patched by two RELA sections; .data is
/// patched by a RELA section that comes before anything refers to .data.
class ElfImageRelocations : public testing::Test {
protected:
  // helper is undefined. dataSymbol is a section symbol for .data, which the tests use to make
  // .data an image section through a relocation.
  void SetUp() override {
    text = writer.addSection(".text", elf::sectionProgBits, elf::flagAlloc | elf::flagExec, Bytes(64));
    data = writer.addSection(".data", elf::sectionProgBits, elf::flagAlloc | elf::flagWrite, Bytes(16));
    writer.addSymbol({"kernel", elf::typeFunction, elf::bindGlobal, static_cast<std::uint16_t>(text), 0, 64});
    helper = writer.addSymbol({"helper", elf::typeFunction, elf::bindGlobal, elf::indexUndefined, 0, 0});
    dataSymbol = writer.addSymbol({"", elf::typeSection, elf::bindLocal, static_cast<std::uint16_t>(data), 0, 0});
  }

  // Looks a section up by name, because its position in sections() depends on the order in which
  // parsing reaches it. Returns null if the image has no such section.
  const ElfImage::Section* find(const ElfImage& image, const char* name) {
    for (const ElfImage::Section& section : image.sections())
      if (std::string(section.name) == name)
        return &section;
    return nullptr;
  }

  ElfWriter writer;
  // Symbol and section indices from SetUp, which the tests pass back to the writer.
  std::uint32_t text = 0, data = 0, helper = 0, dataSymbol = 0;
};

// Two RELA sections for .text give: separator, 2 entries, separator, 1 entry. That is 5 in all,
// with separators at 0 and 3.
TEST_F(ElfImageRelocations, EachRelocationSectionStartsWithASeparator) {
  std::uint32_t first = writer.addRelocationSection(text);
  std::uint32_t second = writer.addRelocationSection(text);
  writer.addRelocation(first, {0, helper, elf::relocRel32Lo, 4});
  writer.addRelocation(first, {4, helper, elf::relocRel32Hi, 12});
  writer.addRelocation(second, {4, helper, elf::relocAbs32, 0});
  Bytes bytes = writer.build();
  ElfImage image(bytes.data(), bytes.size(), 0);
  image.parse();

  const std::vector<ElfImage::Relocation>& list = find(image, ".text")->relocations;
  ASSERT_EQ(list.size(), 5u);
  for (std::size_t separator : {0u, 3u}) {
    // A separator names nothing and has every field zero, which as a kind reads as Abs64.
    EXPECT_EQ(list[separator].name, nullptr) << separator;
    EXPECT_EQ(list[separator].section, nullptr);
    EXPECT_EQ(list[separator].offset, 0u);
    EXPECT_EQ(list[separator].addend, 0);
    EXPECT_EQ(list[separator].kind, RelocationKind::Abs64);
  }
  EXPECT_EQ(list[1].kind, RelocationKind::Rel32Lo);
  EXPECT_EQ(list[2].kind, RelocationKind::Rel32Hi);
  EXPECT_EQ(list[4].kind, RelocationKind::Abs32);
}

TEST_F(ElfImageRelocations, SectionsWithoutEntryWhenTheirRelocationsComeAreSkipped) {
  // .rela.data comes first, when nothing has met .data yet: it is not read,
  // even though .text's relocation makes .data an image section later.
  std::uint32_t relaData = writer.addRelocationSection(data);
  std::uint32_t relaText = writer.addRelocationSection(text);
  writer.addRelocation(relaData, {0, helper, elf::relocAbs64, 0});
  // This relocation, through the .data section symbol, is what makes .data an image section.
  writer.addRelocation(relaText, {8, dataSymbol, elf::relocAbs64, 0});
  Bytes bytes = writer.build();
  ElfImage image(bytes.data(), bytes.size(), 0);
  image.parse();

  ASSERT_NE(find(image, ".data"), nullptr);
  EXPECT_TRUE(find(image, ".data")->relocations.empty());
  // 2 is the separator of .rela.text plus its one relocation.
  EXPECT_EQ(find(image, ".text")->relocations.size(), 2u);
}

// A RELA section with no entries adds no separator, so the list stays empty.
TEST_F(ElfImageRelocations, EmptyRelocationSectionAddsNoSeparator) {
  writer.addRelocationSection(text);
  Bytes bytes = writer.build();
  ElfImage image(bytes.data(), bytes.size(), 0);
  image.parse();
  EXPECT_TRUE(find(image, ".text")->relocations.empty());
}

// A second parse must neither rebuild the sections, which would move the pointers symbols hold,
// nor add entries twice.
TEST(ElfImageParse, SecondCallChangesNothing) {
  ElfWriter writer;
  std::uint32_t text = writer.addSection(".text", elf::sectionProgBits, elf::flagAlloc | elf::flagExec, Bytes(8));
  writer.addSymbol({"kernel", elf::typeFunction, elf::bindGlobal, static_cast<std::uint16_t>(text), 0, 8});
  Bytes bytes = writer.build();
  ElfImage image(bytes.data(), bytes.size(), 0);
  EXPECT_FALSE(image.isParsed());
  image.parse();
  const ElfImage::Section* section = &image.sections()[0];
  image.parse();
  EXPECT_EQ(image.sections().size(), 1u);
  // Same address: the first call's vector was not replaced or reallocated.
  EXPECT_EQ(&image.sections()[0], section);
  EXPECT_EQ(image.symbols().size(), 1u);
  EXPECT_EQ(image.machineId(), 0x3f);
}

// The image size is the furthest end of the section header table or of any section's file bytes.
TEST(ElfImageComputeSize, IsTheFurthestEndOfHeaderTableAndSectionBytes) {
  ElfWriter writer;
  writer.addSection(".text", elf::sectionProgBits, elf::flagAlloc | elf::flagExec, Bytes(40));
  std::uint32_t note = writer.addSection(".note", elf::sectionNote, elf::flagAlloc, Bytes(8));
  // NOBITS sizes are not file bytes: 1 MiB of .bss does not count.
  writer.addNoBits(".bss", 1 << 20);
  Bytes bytes = writer.build();
  // The writer's output ends with its header table, so with sections before it the size is the
  // whole buffer.
  EXPECT_EQ(ElfImage::computeSize(bytes.data()), bytes.size());

  // A section placed behind the header table decides.
  std::size_t headerTableEnd = bytes.size();
  bytes.resize(headerTableEnd + 100);
  writeField<std::uint64_t>(bytes, sectionHeaderAt(bytes, note) + elf::sectionOffset, headerTableEnd);
  writeField<std::uint64_t>(bytes, sectionHeaderAt(bytes, note) + elf::sectionSize, 100);
  EXPECT_EQ(ElfImage::computeSize(bytes.data()), headerTableEnd + 100);
}

// computeSize applies the same header checks as the constructor and refuses a wrong machine with
// the same message.
TEST(ElfImageComputeSize, AppliesTheHeaderChecks) {
  Bytes bytes = ElfWriter().build();
  writeField<std::uint16_t>(bytes, elf::headerMachine, 62);
  EXPECT_EQ(codeErrorOf([&] { ElfImage::computeSize(bytes.data()); }),
            (CodeError{200, "ELF image is not for AMDGPU"}));
}

} // namespace
} // namespace quorvane::test
