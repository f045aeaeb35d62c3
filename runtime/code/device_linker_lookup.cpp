// Lookups of a per-device linker: waiting for uploads, the readiness walk and
// the program-counter search.
#include "code/device_linker.h"

#include <exception>
#include <functional>
#include <type_traits>

#include <veldo/exception.h>

namespace quorvane {

// When nothing was linked or imported since the last wait that finished without failure, there is
// nothing to wait for.
void DeviceLinker::waitForUploads() {
  if (!uploadsPending_)
    return;
  // Pending until every section's bytes are on the device. Every upload is
  // waited for, and each failed one started again, before the first failure
  // is thrown: the next lookup waits for all the repeats at once.
  std::exception_ptr failure;
  for (auto& [source, placed] : placedSections_) {
    try {
      placed.waitForUpload();
    } catch (...) {
      if (!failure)
        failure = std::current_exception();
    }
  }
  if (failure)
    std::rethrow_exception(failure);
  // Cleared only here, after every upload succeeded.
  uploadsPending_ = false;
}

void DeviceLinker::ensureSectionReady(PlacedSection& section, std::string_view name) {
  // The fast path needs both readiness and an empty dependency set, because a ready section may
  // still reach one that is not built.
  if (section.ready && section.dependencies.empty())
    return;
  std::set<PlacedSection*> reached;
  // Depth-first walk over dependencies; the reached set stops it at sections that reach each
  // other.
  std::vector<PlacedSection*> toVisit{&section};
  bool allReady = true;
  while (!toVisit.empty()) {
    PlacedSection* current = toVisit.back();
    toVisit.pop_back();
    if (!reached.insert(current).second)
      continue;
    allReady &= current->ready;
    toVisit.insert(toVisit.end(), current->dependencies.begin(), current->dependencies.end());
  }
  if (allReady) {
    // Everything it reaches is built: later lookups skip the walk.
    section.dependencies.clear();
    return;
  }
  // Names are gathered over every reached section, then deduplicated and sorted by the set. For
  // example, if the symbol's section needs section T and T references an undefined "h", "h" is
  // listed.
  std::set<std::string_view> unresolved;
  for (const PlacedSection* current : reached)
    for (const std::string& referenced : current->referencedNames)
      if (!current->resolvedNames.contains(referenced))
        unresolved.insert(referenced);
  std::string list;
  for (std::string_view referenced : unresolved)
    list.append("\n    \"").append(referenced).append("\"");
  throw veldo::ErrorCodeException<cudaError>(cudaErrorSharedObjectSymbolNotFound,
                                             "Section containing symbol \"%s\" reaches unresolved symbols: %s",
                                             std::string(name).c_str(), list.c_str());
}

template <typename Entry>
Entry* DeviceLinker::lookup(std::map<std::string, Entry, std::less<>> ScopeTable::*map, std::string_view name,
                            std::uint32_t scope, bool check) {
  waitForUploads();
  // Scope first, then scope 0. With scope 0 the table is searched once because the loop stops
  // after index 0, and a scope past the tables, say 7 of 3, falls straight to scope 0.
  for (std::uint32_t index : {scope, 0u}) {
    if (index < scopeTables_.size()) {
      auto& entries = scopeTables_[index].*map;
      if (auto found = entries.find(name); found != entries.end()) {
        // Only entries derived from LinkedSymbol carry a section; for KernelInfo the check is
        // compiled out.
        if constexpr (std::is_base_of_v<LinkedSymbol, Entry>)
          if (check && found->second.section)
            ensureSectionReady(*found->second.section, name);
        return &found->second;
      }
    }
    if (index == 0)
      break;
  }
  return nullptr;
}

const LinkedSymbol* DeviceLinker::lookupSymbol(std::string_view name, std::uint32_t scope,
                                               bool includeKernelDescriptors) {
  waitForUploads();
  // Within a scope, functions and variables are tried before kernel descriptors, and a hit in the
  // requested scope wins over scope 0.
  for (std::uint32_t index : {scope, 0u}) {
    if (index < scopeTables_.size()) {
      ScopeTable& table = scopeTables_[index];
      LinkedSymbol* found = nullptr;
      if (auto symbol = table.symbols.find(name); symbol != table.symbols.end())
        found = &symbol->second;
      else if (includeKernelDescriptors)
        if (auto descriptor = table.kernelDescriptors.find(name); descriptor != table.kernelDescriptors.end())
          found = &descriptor->second;
      if (found) {
        // Imported symbols have no section and skip the readiness walk.
        if (found->section)
          ensureSectionReady(*found->section, name);
        return found;
      }
    }
    if (index == 0)
      break;
  }
  return nullptr;
}

const KernelDescriptorSymbol* DeviceLinker::lookupKernelDescriptor(std::string_view name, std::uint32_t scope) {
  return lookup(&ScopeTable::kernelDescriptors, name, scope, true);
}

const KernelInfo* DeviceLinker::lookupKernelInfo(std::string_view name, std::uint32_t scope) {
  return lookup(&ScopeTable::kernelInfos, name, scope, false);
}

CodeSymbolInfo DeviceLinker::findSymbolForPc(std::uint64_t pc) const {
  // A size of 0 never covers anything. With address 0x1000 and size 0x20, pc 0x101f is covered and
  // 0x1020 is not; subtracting rather than adding avoids overflowing address plus size.
  auto covers = [pc](const LinkedSymbol& symbol) { return symbol.address <= pc && pc - symbol.address < symbol.size; };
  // Scopes are searched from 0 up, and within one, functions and variables before descriptors,
  // each in name order; the first cover is the answer.
  for (std::uint32_t index = 0; index < scopeTables_.size(); ++index) {
    const ScopeTable& table = scopeTables_[index];
    const LinkedSymbol* match = nullptr;
    for (const auto& [name, symbol] : table.symbols)
      if (covers(symbol)) {
        match = &symbol;
        break;
      }
    if (!match)
      for (const auto& [name, descriptor] : table.kernelDescriptors)
        if (covers(descriptor)) {
          match = &descriptor;
          break;
        }
    if (!match)
      continue;
    CodeSymbolInfo info;
    info.symbol = match;
    info.offset = pc - match->address;
    info.scope = index;
    if (const PlacedSection* placed = match->section) {
      info.section = placed->source;
      info.sectionOffset = match->address - placed->address();
      for (const ElfImage* image : linkedImages_) {
        const auto& sections = image->sections();
        // The owning image is the one whose sections vector holds the section; std::less_equal
        // gives a total order even for pointers into different vectors.
        std::less_equal<const ElfImage::Section*> notAfter;
        if (!sections.empty() && notAfter(sections.data(), placed->source) &&
            notAfter(placed->source, &sections.back())) {
          info.image = image;
          break;
        }
      }
    }
    return info;
  }
  return {};
}

// Prefers the first linker answer that names both image and section, otherwise the first with only
// a symbol, such as one imported without a section; otherwise the result is empty.
CodeSymbolInfo findCodeSymbolForPc(std::uint64_t pc, const CodeDevice& device) {
  CodeSymbolInfo first;
  for (const DeviceLinker* linker : device.linkers()) {
    CodeSymbolInfo info = linker->findSymbolForPc(pc);
    if (info.image && info.section)
      return info;
    if (!first.symbol && info.symbol)
      first = info;
  }
  return first;
}

} // namespace quorvane
