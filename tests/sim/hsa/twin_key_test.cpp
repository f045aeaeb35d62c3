// Twin keys computed from code objects match the kernels once loaded.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qvsim/kernel_twin.h"

namespace qvsim::test {
namespace {

/// A relocatable AMDGPU-like object with one kernel "k": 64 code bytes in
/// .text, its descriptor "k.kd" in .rodata, and relocations into .text at
/// the given offsets.
std::vector<uint8_t> relocatableObject(const uint8_t* code, const uint8_t* descriptor,
                                       const std::vector<uint64_t>& relocatedOffsets) {
  // The string table puts the empty name at index 0, "k" at index 1 and "k.kd" at index 3. The
  // explicit length 8 keeps the embedded NULs, which the plain C-string constructor would stop at.
  const std::string strings = std::string("\0k\0k.kd\0", 8);
  std::vector<Elf64_Sym> symbols(3);
  // Symbol 0 stays the null entry. Symbol 1 is "k": a global function in section 1 (.text) at
  // value 0, 64 bytes long.
  symbols[1] = {1, ELF64_ST_INFO(STB_GLOBAL, STT_FUNC), 0, 1, 0, 64};
  // Symbol 2 is "k.kd": a global object at offset 0 of section 2 (.rodata), 64 bytes long, the
  // same size as the descriptor passed in.
  symbols[2] = {3, ELF64_ST_INFO(STB_GLOBAL, STT_OBJECT), 0, 2, 0, 64};
  std::vector<Elf64_Rela> relocations;
  // Each relocation patches .text at its offset, against symbol 1 ("k"), with addend 0.
  for (uint64_t offset : relocatedOffsets) relocations.push_back({offset, ELF64_R_INFO(1, 1), 0});

  std::vector<uint8_t> image(sizeof(Elf64_Ehdr));
  // Copies the bytes to the end of the image and returns where they start. Because the header's
  // space is reserved first, .text lands at 64, .rodata at 128, and the later blocks follow in
  // call order.
  auto append = [&](const void* bytes, size_t size) {
    uint64_t offset = image.size();
    image.insert(image.end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
    return offset;
  };
  const uint64_t text = append(code, 64), rodata = append(descriptor, 64);
  const uint64_t rela = append(relocations.data(), relocations.size() * sizeof(Elf64_Rela));
  const uint64_t symtab = append(symbols.data(), symbols.size() * sizeof(Elf64_Sym));
  const uint64_t strtab = append(strings.data(), strings.size());
  // Section 0 stays the all-zero null entry. Every sh_name is 0 because no section-name table is
  // built.
  std::vector<Elf64_Shdr> sections(6);
  sections[1] = {0, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, text, 64, 0, 0, 256, 0};
  sections[2] = {0, SHT_PROGBITS, SHF_ALLOC, 0, rodata, 64, 0, 0, 64, 0};
  // sh_link 4 names the symbol table, and sh_info 1 names the section (.text) that the relocations
  // patch.
  sections[3] = {0, SHT_RELA, 0, 0, rela, relocations.size() * sizeof(Elf64_Rela), 4, 1, 8, sizeof(Elf64_Rela)};
  // sh_link 5 points at the string table. sh_info 1 marks symbol 1 as the first non-local symbol.
  sections[4] = {0, SHT_SYMTAB, 0, 0, symtab, symbols.size() * sizeof(Elf64_Sym), 5, 1, 8, sizeof(Elf64_Sym)};
  sections[5] = {0, SHT_STRTAB, 0, 0, strtab, strings.size(), 0, 0, 1, 0};
  const uint64_t sectionTable = append(sections.data(), sections.size() * sizeof(Elf64_Shdr));

  // The header is built last because e_shoff is known only after the section table is appended. It
  // then overwrites the zero bytes reserved at offset 0.
  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_REL;
  header.e_machine = EM_AMDGPU;
  header.e_shoff = sectionTable;
  header.e_shentsize = sizeof(Elf64_Shdr);
  header.e_shnum = static_cast<Elf64_Half>(sections.size());
  std::memcpy(image.data(), &header, sizeof header);
  return image;
}

/// The kernel as a loader places it: descriptor, then the code 512 bytes on,
/// with the entry offset filled in and relocated code bytes patched.
struct LoadedKernel {
  LoadedKernel(const uint8_t* code, const uint8_t* descriptor, const std::vector<uint64_t>& relocatedOffsets)
      : memory(512 + 64) {
    // The descriptor fills bytes 0..63. Its bytes 16..23 get the entry offset 512, which places
    // the code 512 bytes after the descriptor's address.
    std::memcpy(memory.data(), descriptor, 64);
    const int64_t entry = 512;
    std::memcpy(memory.data() + 16, &entry, 8);
    std::memcpy(memory.data() + 512, code, 64);
    // Each relocated spot gets 4 bytes of 0x5A. The fixture's code bytes run 0x80..0xBF, so a
    // patched byte always differs from the object's byte.
    for (uint64_t offset : relocatedOffsets) std::memset(memory.data() + 512 + offset, 0x5A, 4);
  }
  // The descriptor's address serves as the kernel object handle that keys are computed from.
  uint64_t object() const { return reinterpret_cast<uint64_t>(memory.data()); }
  std::vector<uint8_t> memory;
};

class TwinKeyTest : public ::testing::Test {
 protected:
  TwinKeyTest() {
    for (int i = 0; i < 64; ++i) {
      code[i] = static_cast<uint8_t>(0x80 + i);
      descriptor[i] = static_cast<uint8_t>(i);
    }
    std::memset(descriptor + 16, 0, 8);  // relocated in the object, filled by the loader
  }
  uint8_t code[64];
  uint8_t descriptor[64];
};

TEST_F(TwinKeyTest, KeyOfTheObjectMatchesTheLoadedKernel) {
  struct Row {
    const char* name;
    std::vector<uint64_t> relocated;
    size_t maxCodeBytes;
    uint32_t coveredBytes;
  };
  // Covered bytes are the smallest of maxCodeBytes, the 64-byte .text size and the lowest
  // relocated offset. For example, 256 against 64 gives 64, a limit of 16 gives 16, offsets {40,
  // 8} stop at 8 whatever their listed order, and a relocation at 0 leaves nothing.
  const Row rows[] = {
      {"no relocation", {}, 256, 64},
      {"limited by the caller", {}, 16, 16},
      {"relocated literal inside the code", {40, 8}, 256, 8},
      {"relocation at the entry", {0}, 256, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<uint8_t> image = relocatableObject(code, descriptor, row.relocated);
    qvsim_kernel_twin_key_t key{};
    ASSERT_EQ(qvsimKernelTwinKeyFromCodeObject(image.data(), image.size(), "k", row.maxCodeBytes, &key), 0);
    EXPECT_EQ(key.code_bytes, row.coveredBytes);
    // The loaded copy has patched relocation bytes and entry offset 512 where the object holds 0.
    // Hashing only key.code_bytes of it must still give the object's hash.
    LoadedKernel loaded(code, descriptor, row.relocated);
    EXPECT_EQ(qvsimKernelTwinKeyOfObject(loaded.object(), key.code_bytes).hash, key.hash);
  }
}

TEST_F(TwinKeyTest, KeysTellDifferentCodeApart) {
  std::vector<uint8_t> image = relocatableObject(code, descriptor, {});
  qvsim_kernel_twin_key_t whole{}, prefix{};
  ASSERT_EQ(qvsimKernelTwinKeyFromCodeObject(image.data(), image.size(), "k", 64, &whole), 0);
  ASSERT_EQ(qvsimKernelTwinKeyFromCodeObject(image.data(), image.size(), "k", 63, &prefix), 0);
  // Flipping byte 63 lies inside the 64-byte key but just past the 63-byte one.
  code[63] ^= 1;
  LoadedKernel changed(code, descriptor, {});
  EXPECT_NE(qvsimKernelTwinKeyOfObject(changed.object(), 64).hash, whole.hash);
  // A key covers only its bytes: the prefix before the change still matches.
  EXPECT_EQ(qvsimKernelTwinKeyOfObject(changed.object(), 63).hash, prefix.hash);
  descriptor[8] ^= 1;  // a descriptor field other than the entry offset
  LoadedKernel otherDescriptor(code, descriptor, {});
  // Descriptor bytes count in the hash: flipping byte 8 changes even the 63-byte key that matched
  // above.
  EXPECT_NE(qvsimKernelTwinKeyOfObject(otherDescriptor.object(), 63).hash, prefix.hash);
}

TEST_F(TwinKeyTest, ImagesWithoutTheKernelGiveNoKey) {
  std::vector<uint8_t> image = relocatableObject(code, descriptor, {});
  qvsim_kernel_twin_key_t key{};
  // The image has no symbol named "other".
  EXPECT_EQ(qvsimKernelTwinKeyFromCodeObject(image.data(), image.size(), "other", 64, &key), -1);
  // The section table sits at the image's end, well past the first 100 bytes.
  EXPECT_EQ(qvsimKernelTwinKeyFromCodeObject(image.data(), 100, "k", 64, &key), -1);  // truncated
  std::vector<uint8_t> garbage(256, 0x11);
  // 256 bytes of 0x11 lack the ELF magic.
  EXPECT_EQ(qvsimKernelTwinKeyFromCodeObject(garbage.data(), garbage.size(), "k", 64, &key), -1);
  // With no place to store the key, the call fails instead of writing through null.
  EXPECT_EQ(qvsimKernelTwinKeyFromCodeObject(image.data(), image.size(), "k", 64, nullptr), -1);
}

}  // namespace
}  // namespace qvsim::test
