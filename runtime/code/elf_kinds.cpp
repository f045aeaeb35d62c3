/*
 * Turns raw ELF symbol types and R_AMDGPU relocation type numbers into the reader's kinds. FUNC
 * symbols are functions and OBJECT symbols are split by a three-character name suffix, while
 * relocation types map through a table indexed from type 3 and each kind's width follows from the
 * kind.
 */
#include "code/elf_kinds.h"

#include <array>
#include <cstring>

#include <veldo/exception.h>

namespace quorvane {

namespace {

constexpr std::uint8_t elfTypeObject = 1;
constexpr std::uint8_t elfTypeFunction = 2;

/// R_AMDGPU_ABS64 (3) to R_AMDGPU_REL32_HI (11), indexed by type - 3.
constexpr std::uint32_t firstRelocationType = 3;
constexpr std::array<RelocationKind, 9> relocationKinds = {
    RelocationKind::Abs64,        RelocationKind::Rel32,        RelocationKind::Rel64,
    RelocationKind::Abs32,        RelocationKind::GotPcRel,     RelocationKind::GotPcRel32Lo,
    RelocationKind::GotPcRel32Hi, RelocationKind::Rel32Lo,      RelocationKind::Rel32Hi,
};

// Compares only the last three bytes; the caller must ensure length is at least 3.
bool hasSuffix(const char* name, std::size_t length, const char* suffix) {
  return std::memcmp(name + length - 3, suffix, 3) == 0;
}

} // namespace

ElfSymbolKind classifyElfSymbol(std::uint8_t elfType, const char* name) {
  if (elfType == elfTypeFunction)
    return ElfSymbolKind::Function;
  if (elfType != elfTypeObject)
    throw veldo::ErrorCodeException<cudaError>(cudaErrorInvalidKernelImage,
                                               "Symbol \"%s\" has unknown type", name);
  std::size_t length = std::strlen(name);
  // A name shorter than any suffix cannot carry one and is a plain variable.
  if (length < 3)
    return ElfSymbolKind::Variable;
  if (hasSuffix(name, length, ".kd"))
    return ElfSymbolKind::KernelDescriptor;
  if (hasSuffix(name, length, ".ki"))
    return ElfSymbolKind::KernelInformation;
  if (hasSuffix(name, length, ".mi"))
    return ElfSymbolKind::ManagedVariableInformation;
  return ElfSymbolKind::Variable;
}

std::optional<RelocationKind> relocationKindForType(std::uint32_t type) {
  // The first test keeps type - 3 from wrapping; type 5 gives index 2, Rel64, while types 2 and 12
  // give none.
  if (type < firstRelocationType || type - firstRelocationType >= relocationKinds.size())
    return std::nullopt;
  return relocationKinds[type - firstRelocationType];
}

unsigned relocationWidth(RelocationKind kind) {
  return kind == RelocationKind::Abs64 || kind == RelocationKind::Rel64 ? 8 : 4;
}

} // namespace quorvane
