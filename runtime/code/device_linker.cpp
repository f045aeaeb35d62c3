/*
 * Builds one device's linked program out of parsed ELF images. link runs each image through
 * placeSections, which places new sections and records their relocations by name or by target
 * section. Then enterSymbols files symbols into the image's local table, the shared scope-0 table,
 * or a weak table merged afterwards where names are free, and the resolution passes give waiting
 * sections their addresses. pendingByName_ carries references that no definition has met yet
 * across link and importGlobalSymbols calls, so a name defined by a later image or an import still
 * reaches sections placed earlier.
 */
#include "code/device_linker.h"

#include <veldo/exception.h>

#include "code/kernel_resource_usage.h"

namespace quorvane {

namespace {

using CodeObjectError = veldo::ErrorCodeException<cudaError>;

// Used only for the duplicate message; every binding other than local and global is named weak,
// the same split enterSymbols uses to choose a table.
const char* bindingWord(std::uint32_t binding) {
  return binding == symbolBindingLocal ? "local" : binding == symbolBindingGlobal ? "global" : "weak";
}

// Adds an entry from one of the weak maps only when the name is in none of the target's four maps,
// so an existing definition of any kind keeps the name.
template <typename Map> void mergeMissing(const Map& from, Map DeviceLinker::ScopeTable::*member,
                                          DeviceLinker::ScopeTable& target) {
  for (const auto& [name, entry] : from)
    if (!target.contains(name))
      (target.*member).emplace(name, entry);
}

/// The symbol's bytes in its image. A NOBITS section has none to decode.
const std::byte* symbolBytes(const ElfImage::Symbol& symbol, const std::string& name) {
  // Callers reach this only for symbols that have a section; a section without contents throws
  // instead of yielding an offset from a null pointer.
  if (!symbol.section->data)
    throw CodeObjectError(cudaErrorInvalidKernelImage, "Symbol %s lies in a section without contents",
                          name.c_str());
  return symbol.section->data + symbol.value;
}

} // namespace

/// The temporary tables and collections of one link.
struct DeviceLinker::LinkState {
  // Points at scopeTables_[0], which every image linked here and every import share.
  ScopeTable* global;
  /// The image's own scope table, or `scopeZeroLocals` for a scope-0 image.
  ScopeTable* local;
  // Lives only for this link, so locals of a scope-0 image resolve that image's references and are
  // gone afterwards. Lookups never see them, and the next scope-0 image cannot clash with them.
  ScopeTable scopeZeroLocals;
  /// Weak definitions, merged into the local and global tables at the end.
  ScopeTable weak;
  // Every name this image defines or references by name; only these are checked against
  // pendingByName_ when the link ends.
  std::set<std::string, std::less<>> touchedNames;
  /// Sections of this image that reference a name.
  std::map<std::string, std::set<PlacedSection*>, std::less<>> localReferences;
  /// Sections of this image that reference a section of it.
  std::map<const ElfImage::Section*, std::set<PlacedSection*>> sectionReferences;
};

// A name counts as present if any of the four maps has it, so within one table a name cannot be
// both, say, a function and an absolute value.
bool DeviceLinker::ScopeTable::contains(std::string_view name) const {
  return symbols.contains(name) || kernelDescriptors.contains(name) || kernelInfos.contains(name) ||
         absoluteValues.contains(name);
}

// Starting with one table makes scopeTables_[0] exist before any link, since imports and exports
// index it directly.
DeviceLinker::DeviceLinker(CodeDevice& device) : device_(&device), scopeTables_(1) {
  device.addLinker(this);
}

DeviceLinker::~DeviceLinker() {
  // The host images go with the sections: no upload may still read them.
  if (uploadsPending_)
    for (auto& [source, placed] : placedSections_)
      placed.waitForUploadQuietly();
  device_->removeLinker(this);
}

void DeviceLinker::link(ElfImage& image) {
  // Set first, so the next lookup waits for the uploads this link starts even if the link throws
  // part way.
  uploadsPending_ = true;
  linkedImages_.push_back(&image);
  std::uint32_t scope = image.scope();
  // The tables grow to cover the scope: scope 5 with two tables resizes to six, leaving tables 2
  // to 4 empty.
  if (scopeTables_.size() < std::size_t(scope) + 1)
    scopeTables_.resize(std::size_t(scope) + 1);

  LinkState state;
  state.global = &scopeTables_[0];
  state.local = scope != 0 ? &scopeTables_[scope] : &state.scopeZeroLocals;

  image.parse();
  placeSections(image, state);
  enterSymbols(image, state);
  // Weak definitions enter tables only after all of this image's strong ones, so a strong local or
  // global of the same name wins; local first, then global, each only where the name is free.
  mergeMissing(state.weak.symbols, &ScopeTable::symbols, *state.local);
  mergeMissing(state.weak.kernelDescriptors, &ScopeTable::kernelDescriptors, *state.local);
  mergeMissing(state.weak.kernelInfos, &ScopeTable::kernelInfos, *state.local);
  mergeMissing(state.weak.absoluteValues, &ScopeTable::absoluteValues, *state.local);
  mergeMissing(state.weak.symbols, &ScopeTable::symbols, *state.global);
  mergeMissing(state.weak.kernelDescriptors, &ScopeTable::kernelDescriptors, *state.global);
  mergeMissing(state.weak.kernelInfos, &ScopeTable::kernelInfos, *state.global);
  mergeMissing(state.weak.absoluteValues, &ScopeTable::absoluteValues, *state.global);
  // Name resolution reads the merged tables, which is why it follows the weak merge.
  resolveTouchedNames(state);
  resolveSectionReferences(state);
}

void DeviceLinker::placeSections(ElfImage& image, LinkState& state) {
  for (ElfImage::Section& section : image.sections()) {
    // The device is set up before each placement, because placing a section puts it in device
    // memory.
    device_->prepareForCode();
    // Sections are keyed by address; a section placed by an earlier link is skipped entirely, its
    // relocations included.
    auto [position, inserted] = placedSections_.try_emplace(&section, section, *device_);
    if (!inserted)
      continue;
    PlacedSection& placed = position->second;
    if (section.relocations.empty()) {
      // Nothing to resolve: the bytes go up as they are. A section that is
      // not loaded has nothing to wait for either, so it is ready too (code
      // that reaches it must not be reported as unresolved).
      placed.completeUnrelocated();
      continue;
    }
    for (const ElfImage::Relocation& relocation : section.relocations) {
      // Relocations without a name carry nothing to resolve here and are skipped.
      if (!relocation.name)
        continue;
      // A reference to a section is settled by resolveSectionReferences at the end of this link,
      // not through names.
      if (relocation.section) {
        placed.referencedSections.insert(relocation.section);
        state.sectionReferences[relocation.section].insert(&placed);
      } else {
        // A named reference is recorded three ways: on the section, in pendingByName_ across
        // links, and in localReferences, so only this image's sections can take a local
        // definition.
        placed.referencedNames.emplace(relocation.name);
        pendingByName_[relocation.name].insert(&placed);
        state.localReferences[relocation.name].insert(&placed);
        state.touchedNames.emplace(relocation.name);
      }
    }
  }
}

void DeviceLinker::enterSymbols(ElfImage& image, LinkState& state) {
  for (const auto& [name, symbol] : image.symbols()) {
    // Local symbols go to this image's scope table, global ones to scope 0, and any other binding
    // to the weak table.
    ScopeTable& table = symbol.binding == symbolBindingLocal    ? *state.local
                        : symbol.binding == symbolBindingGlobal ? *state.global
                                                                : state.weak;
    // Duplicates are checked against all four maps: a second global "f" throws whether the first
    // was a function, a descriptor or an absolute value. Weak names collide here only with other
    // weak names of the same image.
    if (table.contains(name))
      throw CodeObjectError(cudaErrorInvalidKernelImage, "Duplicate %s symbol: \"%s\"",
                            bindingWord(symbol.binding), name.c_str());
    bool weak = symbol.binding != symbolBindingLocal && symbol.binding != symbolBindingGlobal;
    if (weak)
      weakNames_.insert(name);
    state.touchedNames.insert(name);

    // A symbol without a section is an absolute value and keeps its value as given.
    if (!symbol.section) {
      table.absoluteValues.emplace(name, symbol.value);
      continue;
    }
    PlacedSection& placed = placedSections_.at(symbol.section);
    // The address is section base plus symbol value: base 0x1000 and value 0x40 give 0x1040.
    std::uint64_t address = placed.address() + symbol.value;
    switch (symbol.kind) {
    case ElfSymbolKind::ManagedVariableInformation:
      // The registry hands these to the runtime's managed-variable table.
      break;
    case ElfSymbolKind::KernelInformation:
      // Kernel information is stored decoded from the symbol's bytes, not as an address, and
      // findDefinition never offers it for relocations.
      table.kernelInfos.emplace(name, readKernelInfo(symbolBytes(symbol, name), symbol.size, name));
      break;
    case ElfSymbolKind::KernelDescriptor: {
      KernelDescriptorSymbol descriptor;
      // The base part is assigned through a reference, so the descriptor gets the same fields a
      // plain symbol would before its resource usage is decoded.
      static_cast<LinkedSymbol&>(descriptor) = LinkedSymbol{name, address, symbol.size, weak, &placed};
      descriptor.usage =
          readKernelResourceUsage(symbolBytes(symbol, name), symbol.size, image.machineId(), name);
      table.kernelDescriptors.emplace(name, std::move(descriptor));
      break;
    }
    case ElfSymbolKind::Function:
    case ElfSymbolKind::Variable:
      table.symbols.emplace(name, LinkedSymbol{name, address, symbol.size, weak, &placed});
      break;
    }
  }
}

// Tables are checked in this order: functions and variables, then kernel descriptors, then
// absolute values. The first hit is the definition.
std::optional<DeviceLinker::Definition> DeviceLinker::findDefinition(const ScopeTable& table,
                                                                     std::string_view name) {
  if (auto found = table.symbols.find(name); found != table.symbols.end())
    return Definition{found->second.address, found->second.section};
  if (auto found = table.kernelDescriptors.find(name); found != table.kernelDescriptors.end())
    return Definition{found->second.address, found->second.section};
  if (auto found = table.absoluteValues.find(name); found != table.absoluteValues.end())
    return Definition{found->second, nullptr};
  return std::nullopt;
}

// A section keeps the first definition it gets for a name; the definition's section becomes a
// dependency, so the readiness walk in lookups follows it.
void DeviceLinker::resolve(PlacedSection& section, const std::string& name, const Definition& definition) {
  // A ready section has been built; a late definition must not grow its
  // cleared bookkeeping again.
  if (section.ready || section.resolvedNames.contains(name))
    return;
  section.resolvedNames.emplace(name, definition.address);
  if (definition.section)
    section.dependencies.insert(definition.section);
  // The section finalizes only once every referenced name and section has an address.
  section.finalizeIfResolved();
}

void DeviceLinker::resolveTouchedNames(LinkState& state) {
  // Example: image B defines a global "g" that a section of an earlier image A waits for. "g" is
  // touched by B, but A's section is not in B's localReferences, so it falls to the global lookup
  // below and "g" leaves pendingByName_.
  for (const std::string& name : state.touchedNames) {
    auto pending = pendingByName_.find(name);
    if (pending == pendingByName_.end())
      continue;
    std::set<PlacedSection*>& waiting = pending->second;
    if (std::optional<Definition> local = findDefinition(*state.local, name)) {
      // A local definition serves this image only.
      if (auto references = state.localReferences.find(name); references != state.localReferences.end())
        for (PlacedSection* section : references->second) {
          resolve(*section, name, *local);
          waiting.erase(section);
        }
    }
    // Whatever still waits is another image's and takes the global
    // definition. A weak definition sits in the local and the global table
    // at once; it must resolve earlier images' references too, or they would
    // wait for a name that is defined.
    if (!waiting.empty())
      if (std::optional<Definition> global = findDefinition(*state.global, name)) {
        for (PlacedSection* section : waiting)
          resolve(*section, name, *global);
        waiting.clear();
      }
    // A name stays pending while any section still waits for it, so a later link or import can
    // supply it.
    if (waiting.empty())
      pendingByName_.erase(pending);
  }
}

void DeviceLinker::resolveSectionReferences(LinkState& state) {
  for (const auto& [target, referencing] : state.sectionReferences) {
    // Each target is a section of this image and was placed by placeSections before its
    // relocations were recorded.
    PlacedSection& placedTarget = placedSections_.at(target);
    for (PlacedSection* section : referencing) {
      // A section that is already ready is left alone, as in resolve.
      if (section->ready)
        continue;
      section->sectionAddresses.emplace(target, placedTarget.address());
      section->dependencies.insert(&placedTarget);
      section->finalizeIfResolved();
    }
  }
}

void DeviceLinker::importGlobalSymbols(const LinkedSymbol* const* symbols, std::size_t count) {
  uploadsPending_ = true;
  ScopeTable& global = scopeTables_[0];
  for (std::size_t index = 0; index < count; ++index) {
    const LinkedSymbol& symbol = *symbols[index];
    // A clash is tolerated only when the incoming symbol is weak and the earlier name was recorded
    // as weak; weakNames_ remembers weak names from links and earlier imports alike.
    if (global.contains(symbol.name)) {
      if (symbol.weak && weakNames_.contains(symbol.name))
        continue;
      throw CodeObjectError(cudaErrorInvalidKernelImage, "Duplicate global symbol: \"%s\"", symbol.name.c_str());
    }
    if (symbol.weak)
      weakNames_.insert(symbol.name);
    // The copy has no section, so lookups skip the readiness walk for it and exportGlobalSymbols
    // passes it on to further children.
    global.symbols.emplace(symbol.name, LinkedSymbol{symbol.name, symbol.address, symbol.size, symbol.weak, nullptr});
    auto pending = pendingByName_.find(symbol.name);
    if (pending == pendingByName_.end())
      continue;
    // The sections stay in the pending set; the imported symbol has no
    // section to depend on.
    for (PlacedSection* section : pending->second) {
      if (section->ready)
        continue;
      // Unlike resolve, this overwrites an address the section already had for the name.
      section->resolvedNames.insert_or_assign(symbol.name, symbol.address);
      section->finalizeIfResolved();
    }
  }
}

// Returns pointers into the scope-0 map, valid while this linker keeps those entries; kernel
// descriptors and absolute values are never exported.
std::vector<const LinkedSymbol*> DeviceLinker::exportGlobalSymbols() const {
  std::vector<const LinkedSymbol*> exported;
  for (const auto& [name, symbol] : scopeTables_[0].symbols)
    if (!symbol.section || symbol.section->ready)
      exported.push_back(&symbol);
  return exported;
}

// Every stored descriptor was entered with a placed section, so the section pointer is never null
// here.
std::vector<const KernelDescriptorSymbol*> DeviceLinker::collectKernelDescriptors() const {
  std::vector<const KernelDescriptorSymbol*> descriptors;
  for (const ScopeTable& table : scopeTables_)
    for (const auto& [name, descriptor] : table.kernelDescriptors)
      if (descriptor.section->ready)
        descriptors.push_back(&descriptor);
  return descriptors;
}

const PlacedSection* DeviceLinker::placedSection(const ElfImage::Section& section) const {
  auto found = placedSections_.find(&section);
  return found == placedSections_.end() ? nullptr : &found->second;
}

// Each name appears once even if several sections wait for it; a section that already holds an
// address for the name through an import does not count.
std::vector<std::string> DeviceLinker::pendingNames() const {
  std::vector<std::string> names;
  for (const auto& [name, sections] : pendingByName_)
    for (const PlacedSection* section : sections)
      if (!section->ready && !section->resolvedNames.contains(name)) {
        names.push_back(name);
        break;
      }
  return names;
}

} // namespace quorvane
