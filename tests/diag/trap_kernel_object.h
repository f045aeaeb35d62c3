// The debug-information kernel of trap_kernel.cu, loaded the way the code
// registry holds code objects, and the symbolizer put on PATH.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "build_tree.h"
#include "code/elf_image.h"
#include "code/linked_symbol.h"

namespace quorvane {

inline std::string readWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

/// Sets PATH for one test and puts the old value back.
class ScopedPath {
public:
  explicit ScopedPath(const std::string& path) {
    if (const char* old = std::getenv("PATH")) saved = old;
    ::setenv("PATH", path.c_str(), 1);
  }
  ~ScopedPath() { ::setenv("PATH", saved.c_str(), 1); }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

private:
  std::string saved;
};

class TrapKernelObject {
public:
  /// The kernel's global store, where the tests' waves trap.
  static constexpr std::uint64_t storeOffset = 0x5c;

  TrapKernelObject() : bytes(readWholeFile(test::buildPath("tests/diag/trap_kernel-gfx90a.o"))) {
    EXPECT_FALSE(bytes.empty());
    image = std::make_unique<ElfImage>(bytes.data(), bytes.size(), 0);
    image->parse();
    const ElfImage::Symbol& symbol = image->symbols().at("_Z5faultPfi");
    kernel.name = "_Z5faultPfi";
    kernel.address = 0x7f0000001000;
    kernelSectionOffset = symbol.value;
    section = symbol.section;
  }

  /// What the registry answers for a program counter inside the kernel.
  CodeSymbolInfo symbolAt(std::uint64_t pc) const {
    CodeSymbolInfo info;
    info.symbol = &kernel;
    info.offset = pc - kernel.address;
    info.scope = 1;
    info.image = image.get();
    info.section = section;
    info.sectionOffset = kernelSectionOffset;
    return info;
  }

  std::string bytes;
  std::unique_ptr<ElfImage> image;
  LinkedSymbol kernel{};
  const ElfImage::Section* section = nullptr;
  std::uint64_t kernelSectionOffset = 0;
};

} // namespace quorvane
