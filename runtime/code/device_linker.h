// The linked program of one code-object registry on one device.
//
// Images are linked one at a time, in registration order: each section is
// placed in device memory, symbols enter per-scope tables, and a section is
// built, relocated and uploaded as soon as everything it references has an
// address. References nobody defines yet stay pending until a later image or
// an import defines the name. Lookups wait for the uploads started since the
// last lookup and refuse symbols whose code still reaches unresolved names.
//
// The linker has no lock: its owning registry's mutex guards every operation
// except the program-counter lookup.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <quorvane/export.h>

#include "code/code_device.h"
#include "code/elf_image.h"
#include "code/kernel_info.h"
#include "code/linked_symbol.h"
#include "code/placed_section.h"

namespace quorvane {

class QUORVANE_EXPORT DeviceLinker {
public:
  using LinkedSymbol = quorvane::LinkedSymbol;
  using PlacedSection = quorvane::PlacedSection;

  /// The symbols of one scope, by full name.
  struct ScopeTable {
    std::map<std::string, LinkedSymbol, std::less<>> symbols;
    std::map<std::string, KernelDescriptorSymbol, std::less<>> kernelDescriptors;
    std::map<std::string, KernelInfo, std::less<>> kernelInfos;
    std::map<std::string, std::uint64_t, std::less<>> absoluteValues;

    bool contains(std::string_view name) const;
  };

  /// Enters the linker in the device's set.
  explicit DeviceLinker(CodeDevice& device);
  DeviceLinker(const DeviceLinker&) = delete;
  DeviceLinker& operator=(const DeviceLinker&) = delete;
  /// Waits for pending uploads, leaves the device's set and returns every
  /// section's memory.
  ~DeviceLinker();

  CodeDevice& device() const { return *device_; }

  /// Links one image (parsing it first if needed); the image must outlive
  /// the linker. A failure leaves what was placed and entered before it.
  void link(ElfImage& image);

  /// Adds symbols defined elsewhere (a parent registry's linker, the
  /// device's context block) to scope 0. A weak symbol against an earlier
  /// weak one is skipped; any other clash is code 200.
  void importGlobalSymbols(const LinkedSymbol* const* symbols, std::size_t count);
  /// The scope-0 functions and variables a child registry's linker may
  /// import: imported ones and those whose section is ready, by name.
  std::vector<const LinkedSymbol*> exportGlobalSymbols() const;
  /// Kernel descriptors whose sections are ready, over all scopes.
  std::vector<const KernelDescriptorSymbol*> collectKernelDescriptors() const;

  /// Lookups in `scope`, falling back to scope 0; null on a miss. A symbol
  /// whose section reaches unresolved names is code 302.
  const LinkedSymbol* lookupSymbol(std::string_view name, std::uint32_t scope, bool includeKernelDescriptors);
  const KernelDescriptorSymbol* lookupKernelDescriptor(std::string_view name, std::uint32_t scope);
  const KernelInfo* lookupKernelInfo(std::string_view name, std::uint32_t scope);

  /// The function, variable or kernel descriptor covering `pc`; no waiting
  /// and no readiness check, so the crash report can call it at any time.
  CodeSymbolInfo findSymbolForPc(std::uint64_t pc) const;

  const std::vector<ElfImage*>& linkedImages() const { return linkedImages_; }
  std::size_t scopeCount() const { return scopeTables_.size(); }
  /// The placed form of an image section, null when not placed.
  const PlacedSection* placedSection(const ElfImage::Section& section) const;
  /// Names that some placed section still waits for.
  std::vector<std::string> pendingNames() const;

private:
  struct LinkState;
  struct Definition {
    std::uint64_t address;
    /// Null for absolute values and imported symbols.
    PlacedSection* section;
  };

  void placeSections(ElfImage& image, LinkState& state);
  void enterSymbols(ElfImage& image, LinkState& state);
  void resolveTouchedNames(LinkState& state);
  void resolveSectionReferences(LinkState& state);
  static std::optional<Definition> findDefinition(const ScopeTable& table, std::string_view name);
  static void resolve(PlacedSection& section, const std::string& name, const Definition& definition);

  void waitForUploads();
  void ensureSectionReady(PlacedSection& section, std::string_view name);
  template <typename Entry>
  Entry* lookup(std::map<std::string, Entry, std::less<>> ScopeTable::*map, std::string_view name,
                std::uint32_t scope, bool check);

  CodeDevice* device_;
  std::vector<ElfImage*> linkedImages_;
  std::map<const ElfImage::Section*, PlacedSection> placedSections_;
  std::vector<ScopeTable> scopeTables_;
  std::map<std::string, std::set<PlacedSection*>, std::less<>> pendingByName_;
  std::set<std::string, std::less<>> weakNames_;
  bool uploadsPending_ = false;
};

/// The symbol covering `pc` over all linkers of `device`: the first answer
/// that names an image section, else the first with a symbol, else none.
QUORVANE_EXPORT CodeSymbolInfo findCodeSymbolForPc(std::uint64_t pc, const CodeDevice& device);

} // namespace quorvane
