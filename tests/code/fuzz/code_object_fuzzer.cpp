// libFuzzer target over the code-object reader and the kernel symbol
// decoders: any input must either parse or be refused with a code-object
// error, and what parses must keep every promise the linker relies on.
// Built by scripts/fuzz-code-object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <veldo/exception.h>

#include "code/elf_image.h"
#include "code/kernel_info.h"
#include "code/kernel_resource_usage.h"

namespace {

using quorvane::ElfImage;

volatile unsigned sink;

/// Touches every byte, so the address sanitizer sees any that lies outside
/// the input.
void touch(const std::byte* bytes, std::uint64_t size) {
  unsigned sum = 0;
  for (std::uint64_t i = 0; i < size; ++i)
    sum += static_cast<unsigned>(bytes[i]);
  sink = sum;
}

void require(bool condition) {
  if (!condition)
    std::abort();
}

void checkParsed(const ElfImage& image) {
  for (const auto& [name, symbol] : image.symbols()) {
    if (!symbol.section)
      continue;
    const ElfImage::Section& section = *symbol.section;
    require(symbol.value <= section.size && symbol.size <= section.size - symbol.value);
    if (!section.data)
      continue;
    const std::byte* bytes = section.data + symbol.value;
    touch(bytes, symbol.size);
    try {
      if (symbol.kind == quorvane::ElfSymbolKind::KernelDescriptor)
        quorvane::readKernelResourceUsage(bytes, symbol.size, image.machineId(), name);
      else if (symbol.kind == quorvane::ElfSymbolKind::KernelInformation)
        quorvane::readKernelInfo(bytes, symbol.size, name);
    } catch (const veldo::ErrorCodeException<cudaError>&) {
    }
  }
  for (const ElfImage::Section& section : image.sections()) {
    touch(section.data, section.data ? section.size : 0);
    sink = static_cast<unsigned>(std::strlen(section.name));
    for (const ElfImage::Relocation& relocation : section.relocations) {
      if (!relocation.name)
        continue;
      sink = static_cast<unsigned>(std::strlen(relocation.name));
      unsigned width = relocation.kind == quorvane::RelocationKind::Abs64 ||
                               relocation.kind == quorvane::RelocationKind::Rel64
                           ? 8
                           : 4;
      require(section.data && relocation.offset <= section.size && width <= section.size - relocation.offset);
      touch(section.data + relocation.offset, width);
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    ElfImage image(data, size, 0);
    try {
      image.parse();
    } catch (const veldo::ErrorCodeException<cudaError>& error) {
      require(error.code == cudaErrorInvalidKernelImage);
      return 0;
    }
    checkParsed(image);
  } catch (const veldo::ErrorCodeException<cudaError>& error) {
    require(error.code == cudaErrorInvalidKernelImage);
  }
  return 0;
}
