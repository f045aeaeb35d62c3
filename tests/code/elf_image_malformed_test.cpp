// Every way the reader refuses an image: one row per message, each breaking
// one field of an otherwise valid object.
#include <functional>

#include <gtest/gtest.h>

#include "code/elf_image.h"
#include "elf_writer.h"
#include "expect_code_error.h"

namespace quorvane::test {
namespace {

// These must match the order in which sampleWriter adds its sections, because the patches address
// section headers by these numbers. .text is at 4, then .rodata, .bss and the two RELA sections.
// Adding a section earlier in sampleWriter would shift every row that uses them.
constexpr std::uint32_t textIndex = 4, rodataIndex = 5, bssIndex = 6, relaRodataIndex = 7, relaTextIndex = 8;
// The null symbol takes index 0, so kernel, the first symbol added, is 1. helper, the fourth, is
// 4. Relocations and symbol patches refer to them by these numbers.
constexpr std::uint32_t kernelSymbol = 1, helperSymbol = 4;

/// A small valid object: a kernel with its descriptor, a variable in .bss
/// and a call to an undefined helper.
ElfWriter sampleWriter() {
  // Every row starts from this same object, so a row's message can only come from the one field
  // that row breaks.
  ElfWriter writer;
  // 64 bytes of .text aligned to 256. The kernel takes the first 32 bytes, and the helper
  // relocation at offset 8 falls inside them.
  writer.addSection(".text", elf::sectionProgBits, elf::flagAlloc | elf::flagExec, Bytes(64), 256);
  writer.addSection(".rodata", elf::sectionProgBits, elf::flagAlloc, Bytes(64), 64);
  writer.addNoBits(".bss", 16);
  // .rodata's RELA section is added before .text's, which is why relaRodataIndex is 7 and
  // relaTextIndex is 8.
  writer.addRelocationSection(rodataIndex);
  writer.addRelocationSection(textIndex);
  writer.addSymbol({"kernel", elf::typeFunction, elf::bindGlobal, textIndex, 0, 32});
  writer.addSymbol({"kernel.kd", elf::typeObject, elf::bindGlobal, rodataIndex, 0, 64});
  writer.addSymbol({"counter", elf::typeObject, elf::bindGlobal, bssIndex, 0, 4});
  // helper has no section, so the parser must read its name through the undefined path. The sample
  // parse then enters only the other three symbols.
  writer.addSymbol({"helper", elf::typeNone, elf::bindGlobal, elf::indexUndefined, 0, 0});
  // The descriptor's field at offset 16 is patched with a 64-bit PC-relative reference to kernel
  // with addend 16.
  writer.addRelocation(relaRodataIndex, {16, kernelSymbol, elf::relocRel64, 16});
  writer.addRelocation(relaTextIndex, {8, helperSymbol, elf::relocRel32Lo, 4});
  return writer;
}

// Construct means the ElfImage constructor itself throws. Parse means construction succeeds and
// only parse() throws.
enum class Stage { Construct, Parse };

// One malformed image. edit changes the writer before it builds, and patch changes the built
// bytes. message is the exact text expected in the CodeError.
struct MalformedCase {
  const char* name;
  // Used for faults the writer can express, such as extra symbols, sections or relocations.
  std::function<void(ElfWriter&)> edit;
  // Used for faults the writer would not produce, written straight into the header fields of the
  // finished bytes.
  std::function<void(Bytes&)> patch;
  Stage stage;
  const char* message;
};

// Overwrites a 32-bit field, at byte offset field, inside the header of section index.
// setSectionField64 does the same for 64-bit fields such as offset and size.
void setSectionField32(Bytes& image, std::uint32_t index, std::size_t field, std::uint32_t value) {
  writeField<std::uint32_t>(image, sectionHeaderAt(image, index) + field, value);
}
void setSectionField64(Bytes& image, std::uint32_t index, std::size_t field, std::uint64_t value) {
  writeField<std::uint64_t>(image, sectionHeaderAt(image, index) + field, value);
}
/// Replaces the final NUL of a string table, so its last string runs off
/// the table's end.
void unterminateStringTable(Bytes& image, std::uint32_t index) {
  // The table's last byte lies at its file offset plus its size, minus one. For a valid table that
  // byte is the closing NUL.
  std::size_t header = sectionHeaderAt(image, index);
  std::uint64_t end = readField<std::uint64_t>(image, header + elf::sectionOffset) +
                      readField<std::uint64_t>(image, header + elf::sectionSize);
  // With that NUL replaced, the string that ends the table has no terminator inside the section,
  // so reading it must run past the end.
  image[end - 1] = std::byte{'x'};
}

// Rows that only patch bytes or only edit the writer use these do-nothing steps for the other
// half.
const auto noEdit = [](ElfWriter&) {};
const auto noPatch = [](Bytes&) {};

// Each row breaks one thing. Several rows share a message when the reader reaches the same check
// by different routes, for example an end past the image and an end that wraps around 64 bits.
const MalformedCase malformedCases[] = {
    // ELF header.
    {"TooSmall", noEdit, [](Bytes& b) { b.resize(63); }, Stage::Construct, "Too small for 64 bit ELF image"},
    {"NotElf", noEdit, [](Bytes& b) { b.assign(64, std::byte{0}); }, Stage::Construct, "Not an ELF image"},
    {"ThirtyTwoBit", noEdit, [](Bytes& b) { b[elf::headerClass] = std::byte{1}; }, Stage::Construct,
     "ELF image is not 64-bit"},
    {"BigEndian", noEdit, [](Bytes& b) { b[elf::headerData] = std::byte{2}; }, Stage::Construct,
     "ELF image is not little-endian"},
    {"Executable", noEdit, [](Bytes& b) { writeField<std::uint16_t>(b, elf::headerType, 2); }, Stage::Construct,
     "ELF image is not a relocatable object"},
    {"SharedObject", noEdit, [](Bytes& b) { writeField<std::uint16_t>(b, elf::headerType, 3); }, Stage::Construct,
     "ELF image is not a relocatable object"},
    {"X86Object", noEdit, [](Bytes& b) { writeField<std::uint16_t>(b, elf::headerMachine, 62); },
     Stage::Construct, "ELF image is not for AMDGPU"},

    // Section header table.
    {"HeaderTablePastEnd", noEdit,
     [](Bytes& b) { writeField<std::uint64_t>(b, elf::headerSectionOffset, b.size() - 100); }, Stage::Parse,
     "End of section header table lies outside ELF image"},
    {"HeaderTableEndWrapsAround", noEdit,
     [](Bytes& b) { writeField<std::uint64_t>(b, elf::headerSectionOffset, ~std::uint64_t(0) - 63); },
     Stage::Parse, "End of section header table lies outside ELF image"},
    {"HeaderStrideBelowHeaderSize", noEdit,
     [](Bytes& b) { writeField<std::uint16_t>(b, elf::headerSectionEntrySize, 32); }, Stage::Parse,
     "End of section header table lies outside ELF image"},
    {"NoSectionHeaders", noEdit, [](Bytes& b) { writeField<std::uint16_t>(b, elf::headerSectionCount, 0); },
     Stage::Parse, "ELF image section names string table index is for references non-existent section"},
    {"NamesIndexPastLastSection", noEdit, [](Bytes& b) { writeField<std::uint16_t>(b, elf::headerNamesIndex, 9); },
     Stage::Parse, "ELF image section names string table index is for references non-existent section"},
    {"NamesTableUnknownType", noEdit,
     [](Bytes& b) { setSectionField32(b, ElfWriter::namesIndex, elf::sectionType, 6); }, Stage::Parse,
     "ELF image contains section for section name string table with unknown type"},
    {"NamesTablePastEnd", noEdit,
     [](Bytes& b) { setSectionField64(b, ElfWriter::namesIndex, elf::sectionSize, b.size()); }, Stage::Parse,
     "End of section for section name string table lies outside ELF image"},
    {"NamesTableNotStrings", noEdit,
     [](Bytes& b) { setSectionField32(b, ElfWriter::namesIndex, elf::sectionType, elf::sectionProgBits); },
     Stage::Parse, "String table reference to section for section name string table which is not a string table"},
    {"NamesTableOwnNameOutOfRange", noEdit,
     [](Bytes& b) { setSectionField32(b, ElfWriter::namesIndex, elf::sectionName, 4096); }, Stage::Parse,
     "Reference to out of range string in string table section for section name string table"},
    {"SectionNameUnterminated", noEdit, [](Bytes& b) { unterminateStringTable(b, ElfWriter::namesIndex); },
     Stage::Parse, "Reference to string without null terminator in string table section .shstrtab"},
    {"UnreferencedDynamicSection",
     [](ElfWriter& w) { w.addSection(".dynamic", 6, elf::flagAlloc, Bytes(16)); }, noPatch, Stage::Parse,
     "ELF image contains section .dynamic with unknown type"},
    {"ComdatGroupSection", [](ElfWriter& w) { w.addSection(".group", 17, 0, Bytes(8)); }, noPatch, Stage::Parse,
     "ELF image contains section .group with unknown type"},
    {"SectionPastEnd", noEdit, [](Bytes& b) { setSectionField64(b, textIndex, elf::sectionSize, b.size()); },
     Stage::Parse, "End of section .text lies outside ELF image"},
    {"SectionEndWrapsAround", noEdit,
     [](Bytes& b) { setSectionField64(b, textIndex, elf::sectionOffset, ~std::uint64_t(0) - 15); }, Stage::Parse,
     "End of section .text lies outside ELF image"},

    // Symbols.
    {"SymbolEntriesTooSmall", noEdit,
     [](Bytes& b) { setSectionField64(b, ElfWriter::symbolsIndex, elf::sectionEntrySize, 16); }, Stage::Parse,
     "Fixed-size table section .symtab has entities that too small"},
    {"SymbolStringsMissing", noEdit,
     [](Bytes& b) { setSectionField32(b, ElfWriter::symbolsIndex, elf::sectionLink, 40); }, Stage::Parse,
     "ELF image contains reference to non-existent section"},
    {"SymbolStringsNotStrings", noEdit,
     [](Bytes& b) { setSectionField32(b, ElfWriter::symbolsIndex, elf::sectionLink, textIndex); }, Stage::Parse,
     "String table reference to section .text which is not a string table"},
    {"SymbolNameOutOfRange", noEdit,
     [](Bytes& b) { writeField<std::uint32_t>(b, symbolAt(b, kernelSymbol) + elf::symbolName, 4096); },
     Stage::Parse, "Reference to out of range string in string table section .strtab"},
    {"UndefinedSymbolNameOutOfRange", noEdit,
     [](Bytes& b) { writeField<std::uint32_t>(b, symbolAt(b, helperSymbol) + elf::symbolName, 4096); },
     Stage::Parse, "Reference to out of range string in string table section .strtab"},
    {"SymbolNameUnterminated", noEdit, [](Bytes& b) { unterminateStringTable(b, ElfWriter::stringsIndex); },
     Stage::Parse, "Reference to string without null terminator in string table section .strtab"},
    {"SymbolUniqueBinding",
     [](ElfWriter& w) { w.addSymbol({"unique", elf::typeObject, 10, rodataIndex, 0, 4}); }, noPatch, Stage::Parse,
     "Symbol \"unique\" has unknown binding"},
    {"SymbolThreadLocal", [](ElfWriter& w) { w.addSymbol({"tls", elf::typeTls, elf::bindGlobal, bssIndex, 0, 4}); },
     noPatch, Stage::Parse, "Symbol \"tls\" has unknown type"},
    {"SymbolSectionMissing",
     [](ElfWriter& w) { w.addSymbol({"lost", elf::typeObject, elf::bindGlobal, 40, 0, 4}); }, noPatch,
     Stage::Parse, "ELF image contains reference to non-existent section"},
    {"CommonSymbol",
     [](ElfWriter& w) { w.addSymbol({"common", elf::typeObject, elf::bindGlobal, elf::indexCommon, 8, 4}); },
     noPatch, Stage::Parse, "ELF image contains reference to non-existent section"},
    {"DuplicateAcrossSymbolTables",
     [](ElfWriter& w) {
       // The second symbol table defines kernel again, at a different place (offset 32, size 16).
       // The duplicate check is by name across all tables, not by position.
       std::uint32_t second = w.addSymbolTable(".symtab.extra");
       w.addSymbol({"kernel", elf::typeFunction, elf::bindGlobal, textIndex, 32, 16}, second);
     },
     noPatch, Stage::Parse, "Duplicate symbol name \"kernel\" in ELF image"},
    {"SymbolPastSectionEnd",
     [](ElfWriter& w) { w.addSymbol({"tail", elf::typeObject, elf::bindGlobal, rodataIndex, 60, 8}); }, noPatch,
     Stage::Parse, "Symbol \"tail\" lies outside its section"},
    {"SymbolEndWrapsAround",
     [](ElfWriter& w) { w.addSymbol({"huge", elf::typeObject, elf::bindGlobal, rodataIndex, 8, ~0ull - 4}); },
     noPatch, Stage::Parse, "Symbol \"huge\" lies outside its section"},
    {"NoBitsSymbolPastSectionEnd",
     [](ElfWriter& w) { w.addSymbol({"spill", elf::typeObject, elf::bindGlobal, bssIndex, 12, 8}); }, noPatch,
     Stage::Parse, "Symbol \"spill\" lies outside its section"},

    // Relocations.
    {"RelocationEntrySizeZero", noEdit,
     [](Bytes& b) { setSectionField64(b, relaRodataIndex, elf::sectionEntrySize, 0); }, Stage::Parse,
     "Fixed-size table section .rela.rodata has entities that too small"},
    {"RelocationSymbolsMissing", noEdit,
     [](Bytes& b) { setSectionField32(b, relaRodataIndex, elf::sectionLink, 40); }, Stage::Parse,
     "ELF image contains reference to non-existent section"},
    {"RelocationSymbolsNotSymbolTable",
     [](ElfWriter& w) {
       // 48 bytes are two 24-byte entries, so the fake section has a plausible entry size and
       // links to .strtab, as a symbol table would.
       std::uint32_t fake = w.addSection(".fake", elf::sectionProgBits, 0, Bytes(48));
       w.section(fake).entrySize = 24;
       w.section(fake).link = ElfWriter::stringsIndex;
       // Pointing .rela.rodata at the fake section leaves the section type as the only thing that
       // can reject it.
       w.section(relaRodataIndex).link = fake;
     },
     noPatch, Stage::Parse, "Symbol table reference to section \".fake\" which is not a symbol table"},
    {"RelocationTargetMissing", noEdit, [](Bytes& b) { setSectionField32(b, relaRodataIndex, elf::sectionInfo, 40); },
     Stage::Parse, "ELF image contains reference to non-existent section"},
    {"RelocationSymbolIndexOutOfRange",
     [](ElfWriter& w) { w.addRelocation(relaRodataIndex, {24, 9, elf::relocRel64, 0}); }, noPatch, Stage::Parse,
     "Reference to out-of-range index in fixed-size table section .symtab"},
    {"RelocationSymbolNameOutOfRange",
     // The symbol pass skips the null symbol; a relocation may still name it.
     [](ElfWriter& w) { w.addRelocation(relaTextIndex, {16, 0, elf::relocAbs64, 0}); },
     [](Bytes& b) { writeField<std::uint32_t>(b, symbolAt(b, 0) + elf::symbolName, 4096); }, Stage::Parse,
     "Reference to out of range string in string table section .strtab"},
    {"RelocationOfAbs32Lo",
     [](ElfWriter& w) { w.addRelocation(relaTextIndex, {16, helperSymbol, elf::relocAbs32Lo, 0}); }, noPatch,
     Stage::Parse, "ELF image has relocation with unknown type"},
    {"RelocationOfRelative64", [](ElfWriter& w) { w.addRelocation(relaTextIndex, {16, helperSymbol, 13, 0}); },
     noPatch, Stage::Parse, "ELF image has relocation with unknown type"},
    {"RelocationToThreadLocalSymbol",
     [](ElfWriter& w) {
       // An undefined thread-local symbol that only this relocation names. The expected message is
       // the same type error the defined TLS row gets.
       std::uint32_t tls = w.addSymbol({"tlsRef", elf::typeTls, elf::bindGlobal, elf::indexUndefined, 0, 0});
       w.addRelocation(relaTextIndex, {16, tls, elf::relocAbs64, 0});
     },
     noPatch, Stage::Parse, "Symbol \"tlsRef\" has unknown type"},
    {"RelocationToMissingSection",
     [](ElfWriter& w) {
       // A section symbol for section index 40, which does not exist. It is reached only through
       // the relocation below.
       std::uint32_t symbol = w.addSymbol({"", elf::typeSection, elf::bindLocal, 40, 0, 0});
       w.addRelocation(relaTextIndex, {16, symbol, elf::relocAbs64, 0});
     },
     noPatch, Stage::Parse, "ELF image contains reference to non-existent section"},
    {"RelocationPastSectionEnd",
     [](ElfWriter& w) { w.addRelocation(relaTextIndex, {62, helperSymbol, elf::relocAbs32, 0}); }, noPatch,
     Stage::Parse, "Relocation in section .text lies outside the section's contents"},
    {"RelocationOffsetWrapsAround",
     [](ElfWriter& w) { w.addRelocation(relaTextIndex, {~0ull - 1, helperSymbol, elf::relocAbs64, 0}); }, noPatch,
     Stage::Parse, "Relocation in section .text lies outside the section's contents"},
    {"RelocationIntoNoBits",
     [](ElfWriter& w) {
       // .bss is NOBITS and has no file bytes, so even a relocation at offset 0 lies outside its
       // contents.
       std::uint32_t rela = w.addRelocationSection(bssIndex);
       w.addRelocation(rela, {0, helperSymbol, elf::relocAbs64, 0});
     },
     noPatch, Stage::Parse, "Relocation in section .bss lies outside the section's contents"},
};

// Each parameter is one row of malformedCases.
class ElfImageMalformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(ElfImageMalformed, IsRefusedWithItsMessage) {
  const MalformedCase& row = GetParam();
  // edit must run before build and patch after it, because patch works on the bytes that build
  // produces.
  ElfWriter writer = sampleWriter();
  row.edit(writer);
  Bytes image = writer.build();
  row.patch(image);

  // An optional, so a constructor that throws leaves nothing to parse.
  std::optional<ElfImage> elf;
  // codeErrorOf gives the CodeError thrown inside the lambda, or nullopt if nothing was thrown.
  std::optional<CodeError> constructError =
      codeErrorOf([&] { elf.emplace(image.data(), image.size(), 0); });
  // Rows of the Construct stage stop here. Every row expects the same code, 200, with its own
  // message.
  if (row.stage == Stage::Construct) {
    EXPECT_EQ(constructError, (CodeError{200, row.message}));
    return;
  }
  // ASSERT rather than EXPECT, so that elf is never dereferenced when it is empty.
  ASSERT_EQ(constructError, std::nullopt);
  EXPECT_EQ(codeErrorOf([&] { elf->parse(); }), (CodeError{200, row.message}));
  // The failed parse counts as done: a second call neither throws nor reads.
  EXPECT_TRUE(elf->isParsed());
  EXPECT_EQ(codeErrorOf([&] { elf->parse(); }), std::nullopt);
}

// Each generated test is named after its row's name field.
INSTANTIATE_TEST_SUITE_P(Rows, ElfImageMalformed, testing::ValuesIn(malformedCases),
                         [](const testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

// Guards the table: if the unedited sample failed to parse, every Parse row would fail for the
// wrong reason.
TEST(ElfImageMalformedSample, SampleItselfParses) {
  Bytes image = sampleWriter().build();
  ElfImage elf(image.data(), image.size(), 0);
  elf.parse();
  // 3 symbols: kernel, kernel.kd and counter. The undefined helper is not entered.
  EXPECT_EQ(elf.symbols().size(), 3u);
}

} // namespace
} // namespace quorvane::test
