/*
 * Places an ELF64 relocatable code object into host memory. Each allocated, nonempty section is
 * copied into its own aligned block keyed by section index, or zeroed for NOBITS. Each named
 * symbol in a placed section is recorded at its block's address plus its value. RELA relocations
 * into placed non-executable sections are then patched in those blocks. The constructor does this
 * in that order, because symbols need placed blocks and relocations need symbol addresses;
 * symbol() only looks names up afterwards.
 */
#include "placed_test_image.h"

#include <elf.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace quorvane::test {
namespace {

// AMDGPU relocation types the placement applies.
constexpr unsigned abs64 = 3, rel32 = 4, rel64 = 5, abs32 = 6, rel32Lo = 10, rel32Hi = 11;

// Reinterprets the bytes at an offset as a T without copying them.
template <typename T> const T* at(const unsigned char* bytes, std::uint64_t offset) {
  return reinterpret_cast<const T*>(bytes + offset);
}

} // namespace

// Releases a block from std::aligned_alloc in the constructor.
void PlacedTestImage::Block::operator()(unsigned char* memory) const { std::free(memory); }

PlacedTestImage::PlacedTestImage(const unsigned char* bytes, std::uint64_t size) {
  if (size < sizeof(Elf64_Ehdr) || std::memcmp(bytes, ELFMAG, SELFMAG) != 0)
    throw std::runtime_error("not an ELF64 code object");
  const auto& header = *at<Elf64_Ehdr>(bytes, 0);
  const auto* sections = at<Elf64_Shdr>(bytes, header.e_shoff);
  for (unsigned s = 0; s < header.e_shnum; ++s) {
    const Elf64_Shdr& section = sections[s];
    if ((section.sh_flags & SHF_ALLOC) == 0 || section.sh_size == 0) continue;
    // Blocks are aligned to at least 16 bytes: sh_addralign 4 gives 16, 256 stays 256.
    const std::uint64_t alignment = section.sh_addralign > 16 ? section.sh_addralign : 16;
    // std::aligned_alloc wants a size that is a multiple of the alignment, so 100 bytes at
    // alignment 16 rounds up to 112.
    auto* memory = static_cast<unsigned char*>(std::aligned_alloc(alignment, (section.sh_size + alignment - 1) /
                                                                                 alignment * alignment));
    if (section.sh_type == SHT_NOBITS)
      std::memset(memory, 0, section.sh_size);
    else
      std::memcpy(memory, bytes + section.sh_offset, section.sh_size);
    sections_.emplace(s, std::unique_ptr<unsigned char[], Block>(memory));
  }
  const Elf64_Shdr* symbolTable = nullptr;
  for (unsigned s = 0; s < header.e_shnum; ++s)
    if (sections[s].sh_type == SHT_SYMTAB) symbolTable = &sections[s];
  if (symbolTable == nullptr) throw std::runtime_error("code object without symbols");
  const auto* symbols = at<Elf64_Sym>(bytes, symbolTable->sh_offset);
  const char* names = reinterpret_cast<const char*>(bytes + sections[symbolTable->sh_link].sh_offset);
  const std::size_t symbolCount = symbolTable->sh_size / sizeof(Elf64_Sym);
  // Returns 0 for a symbol whose section was not placed, which the loops below treat as undefined.
  auto addressOf = [&](const Elf64_Sym& symbol) -> std::uint64_t {
    auto placed = sections_.find(symbol.st_shndx);
    if (placed == sections_.end()) return 0;
    return reinterpret_cast<std::uint64_t>(placed->second.get()) + symbol.st_value;
  };
  // A repeated name keeps the address of its last symbol.
  for (std::size_t i = 0; i < symbolCount; ++i)
    if (symbols[i].st_name != 0 && addressOf(symbols[i]) != 0)
      symbols_[names + symbols[i].st_name] = {addressOf(symbols[i]), symbols[i].st_size};

  for (unsigned s = 0; s < header.e_shnum; ++s) {
    const Elf64_Shdr& relocations = sections[s];
    auto target = sections_.find(relocations.sh_info);
    // Twins never run the code: only data needs its addresses.
    if (relocations.sh_type != SHT_RELA || target == sections_.end() ||
        (sections[relocations.sh_info].sh_flags & SHF_EXECINSTR) != 0)
      continue;
    const auto* entries = at<Elf64_Rela>(bytes, relocations.sh_offset);
    for (std::size_t r = 0; r < relocations.sh_size / sizeof(Elf64_Rela); ++r) {
      const Elf64_Rela& entry = entries[r];
      const std::uint64_t symbol = addressOf(symbols[ELF64_R_SYM(entry.r_info)]);
      if (symbol == 0)
        throw std::runtime_error(std::string("relocation against undefined ") +
                                 (names + symbols[ELF64_R_SYM(entry.r_info)].st_name));
      unsigned char* place = target->second.get() + entry.r_offset;
      const std::uint64_t value = symbol + static_cast<std::uint64_t>(entry.r_addend);
      // Distance from the patched bytes to the target, wrapping modulo 2^64 when negative.
      const std::uint64_t relative = value - reinterpret_cast<std::uint64_t>(place);
      std::uint64_t result = 0;
      // memcpy writes the low width bytes of result on a little-endian host.
      unsigned width = 4;
      switch (ELF64_R_TYPE(entry.r_info)) {
        case abs64: result = value, width = 8; break;
        case rel64: result = relative, width = 8; break;
        case abs32: result = value; break;
        case rel32:
        case rel32Lo: result = relative; break;
        // With relative 0x100000010, rel32Hi stores 1 and rel32Lo stores 0x10.
        case rel32Hi: result = relative >> 32; break;
        default: throw std::runtime_error("relocation type the test placement does not apply");
      }
      std::memcpy(place, &result, width);
    }
  }
}

PlacedTestImage::Symbol PlacedTestImage::symbol(std::string_view name) const {
  auto found = symbols_.find(name);
  // An unknown name yields address 0 and size 0.
  return found == symbols_.end() ? Symbol{} : found->second;
}

} // namespace quorvane::test
