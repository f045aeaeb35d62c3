/*
 * Keeps host-side symbol entries per owning code-object registry and per scope, found by name or
 * by the host pointer compiled code registered. Each owner owns its entries and its name maps, but
 * the host-pointer map is shared, so getOrCreate can hand one owner an entry another owner
 * created. The tables record such aliasing so removeOwner can scrub names left pointing at entries
 * it deletes. A process-wide counter is bumped before entries are destroyed, and every map access
 * happens under the registry lock.
 */
#include "code/host_symbol_registry.h"

#include <atomic>
#include <mutex>

#include <llvm/ADT/SmallPtrSet.h>
#include <veldo/exception.h>

namespace quorvane {
namespace {

std::atomic<std::uint64_t> forgetCount{0};

/// Before the entries go: a cached lookup that reads the new count looks
/// again.
void forgetEntries() noexcept { forgetCount.fetch_add(1, std::memory_order_acq_rel); }

} // namespace

// The acquire load pairs with the acq_rel increment in forgetEntries.
std::uint64_t forgottenEntriesGeneration() noexcept { return forgetCount.load(std::memory_order_acquire); }

template <typename Entry> HostSymbolRegistry<Entry>::HostSymbolRegistry() = default;

// Destroying the registry destroys every entry, so the generation moves first.
template <typename Entry> HostSymbolRegistry<Entry>::~HostSymbolRegistry() { forgetEntries(); }

template <typename Entry>
Entry* HostSymbolRegistry<Entry>::getOrCreate(std::string_view name, std::uint32_t scope, CodeObjectRegistry* owner,
                                              const void* hostPointer) {
  std::lock_guard guard(lock_);
  // owners_[owner] creates the owner's tables on first use; the scope vector grows to scope + 1
  // maps, so scope 3 on a new owner makes four.
  OwnerTables& tables = owners_[owner];
  if (tables.scopes.size() <= scope)
    tables.scopes.resize(std::size_t(scope) + 1);
  llvm::StringMap<Entry*>& names = tables.scopes[scope];

  Entry* entry;
  if (auto found = names.find(name); found != names.end()) {
    entry = found->second;
  } else {
    // On a name miss, an entry already registered under the same host pointer is reused, possibly
    // another owner's; a new entry, owned by this owner, is made only when neither matches.
    if (auto known = byHostPointer_.find(hostPointer); known != byHostPointer_.end()) {
      entry = known->second;
    } else {
      tables.entries.push_back(std::make_unique<Entry>(hostPointer, std::string(name), scope, owner));
      entry = tables.entries.back().get();
    }
    try {
      names.try_emplace(name, entry);
    } catch (...) {
      // If the name insert throws, a just-created entry is dropped so none is left without a name;
      // a reused entry is left in place.
      if (!tables.entries.empty() && tables.entries.back().get() == entry)
        tables.entries.pop_back();
      throw;
    }
    // This owner's names now reach another owner's entry, which removeOwner must scrub.
    if (entry->owner != owner)
      tables.aliasesOtherOwners = true;
  }
  // Null pointers are never indexed; try_emplace keeps an earlier mapping, so a name hit with a
  // new pointer adds that pointer as a second key.
  if (hostPointer)
    byHostPointer_.try_emplace(hostPointer, entry);
  return entry;
}

template <typename Entry> Entry* HostSymbolRegistry<Entry>::lookupHostPointer(const void* hostPointer) const {
  std::lock_guard guard(lock_);
  auto found = byHostPointer_.find(hostPointer);
  if (found == byHostPointer_.end())
    throw veldo::ErrorCodeException<cudaError>(cudaErrorInvalidValue, "Kernel stub pointer has not been registered");
  return found->second;
}

template <typename Entry> void HostSymbolRegistry<Entry>::removeOwner(CodeObjectRegistry* owner) {
  std::lock_guard guard(lock_);
  auto removed = owners_.find(owner);
  if (removed == owners_.end())
    return;
  // Bumped before any entry goes; the entries are destroyed when the owner's tables are erased at
  // the end.
  forgetEntries();
  llvm::SmallPtrSet<Entry*, 16> entries;
  for (const std::unique_ptr<Entry>& entry : removed->second.entries)
    entries.insert(entry.get());

  for (auto position = byHostPointer_.begin(); position != byHostPointer_.end();) {
    // Advancing before the erase keeps the loop iterator valid.
    auto current = position++;
    if (entries.contains(current->second))
      byHostPointer_.erase(current);
  }
  // A name another owner gave one of these entries would be left leading to
  // a deleted entry.
  for (auto& [other, tables] : owners_) {
    // Only owners flagged by getOrCreate can name a foreign entry, so the rest are skipped.
    if (other == owner || !tables.aliasesOtherOwners)
      continue;
    for (llvm::StringMap<Entry*>& names : tables.scopes)
      for (auto position = names.begin(); position != names.end();) {
        auto current = position++;
        if (entries.contains(current->second))
          names.erase(current);
      }
  }
  owners_.erase(removed);
}

// The member definitions are in this file, so these lines provide them for the two entry types.
template class HostSymbolRegistry<RegisteredKernel>;
template class HostSymbolRegistry<RegisteredVariable>;

DeviceKernel* KernelRegistry::findByKernelObject(std::uint64_t kernelObject) const {
  // Scans every entry linearly, taking the registry lock before each entry's lock; the first
  // kernel whose descriptor address matches is returned.
  std::lock_guard guard(lock_);
  for (const auto& [owner, tables] : owners_)
    for (const std::unique_ptr<RegisteredKernel>& entry : tables.entries) {
      // The device list may grow under a concurrent first resolution.
      std::lock_guard entryGuard(entry->lock);
      for (const std::unique_ptr<DeviceKernel>& kernel : entry->devices)
        if (kernel && kernel->descriptor && kernel->descriptor->address == kernelObject)
          return kernel.get();
    }
  return nullptr;
}

} // namespace quorvane
