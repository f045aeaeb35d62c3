/*
 * Reads a relocatable 64-bit little-endian AMDGPU ELF image in place. The constructor checks only
 * the ELF header. parse builds a SectionHeaderTable, which validates every section header and
 * resolves its name. A Parser then reads every symbol table before any relocation table, creating
 * an ElfImage section for a header only when a symbol or relocation first refers to it. Symbols go
 * into one name-keyed map shared by all symbol tables, and each relocation section appends its
 * entries, after a separator, to the section it patches; computeSize reuses the same header checks
 * to find the image's extent.
 */
#include "code/elf_image.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <veldo/exception.h>

#include "code/little_endian.h"

namespace quorvane {

namespace {

using CodeObjectError = veldo::ErrorCodeException<cudaError>;
constexpr cudaError invalidImage = cudaErrorInvalidKernelImage;

// Sizes of the 64-bit ELF file header and of one section header; 24 bytes is the layout of both a
// symbol entry and a RELA entry, the most either reader reads from one entry.
constexpr std::uint64_t elfHeaderSize = 64;
constexpr std::uint64_t sectionHeaderSize = 64;
constexpr std::uint32_t minimumTableEntrySize = 24;

constexpr std::uint32_t sectionTypeSymbolTable = 2;
constexpr std::uint32_t sectionTypeStringTable = 3;
constexpr std::uint32_t sectionTypeRela = 4;
constexpr std::uint32_t sectionTypeNote = 7;
constexpr std::uint32_t sectionTypeNoBits = 8;

constexpr std::uint64_t sectionFlagAlloc = 0x2;
constexpr std::uint64_t sectionFlagExecInstr = 0x4;

constexpr std::uint16_t sectionIndexUndefined = 0;
constexpr std::uint16_t sectionIndexAbsolute = 0xFFF1;

constexpr std::uint8_t symbolTypeNone = 0;
constexpr std::uint8_t symbolTypeSection = 3;
constexpr std::uint8_t symbolTypeFile = 4;
constexpr std::uint8_t highestSymbolBinding = 2;

/// computeSize is told no size: its bounds checks run against 1 TiB, which
/// no real image comes near.
constexpr std::uint64_t unboundedImageSize = std::uint64_t(1) << 40;

/// offset + length <= limit, computed without wrapping around.
bool endsWithin(std::uint64_t offset, std::uint64_t length, std::uint64_t limit) {
  // Comparing length against limit - offset only after checking offset <= limit keeps the sum from
  // overflowing: offset 2^64-8 with length 16 would wrap to 8 and pass a naive offset + length
  // check.
  return offset <= limit && length <= limit - offset;
}

bool isAcceptedSectionType(std::uint32_t type) {
  // NULL, PROGBITS, SYMTAB, STRTAB and RELA are 0 to 4.
  return type <= sectionTypeRela || type == sectionTypeNote || type == sectionTypeNoBits;
}

[[noreturn]] void throwNonExistentSection() {
  throw CodeObjectError(invalidImage, "ELF image contains reference to non-existent section");
}

/// One section header as the header-table reader saw it.
struct SectionHeaderRecord {
  // Points at the raw 64-byte section header; the accessors below read its fields at their ELF64
  // offsets.
  const std::byte* header;
  /// Null for NOBITS.
  const std::byte* data;
  // sh_size as read, also for NOBITS, where no file bytes back it.
  std::uint64_t size;
  const char* name;
  bool alloc;
  bool exec;

  std::uint32_t type() const { return readU32(header + 4); }
  std::uint32_t link() const { return readU32(header + 40); }
  std::uint32_t info() const { return readU32(header + 44); }
  std::uint64_t alignment() const { return readU64(header + 48); }
  std::uint32_t entrySize() const { return static_cast<std::uint32_t>(readU64(header + 56)); }
};

/// The string at `offset` of string table `table`, verified to end inside it.
const char* lookupString(const SectionHeaderRecord& table, std::uint64_t offset) {
  // A NOBITS string table has no data, so it counts as empty and every offset into it throws.
  std::uint64_t size = table.data ? table.size : 0;
  if (offset >= size)
    throw CodeObjectError(invalidImage, "Reference to out of range string in string table section %s",
                          table.name);
  const std::byte* start = table.data + offset;
  // The scan stops at the table's end, so a string is accepted only if its terminator lies inside
  // the section.
  if (!std::memchr(start, 0, size - offset))
    throw CodeObjectError(invalidImage,
                          "Reference to string without null terminator in string table section %s",
                          table.name);
  return reinterpret_cast<const char*>(start);
}

/// Every section header, checked, with its name resolved.
class SectionHeaderTable {
public:
  // Reads e_shoff, e_shentsize and e_shnum from the ELF header, which checkElfHeader must already
  // have found to be at least 64 bytes.
  SectionHeaderTable(const std::byte* image, std::uint64_t imageSize)
      : image_(image), imageSize_(imageSize), tableOffset_(readU64(image + 40)),
        stride_(readU16(image + 58)), count_(readU16(image + 60)) {
    std::uint64_t tableSize = std::uint64_t(count_) * stride_;
    // Headers are read 64 bytes at a time, so a shorter stride would let the
    // last one reach past the checked extent.
    if (!endsWithin(tableOffset_, tableSize, imageSize_) || (count_ != 0 && stride_ < sectionHeaderSize))
      throw CodeObjectError(invalidImage, "End of section header table lies outside ELF image");
    std::uint16_t namesIndex = readU16(image + 62);
    // namesIndex is unsigned, so with zero headers this always throws: every accepted image has at
    // least one section.
    if (namesIndex >= count_)
      throw CodeObjectError(invalidImage,
                            "ELF image section names string table index is for references non-existent section");

    records_.reserve(count_);
    // The name string table is built first because every header's name, its own included, is
    // looked up in it; its own name is filled in only after its type is confirmed.
    SectionHeaderRecord names = makeRecord(namesIndex, "for section name string table");
    if (names.type() != sectionTypeStringTable)
      throw CodeObjectError(invalidImage, "String table reference to section %s which is not a string table",
                            names.name);
    names.name = lookupString(names, readU32(names.header));

    for (std::uint32_t index = 0; index < count_; ++index) {
      // Reuses the record already built, so the names table is not checked a second time.
      if (index == namesIndex) {
        records_.push_back(names);
        continue;
      }
      const char* name = lookupString(names, readU32(headerAt(index)));
      records_.push_back(makeRecord(index, name));
    }
  }

  std::uint32_t count() const { return count_; }
  const SectionHeaderRecord& operator[](std::uint32_t index) const { return records_[index]; }
  /// One past the last byte of the header table.
  std::uint64_t end() const { return tableOffset_ + std::uint64_t(count_) * stride_; }

private:
  // The stride is e_shentsize, which may exceed 64; any extra bytes per header are skipped.
  const std::byte* headerAt(std::uint32_t index) const { return image_ + tableOffset_ + std::uint64_t(index) * stride_; }

  SectionHeaderRecord makeRecord(std::uint32_t index, const char* name) const {
    SectionHeaderRecord record{};
    record.header = headerAt(index);
    record.name = name;
    std::uint32_t type = record.type();
    if (!isAcceptedSectionType(type))
      throw CodeObjectError(invalidImage, "ELF image contains section %s with unknown type", name);
    // sh_offset and sh_size; a NOBITS section keeps the null data of the value-initialised record
    // and its size is not bounds-checked.
    std::uint64_t offset = readU64(record.header + 24);
    record.size = readU64(record.header + 32);
    if (type != sectionTypeNoBits) {
      if (!endsWithin(offset, record.size, imageSize_))
        throw CodeObjectError(invalidImage, "End of section %s lies outside ELF image", name);
      record.data = image_ + offset;
    }
    // sh_flags: only SHF_ALLOC and SHF_EXECINSTR are kept.
    std::uint64_t flags = readU64(record.header + 8);
    record.alloc = flags & sectionFlagAlloc;
    record.exec = flags & sectionFlagExecInstr;
    return record;
  }

  const std::byte* image_;
  std::uint64_t imageSize_;
  std::uint64_t tableOffset_;
  std::uint64_t stride_;
  std::uint32_t count_;
  std::vector<SectionHeaderRecord> records_;
};

/// A section of equally sized entries: symbols or relocations.
class FixedSizeTable {
public:
  explicit FixedSizeTable(const SectionHeaderRecord& record)
      : record_(record), entrySize_(record.entrySize()) {
    // Entries are counted by whole entry: a 100-byte section with 24-byte entries yields 4 entries
    // and its trailing 4 bytes are ignored.
    if (entrySize_ < minimumTableEntrySize)
      throw CodeObjectError(invalidImage, "Fixed-size table section %s has entities that too small", record.name);
    // Whole entries only, so every entry lies inside the checked section.
    count_ = record.data ? record.size / entrySize_ : 0;
  }

  std::uint64_t count() const { return count_; }
  const std::byte* entry(std::uint64_t index) const { return record_.data + index * entrySize_; }
  const SectionHeaderRecord& record() const { return record_; }

private:
  // A reference, so the record, normally one held by SectionHeaderTable, must outlive the table.
  const SectionHeaderRecord& record_;
  std::uint32_t entrySize_;
  std::uint64_t count_;
};

class SymbolTable : public FixedSizeTable {
public:
  // The base constructor runs first, so an undersized entry size is reported before a wrong
  // section type; the string table is reached through sh_link.
  SymbolTable(const SectionHeaderTable& headers, const SectionHeaderRecord& record)
      : FixedSizeTable(record), strings_(stringTableOf(headers, record)) {
    if (record.type() != sectionTypeSymbolTable)
      throw CodeObjectError(invalidImage, "Symbol table reference to section \"%s\" which is not a symbol table",
                            record.name);
  }

  // st_name is the first 32-bit field of each symbol entry.
  const char* nameOf(const std::byte* symbol) const { return lookupString(strings_, readU32(symbol)); }

private:
  static const SectionHeaderRecord& stringTableOf(const SectionHeaderTable& headers,
                                                  const SectionHeaderRecord& record) {
    // sh_link must name an existing header whose type is STRTAB.
    if (record.link() >= headers.count())
      throwNonExistentSection();
    const SectionHeaderRecord& strings = headers[record.link()];
    if (strings.type() != sectionTypeStringTable)
      throw CodeObjectError(invalidImage, "String table reference to section %s which is not a string table",
                            strings.name);
    return strings;
  }

  const SectionHeaderRecord& strings_;
};

/// Checks the ELF header; the reader relies on its first 64 bytes after this.
void checkElfHeader(const std::byte* image, std::uint64_t size) {
  // Checks in order: size, magic, EI_CLASS 64-bit, EI_DATA little-endian, e_type ET_REL and
  // e_machine EM_AMDGPU (224).
  if (size < elfHeaderSize)
    throw CodeObjectError(invalidImage, "Too small for 64 bit ELF image");
  if (std::memcmp(image, "\x7f" "ELF", 4) != 0)
    throw CodeObjectError(invalidImage, "Not an ELF image");
  if (readU8(image + 4) != 2)
    throw CodeObjectError(invalidImage, "ELF image is not 64-bit");
  if (readU8(image + 5) != 1)
    throw CodeObjectError(invalidImage, "ELF image is not little-endian");
  if (readU16(image + 16) != 1)
    throw CodeObjectError(invalidImage, "ELF image is not a relocatable object");
  if (readU16(image + 18) != 224)
    throw CodeObjectError(invalidImage, "ELF image is not for AMDGPU");
}

} // namespace

/// One run of ElfImage::parse: the header records and which image section
/// stands for each header.
class ElfImage::Parser {
public:
  // sectionOf_ starts with one null pointer per header; sections_ is reserved to the header count
  // because sectionFor appends at most once per header, so push_back never reallocates.
  Parser(ElfImage& image) : image_(image), headers_(image.data_, image.size_), sectionOf_(headers_.count()) {
    image_.sections_.reserve(headers_.count());
  }

  void run() {
    // All symbol tables come first: readRelocations patches only sections that already have a
    // Section, which readSymbols creates for each section holding a defined symbol.
    for (std::uint32_t index = 0; index < headers_.count(); ++index)
      if (headers_[index].type() == sectionTypeSymbolTable)
        readSymbols(headers_[index]);
    for (std::uint32_t index = 0; index < headers_.count(); ++index)
      if (headers_[index].type() == sectionTypeRela)
        readRelocations(headers_[index]);
  }

private:
  /// The image section of header `index`, appended on first use. The vector
  /// was reserved for every header, so earlier pointers stay valid.
  Section* sectionFor(std::uint32_t index) {
    if (index >= headers_.count())
      throwNonExistentSection();
    if (!sectionOf_[index]) {
      const SectionHeaderRecord& record = headers_[index];
      image_.sections_.push_back(
          Section{record.data, record.size, record.alignment(), record.name, record.alloc, record.exec, {}});
      sectionOf_[index] = &image_.sections_.back();
    }
    return sectionOf_[index];
  }

  // Bounds-checks an sh_link index before the header table is indexed with it.
  const SectionHeaderRecord& linkedRecord(std::uint32_t index) const {
    if (index >= headers_.count())
      throwNonExistentSection();
    return headers_[index];
  }

  void readSymbols(const SectionHeaderRecord& record) {
    SymbolTable table(headers_, record);
    // Entry 0 is the reserved null symbol.
    for (std::uint64_t index = 1; index < table.count(); ++index) {
      const std::byte* entry = table.entry(index);
      // The name is resolved before any filtering, so even a skipped symbol must have a valid,
      // terminated name.
      const char* name = table.nameOf(entry);
      // st_shndx; undefined symbols are not recorded.
      std::uint16_t sectionIndex = readU16(entry + 6);
      if (sectionIndex == sectionIndexUndefined)
        continue;
      std::uint8_t info = readU8(entry + 4);
      // The low nibble of st_info is the type, the high nibble the binding; NOTYPE, SECTION and
      // FILE symbols are skipped, and any type other than OBJECT or FUNC makes classifyElfSymbol
      // throw.
      std::uint8_t type = info & 0xF;
      if (type == symbolTypeNone || type == symbolTypeSection || type == symbolTypeFile)
        continue;
      std::uint32_t binding = info >> 4;
      if (binding > highestSymbolBinding)
        throw CodeObjectError(invalidImage, "Symbol \"%s\" has unknown binding", name);
      ElfSymbolKind kind = classifyElfSymbol(type, name);
      // An absolute symbol gets a null section and skips the bounds check below; any other index
      // goes through sectionFor, which throws if no such header exists.
      Section* section = sectionIndex == sectionIndexAbsolute ? nullptr : sectionFor(sectionIndex);
      std::string_view key(name);
      // One lower_bound serves both the duplicate check and the insertion hint; since the map
      // spans every symbol table, a name repeated in any two tables, local symbols included, is
      // rejected.
      auto position = image_.symbols_.lower_bound(key);
      if (position != image_.symbols_.end() && position->first == key)
        throw CodeObjectError(invalidImage, "Duplicate symbol name \"%s\" in ELF image", name);
      // st_value and st_size.
      std::uint64_t value = readU64(entry + 8);
      std::uint64_t size = readU64(entry + 16);
      // Consumers read a symbol's bytes at section data + value; one that
      // reaches past its section would have them read outside the image.
      if (section && !endsWithin(value, size, section->size))
        throw CodeObjectError(invalidImage, "Symbol \"%s\" lies outside its section", name);
      image_.symbols_.emplace_hint(position, key, Symbol{section, value, size, kind, binding});
    }
  }

  void readRelocations(const SectionHeaderRecord& record) {
    FixedSizeTable table(record);
    // The RELA section's sh_link names its symbol table and its sh_info the section it patches.
    SymbolTable symbols(headers_, linkedRecord(record.link()));
    std::uint32_t targetIndex = record.info();
    if (targetIndex >= headers_.count())
      throwNonExistentSection();
    Section* target = sectionOf_[targetIndex];
    // A target that no symbol or earlier relocation has given a Section is skipped, as is an empty
    // table; neither gets a separator.
    if (!target || table.count() == 0)
      return;

    // The separator goes in before this table's entries, so every RELA section's entries start a
    // fresh chain.
    target->relocations.push_back(Relocation{0, 0, nullptr, nullptr, RelocationKind::Abs64});
    for (std::uint64_t index = 0; index < table.count(); ++index) {
      const std::byte* entry = table.entry(index);
      // r_offset, r_info and r_addend; r_info holds the symbol index in its high 32 bits and the
      // relocation type in its low 32.
      std::uint64_t offset = readU64(entry);
      std::uint64_t info = readU64(entry + 8);
      std::int64_t addend = readI64(entry + 16);

      std::uint64_t symbolIndex = info >> 32;
      // Index 0, the null symbol, passes and yields a NOTYPE reference with no section.
      if (symbolIndex >= symbols.count())
        throw CodeObjectError(invalidImage, "Reference to out-of-range index in fixed-size table section %s",
                              symbols.record().name);
      const std::byte* symbol = symbols.entry(symbolIndex);
      const char* name = symbols.nameOf(symbol);
      std::uint8_t symbolType = readU8(symbol + 4) & 0xF;
      Section* referenced = nullptr;
      // A section symbol turns the relocation section-relative under the section's name;
      // sectionFor creates the Section if needed, which can give a later RELA table its target.
      if (symbolType == symbolTypeSection) {
        referenced = sectionFor(readU16(symbol + 6));
        name = referenced->name;
      } else if (symbolType != symbolTypeNone) {
        // Called only so unknown symbol types throw; the kind itself is not used here.
        classifyElfSymbol(symbolType, name);
      }

      std::optional<RelocationKind> kind = relocationKindForType(static_cast<std::uint32_t>(info));
      if (!kind)
        throw CodeObjectError(invalidImage, "ELF image has relocation with unknown type");
      // The linker patches a copy of the section's file bytes: the patched
      // field must lie inside them (NOBITS sections have none).
      if (!target->data || !endsWithin(offset, relocationWidth(*kind), target->size))
        throw CodeObjectError(invalidImage, "Relocation in section %s lies outside the section's contents",
                              target->name);
      target->relocations.push_back(Relocation{offset, addend, name, referenced, *kind});
    }
  }

  ElfImage& image_;
  SectionHeaderTable headers_;
  std::vector<Section*> sectionOf_;
};

ElfImage::ElfImage(const void* image, std::uint64_t size, std::uint32_t scope)
    : data_(static_cast<const std::byte*>(image)), size_(size), scope_(scope) {
  // Only the header is checked here; sections, symbols and relocations wait for parse.
  checkElfHeader(data_, size_);
}

void ElfImage::parse() {
  if (parsed_)
    return;
  // Set before running, so an image whose parse threw stays marked parsed.
  parsed_ = true;
  Parser(*this).run();
}

// Against a 1 TiB limit the header bounds checks pass for any plausible header, so the header
// values alone decide the result.
std::uint64_t ElfImage::computeSize(const void* image) { return computeSize(image, unboundedImageSize); }

std::uint64_t ElfImage::computeSize(const void* image, std::uint64_t limit) {
  const std::byte* bytes = static_cast<const std::byte*>(image);
  checkElfHeader(bytes, limit);
  SectionHeaderTable headers(bytes, limit);
  // The extent is the furthest end of the header table or of any section with file bytes, NOBITS
  // excluded: a table ending at 0x1280 and a section at 0x2000 of 0x100 bytes give 0x2100.
  std::uint64_t size = headers.end();
  for (std::uint32_t index = 0; index < headers.count(); ++index) {
    const SectionHeaderRecord& record = headers[index];
    if (record.data)
      size = std::max(size, std::uint64_t(record.data - bytes) + record.size);
  }
  return size;
}

} // namespace quorvane
