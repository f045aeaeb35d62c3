/*
 * Builds ELF64 relocatable images in memory so tests can write a valid object and then alter
 * single fields. ElfWriter keeps a list of Section records that starts with four fixed entries:
 * the null section, the section-name table, the symbol-name table and a symbol table. The add
 * methods append sections and return their indices, and addSymbol and addRelocation attach entries
 * to sections that already exist. build serialises a copy of the list in a set order: string
 * tables, then entries, then section contents after a 64-byte header, then the section header
 * table, and patches the header last. sectionHeaderAt and symbolAt read offsets back out of a
 * built image.
 */
#include "elf_writer.h"

namespace quorvane::test {

namespace {

// Byte sizes of the header, one section header, one symbol entry and one RELA entry. build's
// layout and the two offset helpers at the end rely on these values.
constexpr std::uint64_t headerSize = 64, sectionHeaderSize = 64, symbolSize = 24, relocationSize = 24;

ElfWriter::Section makeSection(std::string name, std::uint32_t type, std::uint64_t flags, Bytes data = {}) {
  ElfWriter::Section section;
  section.name = std::move(name);
  section.type = type;
  section.flags = flags;
  section.data = std::move(data);
  return section;
}

// Copies the value's in-memory bytes, so fields come out in host byte order.
template <typename T> void append(Bytes& out, T value) {
  std::size_t at = out.size();
  out.resize(at + sizeof value);
  std::memcpy(out.data() + at, &value, sizeof value);
}

void alignTo(Bytes& out, std::size_t alignment) {
  // Rounds the size up to a multiple of alignment, zero-filling the new bytes. For example, 70
  // bytes with alignment 8 becomes (70 + 7) / 8 * 8 = 72, and a size that is already aligned stays
  // the same.
  out.resize((out.size() + alignment - 1) / alignment * alignment);
}

/// A string table of the given names; offsets[i] is where names[i] starts.
Bytes stringTable(const std::vector<std::string>& names, std::vector<std::uint32_t>& offsets) {
  // The leading zero byte makes offset 0 the empty name, and each name follows with its own
  // terminator. For example, {"a", "bc"} gives offsets {1, 3} and a 6-byte table. offsets is
  // appended to and never cleared.
  Bytes table{std::byte{0}};
  for (const std::string& name : names) {
    offsets.push_back(static_cast<std::uint32_t>(table.size()));
    for (char c : name)
      table.push_back(static_cast<std::byte>(c));
    table.push_back(std::byte{0});
  }
  return table;
}

} // namespace

Bytes bytesOf(const std::string& text) {
  Bytes bytes;
  for (char c : text)
    bytes.push_back(static_cast<std::byte>(c));
  return bytes;
}

// The order of these pushes must match namesIndex, stringsIndex and symbolsIndex (1, 2, 3), which
// build and the tests use as fixed indices.
ElfWriter::ElfWriter(std::uint8_t machineId) : machineId_(machineId) {
  sections_.push_back(makeSection("", elf::sectionNull, 0));
  sections_.push_back(makeSection(".shstrtab", elf::sectionStringTable, 0));
  sections_.push_back(makeSection(".strtab", elf::sectionStringTable, 0));
  Section symbols = makeSection(".symtab", elf::sectionSymbolTable, 0);
  // Links the table to ".strtab", where build places every symbol name.
  symbols.link = stringsIndex;
  symbols.entrySize = symbolSize;
  symbols.alignment = 8;
  sections_.push_back(symbols);
}

std::uint32_t ElfWriter::addSection(std::string name, std::uint32_t type, std::uint64_t flags, Bytes data,
                                    std::uint64_t alignment) {
  Section section = makeSection(std::move(name), type, flags, std::move(data));
  section.alignment = alignment;
  sections_.push_back(std::move(section));
  return sectionCount() - 1;
}

std::uint32_t ElfWriter::addNoBits(std::string name, std::uint64_t size, std::uint64_t flags) {
  Section section = makeSection(std::move(name), elf::sectionNoBits, flags);
  // data stays empty, so the section takes no room in the image. build reports noBitsSize as its
  // size instead.
  section.noBitsSize = size;
  sections_.push_back(std::move(section));
  return sectionCount() - 1;
}

std::uint32_t ElfWriter::addSymbolTable(std::string name) {
  Section symbols = makeSection(std::move(name), elf::sectionSymbolTable, 0);
  symbols.link = stringsIndex;
  symbols.entrySize = symbolSize;
  symbols.alignment = 8;
  sections_.push_back(std::move(symbols));
  return sectionCount() - 1;
}

std::uint32_t ElfWriter::addRelocationSection(std::uint32_t target, std::uint32_t symbols) {
  // The name is built from the target's current name, so target must already be a valid index.
  Section rela = makeSection(".rela" + sections_[target].name, elf::sectionRela, 0);
  rela.link = symbols;
  // link names the symbol table the entries refer to, and info names the section they patch.
  rela.info = target;
  rela.entrySize = relocationSize;
  rela.alignment = 8;
  sections_.push_back(std::move(rela));
  return sectionCount() - 1;
}

std::uint32_t ElfWriter::addSymbol(Symbol symbol, std::uint32_t table) {
  sections_[table].symbols.push_back(std::move(symbol));
  // Returns the count after the push, which is the symbol's index once build puts the null entry
  // first. The first symbol added gets index 1.
  return static_cast<std::uint32_t>(sections_[table].symbols.size());
}

void ElfWriter::addRelocation(std::uint32_t relocationSection, Relocation relocation) {
  sections_[relocationSection].relocations.push_back(relocation);
}

Bytes ElfWriter::build() const {
  // Working on a copy leaves the writer unchanged, so build can be called again after further
  // additions.
  std::vector<Section> sections = sections_;

  std::vector<std::string> sectionNames;
  for (const Section& section : sections)
    sectionNames.push_back(section.name);
  std::vector<std::uint32_t> sectionNameOffsets;
  // Names are gathered in section order, including the empty null name, so sectionNameOffsets[i]
  // belongs to section i.
  sections[namesIndex].data = stringTable(sectionNames, sectionNameOffsets);

  std::vector<std::string> symbolNames;
  for (const Section& section : sections)
    for (const Symbol& symbol : section.symbols)
      symbolNames.push_back(symbol.name);
  std::vector<std::uint32_t> symbolNameOffsets;
  // Every symbol table shares this one string table. Names go in section order, then symbol order.
  sections[stringsIndex].data = stringTable(symbolNames, symbolNameOffsets);

  // Advances through symbolNameOffsets in the same order as the gathering loop above. The two
  // loops must visit sections and symbols identically, or names would be mismatched.
  std::size_t nameIndex = 0;
  for (Section& section : sections) {
    if (section.type == elf::sectionSymbolTable) {
      // Replaces any existing data with one zeroed entry, which serves as the null symbol at index
      // 0.
      section.data.assign(symbolSize, std::byte{0});
      for (const Symbol& symbol : section.symbols) {
        append<std::uint32_t>(section.data, symbolNameOffsets[nameIndex++]);
        // Binding goes in the high four bits and type in the low four. For example, bindGlobal
        // with typeFunction gives 1 << 4 | 2 = 0x12.
        append<std::uint8_t>(section.data, static_cast<std::uint8_t>(symbol.binding << 4 | symbol.type));
        append<std::uint8_t>(section.data, 0);
        append<std::uint16_t>(section.data, symbol.section);
        append<std::uint64_t>(section.data, symbol.value);
        append<std::uint64_t>(section.data, symbol.size);
      }
    }
    // Entries are appended after any data the section was given.
    if (section.type == elf::sectionRela) {
      for (const Relocation& relocation : section.relocations) {
        append<std::uint64_t>(section.data, relocation.offset);
        // Symbol index goes in the high 32 bits and type in the low 32. For example, symbol 2 with
        // type 3 gives 0x0000000200000003.
        append<std::uint64_t>(section.data, std::uint64_t(relocation.symbol) << 32 | relocation.type);
        append<std::int64_t>(section.data, relocation.addend);
      }
    }
  }

  // Zeroed header space is reserved here and filled in at the end, once headersOffset is known.
  Bytes image(headerSize);
  std::vector<std::uint64_t> offsets;
  for (const Section& section : sections) {
    alignTo(image, 8);
    // The null section records offset 0. A NOBITS section records where the next section's
    // contents start, since its own data is empty.
    offsets.push_back(section.type == elf::sectionNull ? 0 : image.size());
    image.insert(image.end(), section.data.begin(), section.data.end());
  }
  alignTo(image, 8);
  std::uint64_t headersOffset = image.size();
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const Section& section = sections[i];
    append<std::uint32_t>(image, sectionNameOffsets[i]);
    append<std::uint32_t>(image, section.type);
    append<std::uint64_t>(image, section.flags);
    append<std::uint64_t>(image, 0);
    append<std::uint64_t>(image, offsets[i]);
    // NOBITS sections report their declared size rather than the zero bytes they hold.
    append<std::uint64_t>(image, section.type == elf::sectionNoBits ? section.noBitsSize : section.data.size());
    append<std::uint32_t>(image, section.link);
    append<std::uint32_t>(image, section.info);
    append<std::uint64_t>(image, section.alignment);
    append<std::uint64_t>(image, section.entrySize);
  }

  // The bytes of ident not listed are zero.
  const unsigned char ident[16] = {0x7f, 'E', 'L', 'F', 2, 1, 1, 64, 4};
  std::memcpy(image.data(), ident, sizeof ident);
  writeField<std::uint16_t>(image, elf::headerType, 1);
  writeField<std::uint16_t>(image, elf::headerMachine, 224);
  writeField<std::uint32_t>(image, 20, 1);
  writeField<std::uint64_t>(image, elf::headerSectionOffset, headersOffset);
  // machineId_ is stored in the flags field, and the machine field holds a fixed value.
  writeField<std::uint32_t>(image, elf::headerFlags, machineId_);
  // Records the header size (64) in the field at offset 52.
  writeField<std::uint16_t>(image, 52, headerSize);
  writeField<std::uint16_t>(image, elf::headerSectionEntrySize, sectionHeaderSize);
  // The count is truncated to 16 bits.
  writeField<std::uint16_t>(image, elf::headerSectionCount, static_cast<std::uint16_t>(sections.size()));
  writeField<std::uint16_t>(image, elf::headerNamesIndex, namesIndex);
  return image;
}

std::size_t sectionHeaderAt(const Bytes& image, std::uint32_t index) {
  // Reads the table offset from the image itself, so a test that has already changed that field
  // gets headers at the changed place.
  return readField<std::uint64_t>(image, elf::headerSectionOffset) + std::size_t(index) * sectionHeaderSize;
}

std::size_t symbolAt(const Bytes& image, std::uint32_t index, std::uint32_t table) {
  // Adds index × 24 to the file offset recorded in the table's section header. The product is
  // 64-bit, because symbolSize is 64-bit.
  return readField<std::uint64_t>(image, sectionHeaderAt(image, table) + elf::sectionOffset) + index * symbolSize;
}

} // namespace quorvane::test
