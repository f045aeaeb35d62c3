// What the reader makes of AMDGPU ELF symbols and relocation types.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane {

/// The role of a defined symbol, told by its ELF type and name suffix.
enum class ElfSymbolKind : std::uint32_t {
  KernelDescriptor = 0,
  KernelInformation = 1,
  Function = 2,
  ManagedVariableInformation = 3,
  Variable = 4,
};

/// ELF symbol bindings (the high nibble of st_info).
inline constexpr std::uint32_t symbolBindingLocal = 0;
inline constexpr std::uint32_t symbolBindingGlobal = 1;
inline constexpr std::uint32_t symbolBindingWeak = 2;

/// The linker's relocation formulas; the values are the linker's own
/// numbering, not the R_AMDGPU type numbers.
enum class RelocationKind : std::uint32_t {
  Abs32 = 0,
  Rel32 = 1,
  Rel32Lo = 2,
  Rel32Hi = 3,
  GotPcRel = 4,
  GotPcRel32Lo = 5,
  GotPcRel32Hi = 6,
  Abs64 = 7,
  Rel64 = 8,
};

/// Classifies a symbol of ELF type `elfType`; throws code 200 "Symbol \"%s\"
/// has unknown type" for types other than OBJECT and FUNC.
ElfSymbolKind classifyElfSymbol(std::uint8_t elfType, const char* name);

/// The kind of an R_AMDGPU relocation type, none for types the linker cannot
/// apply.
std::optional<RelocationKind> relocationKindForType(std::uint32_t type);

/// Bytes a relocation of this kind writes at its offset.
unsigned relocationWidth(RelocationKind kind);

} // namespace quorvane
