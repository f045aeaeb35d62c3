// Small code objects for the linker's tests, built with the reader tests'
// ELF writer, and the compiled ones from the build tree.
#pragma once

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "../elf_writer.h"
#include "build_tree.h"
#include "code/elf_image.h"

namespace quorvane::test {

constexpr std::uint8_t gfx90a = 0x3f;
constexpr std::uint8_t gfx1030 = 0x36;

/// Image bytes and the parsed image that points into them.
struct OwnedImage {
  OwnedImage(Bytes data, std::uint32_t scope) : bytes(std::move(data)), image(bytes.data(), bytes.size(), scope) {
    image.parse();
  }
  Bytes bytes;
  ElfImage image;
};

/// A ".text" section with functions and relocations that refer to names.
class CodeImage {
public:
  static constexpr std::uint64_t textSize = 64;

  explicit CodeImage(std::uint8_t machine = gfx90a) : writer(machine) {
    text = writer.addSection(".text", elf::sectionProgBits, elf::flagAlloc | elf::flagExec,
                             Bytes(textSize, std::byte{0xEE}), 16);
  }

  CodeImage& define(const std::string& name, std::uint8_t binding, std::uint64_t value = 0,
                    std::uint64_t size = 16) {
    writer.addSymbol({name, elf::typeFunction, binding, static_cast<std::uint16_t>(text), value, size});
    return *this;
  }
  /// A kernel: its code here, a zero descriptor (valid for wave64 CU mode)
  /// and information announcing 256 threads and no parameters.
  CodeImage& kernel(const std::string& name) {
    define(name, elf::bindGlobal);
    Bytes data(64 + 12, std::byte{0});
    data[64 + 1] = std::byte{1}; // header 256
    std::uint32_t rodata = writer.addSection(".rodata." + name, elf::sectionProgBits, elf::flagAlloc, data, 64);
    writer.addSymbol({name + ".kd", elf::typeObject, elf::bindGlobal, static_cast<std::uint16_t>(rodata), 0, 64});
    writer.addSymbol({name + ".ki", elf::typeObject, elf::bindGlobal, static_cast<std::uint16_t>(rodata), 64, 12});
    return *this;
  }
  /// An Abs64 reference to `name` (undefined here unless defined too).
  CodeImage& reference(const std::string& name, std::uint64_t offset = 48) {
    std::uint32_t symbol = writer.addSymbol({name, elf::typeNone, elf::bindGlobal, elf::indexUndefined, 0, 0});
    if (!rela)
      rela = writer.addRelocationSection(text);
    writer.addRelocation(rela, {offset, symbol, elf::relocAbs64, 0});
    return *this;
  }

  std::unique_ptr<OwnedImage> build(std::uint32_t scope = 0) const {
    return std::make_unique<OwnedImage>(writer.build(), scope);
  }

  ElfWriter writer;
  std::uint32_t text;
  std::uint32_t rela = 0;
};

inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chars{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Bytes bytes(chars.size());
  std::memcpy(bytes.data(), chars.data(), chars.size());
  return bytes;
}

/// A code object compiled from tests/code/kernels; `source` without ".cu".
inline std::unique_ptr<OwnedImage> compiledImage(const std::string& source, const std::string& arch,
                                                 std::uint32_t scope = 0) {
  std::string path = compiledCodeObject(source + "-" + arch + ".o");
  Bytes bytes = readFile(path);
  if (bytes.empty())
    throw std::runtime_error("missing " + path);
  return std::make_unique<OwnedImage>(std::move(bytes), scope);
}

/// The kernels of sample_kernels.cu; countHits calls `classify`, which the
/// object leaves undefined.
inline const char* const sampleKernelNames[] = {"vectorAdd", "_Z12scaleRecords6RecordcPd", "_Z9fillValueIiEvPT_S0_j",
                                                "_Z9fillValueIdEvPT_S0_j", "countHits"};

} // namespace quorvane::test
