// A tiny writer of ELF64 relocatable objects for the reader's tests: just
// enough structure to build valid AMDGPU images and then break them one
// field at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quorvane::test {

using Bytes = std::vector<std::byte>;

namespace elf {
constexpr std::uint32_t sectionNull = 0, sectionProgBits = 1, sectionSymbolTable = 2, sectionStringTable = 3,
                        sectionRela = 4, sectionNote = 7, sectionNoBits = 8;
constexpr std::uint64_t flagWrite = 1, flagAlloc = 2, flagExec = 4;
constexpr std::uint8_t typeNone = 0, typeObject = 1, typeFunction = 2, typeSection = 3, typeFile = 4,
                       typeTls = 6;
constexpr std::uint8_t bindLocal = 0, bindGlobal = 1, bindWeak = 2;
constexpr std::uint16_t indexUndefined = 0, indexAbsolute = 0xFFF1, indexCommon = 0xFFF2;
constexpr std::uint32_t relocAbs32Lo = 1, relocAbs64 = 3, relocRel32 = 4, relocRel64 = 5, relocAbs32 = 6,
                        relocGotPcRel = 7, relocGotPcRel32Lo = 8, relocGotPcRel32Hi = 9, relocRel32Lo = 10,
                        relocRel32Hi = 11;
// Field offsets, for tests that break one.
constexpr std::size_t headerClass = 4, headerData = 5, headerType = 16, headerMachine = 18,
                      headerSectionOffset = 40, headerFlags = 48, headerSectionEntrySize = 58,
                      headerSectionCount = 60, headerNamesIndex = 62;
constexpr std::size_t sectionName = 0, sectionType = 4, sectionFlags = 8, sectionOffset = 24, sectionSize = 32,
                      sectionLink = 40, sectionInfo = 44, sectionEntrySize = 56;
constexpr std::size_t symbolName = 0, symbolInfo = 4, symbolSection = 6, symbolValue = 8, symbolSize = 16;
} // namespace elf

class ElfWriter {
public:
  /// Fixed sections of every image built.
  static constexpr std::uint32_t namesIndex = 1, stringsIndex = 2, symbolsIndex = 3;

  struct Symbol {
    std::string name;
    std::uint8_t type;
    std::uint8_t binding;
    std::uint16_t section;
    std::uint64_t value;
    std::uint64_t size;
  };
  struct Relocation {
    std::uint64_t offset;
    std::uint32_t symbol;
    std::uint32_t type;
    std::int64_t addend;
  };
  struct Section {
    std::string name;
    std::uint32_t type = 0;
    std::uint64_t flags = 0;
    Bytes data;
    /// Size of a NOBITS section.
    std::uint64_t noBitsSize = 0;
    std::uint32_t link = 0;
    std::uint32_t info = 0;
    std::uint64_t entrySize = 0;
    std::uint64_t alignment = 1;
    std::vector<Symbol> symbols;
    std::vector<Relocation> relocations;
  };

  /// Sections 0 (NULL), 1 ".shstrtab", 2 ".strtab" and 3 ".symtab".
  explicit ElfWriter(std::uint8_t machineId = 0x3f);

  std::uint32_t addSection(std::string name, std::uint32_t type, std::uint64_t flags, Bytes data,
                           std::uint64_t alignment = 1);
  std::uint32_t addNoBits(std::string name, std::uint64_t size, std::uint64_t flags = elf::flagAlloc | elf::flagWrite);
  /// A further symbol table that shares ".strtab".
  std::uint32_t addSymbolTable(std::string name);
  /// A RELA section that patches `target` through symbol table `symbols`.
  std::uint32_t addRelocationSection(std::uint32_t target, std::uint32_t symbols = symbolsIndex);

  /// Adds a symbol to table `table`; returns its index there (the null
  /// symbol is index 0).
  std::uint32_t addSymbol(Symbol symbol, std::uint32_t table = symbolsIndex);
  void addRelocation(std::uint32_t relocationSection, Relocation relocation);

  Section& section(std::uint32_t index) { return sections_[index]; }
  std::uint32_t sectionCount() const { return static_cast<std::uint32_t>(sections_.size()); }

  /// Header, section contents (8-aligned), then the section header table.
  Bytes build() const;

private:
  std::uint8_t machineId_;
  std::vector<Section> sections_;
};

Bytes bytesOf(const std::string& text);

template <typename T> void writeField(Bytes& image, std::size_t offset, T value) {
  std::memcpy(image.data() + offset, &value, sizeof value);
}
template <typename T> T readField(const Bytes& image, std::size_t offset) {
  T value;
  std::memcpy(&value, image.data() + offset, sizeof value);
  return value;
}

/// Offset of section header `index` in a built image.
std::size_t sectionHeaderAt(const Bytes& image, std::uint32_t index);
/// Offset of entry `index` of symbol table section `table` in a built image.
std::size_t symbolAt(const Bytes& image, std::uint32_t index, std::uint32_t table = ElfWriter::symbolsIndex);

} // namespace quorvane::test
