// Twin keys straight from an AMDGPU code object (ELF64): the bytes of the
// kernel's descriptor symbol "<name>.kd" and of its code symbol "<name>".
// Code bytes that a relocation will patch when the object is linked are not
// covered, so the key of the unlinked object matches the loaded kernel.
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "kernel_twin_registry.h"

namespace qvsim::hsa {

namespace {

// A read-only view over an ELF64 image. header(), section() and at() do no bounds checks, so
// callers test ranges with inside() first, and valid() must pass before section() is used.
class ElfView {
 public:
  ElfView(const uint8_t* image, size_t size) : image_(image), size_(size) {}

  bool valid() const {
    // Only 64-bit little-endian images whose section header entries are exactly Elf64_Shdr in size
    // are accepted. The whole section header table must lie inside the image, so section(i) is
    // safe for any i below sectionCount().
    if (size_ < sizeof(Elf64_Ehdr) || std::memcmp(image_, ELFMAG, SELFMAG) != 0) return false;
    const Elf64_Ehdr& header = this->header();
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB) return false;
    if (header.e_shentsize != sizeof(Elf64_Shdr)) return false;
    return inside(header.e_shoff, uint64_t{header.e_shnum} * sizeof(Elf64_Shdr));
  }

  const Elf64_Ehdr& header() const { return *reinterpret_cast<const Elf64_Ehdr*>(image_); }
  size_t sectionCount() const { return header().e_shnum; }
  const Elf64_Shdr& section(size_t index) const {
    return reinterpret_cast<const Elf64_Shdr*>(image_ + header().e_shoff)[index];
  }
  // Compares against size_ - offset, only after checking offset <= size_, so that offset + length
  // cannot overflow. For example, with size 100, offset 90 and length 20, the check is 20 <= 10,
  // which is false.
  bool inside(uint64_t offset, uint64_t length) const { return offset <= size_ && length <= size_ - offset; }
  const uint8_t* at(uint64_t offset) const { return image_ + offset; }

  /// File offset of `length` bytes at a symbol's value within its section.
  std::optional<uint64_t> symbolBytes(const Elf64_Sym& symbol, uint64_t length) const {
    if (symbol.st_shndx == SHN_UNDEF || symbol.st_shndx >= sectionCount()) return std::nullopt;
    const Elf64_Shdr& holder = section(symbol.st_shndx);
    if (holder.sh_type == SHT_NOBITS) return std::nullopt;
    const uint64_t inSection = sectionOffset(holder, symbol.st_value);
    // Both the section range and the file range are checked, because a section header can claim
    // bytes past the end of the file.
    if (inSection > holder.sh_size || length > holder.sh_size - inSection) return std::nullopt;
    if (!inside(holder.sh_offset + inSection, length)) return std::nullopt;
    return holder.sh_offset + inSection;
  }

  /// Offset inside the section of an address-like value (symbol value, relocation offset).
  uint64_t sectionOffset(const Elf64_Shdr& holder, uint64_t value) const {
    // Relocatable objects keep section-relative values, while linked objects keep virtual
    // addresses. For example, with sh_addr 0x1000, a value of 0x1040 becomes offset 0x40.
    return header().e_type == ET_REL ? value : value - holder.sh_addr;
  }

 private:
  const uint8_t* image_;
  size_t size_;
};

struct KernelSymbols {
  const Elf64_Sym* descriptor = nullptr;
  const Elf64_Sym* code = nullptr;
};

// SHT_SYMTAB tables are searched first, and SHT_DYNSYM tables only when no descriptor was found. A
// later match overwrites an earlier one, and the code symbol must be STT_FUNC.
KernelSymbols findKernel(const ElfView& elf, std::string_view name) {
  KernelSymbols found;
  const std::string descriptorName = std::string(name) + ".kd";
  for (unsigned pass = 0; pass < 2 && found.descriptor == nullptr; ++pass) {
    const uint32_t wanted = pass == 0 ? SHT_SYMTAB : SHT_DYNSYM;
    for (size_t i = 0; i < elf.sectionCount(); ++i) {
      const Elf64_Shdr& table = elf.section(i);
      if (table.sh_type != wanted || table.sh_link >= elf.sectionCount()) continue;
      const Elf64_Shdr& strings = elf.section(table.sh_link);
      if (!elf.inside(table.sh_offset, table.sh_size) || !elf.inside(strings.sh_offset, strings.sh_size)) continue;
      const auto* symbols = reinterpret_cast<const Elf64_Sym*>(elf.at(table.sh_offset));
      for (size_t s = 0; s < table.sh_size / sizeof(Elf64_Sym); ++s) {
        // A name index past the string table is skipped. strnlen stops at the table's end, so an
        // unterminated last string is never read beyond it.
        if (symbols[s].st_name >= strings.sh_size) continue;
        const char* text = reinterpret_cast<const char*>(elf.at(strings.sh_offset + symbols[s].st_name));
        const std::string_view symbolName(text, strnlen(text, strings.sh_size - symbols[s].st_name));
        if (symbolName == descriptorName) found.descriptor = &symbols[s];
        if (symbolName == name && ELF64_ST_TYPE(symbols[s].st_info) == STT_FUNC) found.code = &symbols[s];
      }
    }
  }
  return found;
}

/// Bytes of the code from its start up to the first byte a relocation patches.
uint64_t unrelocatedPrefix(const ElfView& elf, const Elf64_Sym& code, uint64_t length) {
  const Elf64_Shdr& holder = elf.section(code.st_shndx);
  const uint64_t start = elf.sectionOffset(holder, code.st_value);
  for (size_t i = 0; i < elf.sectionCount(); ++i) {
    const Elf64_Shdr& table = elf.section(i);
    const bool rela = table.sh_type == SHT_RELA;
    if ((!rela && table.sh_type != SHT_REL) || !elf.inside(table.sh_offset, table.sh_size)) continue;
    // Relocatable objects name the patched section; linked ones patch addresses.
    if (elf.header().e_type == ET_REL && table.sh_info != code.st_shndx) continue;
    const size_t entrySize = rela ? sizeof(Elf64_Rela) : sizeof(Elf64_Rel);
    for (size_t r = 0; r < table.sh_size / entrySize; ++r) {
      const uint64_t patched = elf.sectionOffset(
          holder, reinterpret_cast<const Elf64_Rel*>(elf.at(table.sh_offset + r * entrySize))->r_offset);
      if (patched >= start && patched < start + length) length = patched - start;
    }
  }
  return length;
}

}  // namespace

// Returns false on null arguments, an invalid image, a missing symbol or bytes outside the file.
// `key` is written only on success.
bool twinKeyFromCodeObject(const void* image, size_t size, const char* kernelName, size_t maxCodeBytes,
                           qvsim_kernel_twin_key_t& key) {
  if (image == nullptr || kernelName == nullptr) return false;
  const ElfView elf(static_cast<const uint8_t*>(image), size);
  if (!elf.valid()) return false;
  const KernelSymbols symbols = findKernel(elf, kernelName);
  if (symbols.descriptor == nullptr || symbols.code == nullptr) return false;
  const auto descriptor = elf.symbolBytes(*symbols.descriptor, QVSIM_KERNEL_DESCRIPTOR_SIZE);
  if (!descriptor) return false;
  uint64_t length = std::min<uint64_t>(maxCodeBytes, QVSIM_KERNEL_TWIN_MAX_CODE_BYTES);
  // A symbol size of zero leaves only the caps in force.
  if (symbols.code->st_size != 0) length = std::min<uint64_t>(length, symbols.code->st_size);
  const auto code = elf.symbolBytes(*symbols.code, length);
  if (!code) return false;
  // Trimming happens after symbolBytes checked the longer range, so the prefix stays inside the
  // file. The length may become zero when the first code byte is patched.
  length = unrelocatedPrefix(elf, *symbols.code, length);
  key = computeTwinKey(elf.at(*descriptor), elf.at(*code), length);
  return true;
}

}  // namespace qvsim::hsa
