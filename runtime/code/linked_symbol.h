// The symbols a per-device linker hands out. Entries are never removed from
// a linker's tables, so pointers to them stay valid while the linker lives.
#pragma once

#include <cstdint>
#include <string>

#include "code/elf_image.h"
#include "code/kernel_resource_usage.h"

namespace quorvane {

struct PlacedSection;

/// A function or variable placed on a device, or a symbol imported from a
/// parent registry's linker.
struct LinkedSymbol {
  std::string name;
  /// Device address: placed section address + st_value, or the imported
  /// address.
  std::uint64_t address;
  std::uint64_t size;
  bool weak;
  /// Null for imported symbols.
  PlacedSection* section;
};

/// A loaded kernel's identity: its address is the AQL kernel object, and
/// the profile keys kernel records by it. Lookups that include descriptors
/// return it as its LinkedSymbol base.
struct KernelDescriptorSymbol : LinkedSymbol {
  KernelResourceUsage usage;
};

/// What a program counter falls on.
struct CodeSymbolInfo {
  /// Null when nothing matched.
  const LinkedSymbol* symbol = nullptr;
  /// pc - symbol address.
  std::uint64_t offset = 0;
  /// The scope table the symbol was found in.
  std::uint32_t scope = 0;
  /// The linked image whose sections hold the symbol's section; null for
  /// imported symbols.
  const ElfImage* image = nullptr;
  const ElfImage::Section* section = nullptr;
  /// symbol address - placed section address.
  std::uint64_t sectionOffset = 0;
};

} // namespace quorvane
