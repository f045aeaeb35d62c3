// A relocatable AMDGPU code object, read in place.
//
// The image is never copied: sections, names and symbol bytes point into the
// caller's memory, which must stay valid and unchanged while the image lives.
// Every pointer handed out (sections, names) lies inside that memory and every
// name is NUL-terminated inside its string table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <quorvane/export.h>

#include "code/elf_kinds.h"

namespace quorvane {

class QUORVANE_EXPORT ElfImage {
public:
  struct Section;

  struct Relocation {
    std::uint64_t offset;
    std::int64_t addend;
    /// The referenced symbol's name, or the referenced section's name for a
    /// section-relative relocation; null marks a separator, which patches
    /// nothing and ends the same-offset chaining of its predecessors.
    const char* name;
    /// Set only for a section-relative relocation.
    Section* section;
    RelocationKind kind;
  };

  struct Section {
    /// Null for NOBITS sections, which occupy no file bytes.
    const std::byte* data;
    std::uint64_t size;
    std::uint64_t alignment;
    const char* name;
    bool alloc;
    bool exec;
    /// Relocations that patch this section; each RELA section read for it
    /// contributes a separator followed by its own entries.
    std::vector<Relocation> relocations;
  };

  struct Symbol {
    /// Null for an absolute symbol.
    Section* section;
    /// Offset within the section, or the absolute value. The reader has
    /// checked that value + size lies within the section.
    std::uint64_t value;
    std::uint64_t size;
    ElfSymbolKind kind;
    /// 0 local, 1 global, 2 weak.
    std::uint32_t binding;
  };

  /// Stores the image and checks its ELF header; throws code 200 on a header
  /// that is not a 64-bit little-endian relocatable AMDGPU object.
  ElfImage(const void* image, std::uint64_t size, std::uint32_t scope);
  ElfImage(const ElfImage&) = delete;
  ElfImage& operator=(const ElfImage&) = delete;

  /// Reads sections, symbols and relocations. Only the first call does
  /// anything, also when it threw: a malformed image stays unparsed.
  void parse();

  /// The bytes an image occupies, from its headers alone, for images whose
  /// size nobody told; the header fields are trusted to describe memory
  /// that is readable.
  static std::uint64_t computeSize(const void* image);
  /// The same for an image of at most `limit` readable bytes: headers that
  /// reach past it are code 200.
  static std::uint64_t computeSize(const void* image, std::uint64_t limit);

  const std::byte* data() const { return data_; }
  std::uint64_t size() const { return size_; }
  std::uint32_t scope() const { return scope_; }
  bool isParsed() const { return parsed_; }
  /// EF_AMDGPU_MACH: the low byte of e_flags.
  std::uint8_t machineId() const { return static_cast<std::uint8_t>(data_[48]); }

  /// Byte-wise name order; looked up by std::string_view without a copy.
  using SymbolMap = std::map<std::string, Symbol, std::less<>>;

  /// Defined symbols by name.
  const SymbolMap& symbols() const { return symbols_; }
  /// Sections in the order parsing first met them; their addresses stay
  /// fixed once parsing has started.
  std::vector<Section>& sections() { return sections_; }
  const std::vector<Section>& sections() const { return sections_; }

private:
  class Parser;

  const std::byte* data_;
  std::uint64_t size_;
  std::uint32_t scope_;
  bool parsed_ = false;
  SymbolMap symbols_;
  std::vector<Section> sections_;
};

} // namespace quorvane
