// Host pointers to registered kernels and variables.
//
// Host code names a kernel by its host stub (or a module's function handle)
// and a device variable by the address of its host shadow. Entries are
// created at registration without touching any device, grouped by the
// code-object registry that owns their code (their owner) and by local
// scope, and found again by host pointer on every launch.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/ADT/StringMap.h>
#include <quorvane/export.h>

#include "code/registered_symbols.h"
#include "foundation/byte_spin_lock.h"

namespace quorvane {

class CodeObjectRegistry;

/// Counts the times any registry forgot entries (an owner removed, a
/// registry destroyed). A lookup cached at one count names entries that
/// still exist while the count is unchanged; a registry built where a
/// destroyed one was does not reuse its count.
QUORVANE_EXPORT std::uint64_t forgottenEntriesGeneration() noexcept;

template <typename Entry> class QUORVANE_EXPORT HostSymbolRegistry {
public:
  HostSymbolRegistry();
  HostSymbolRegistry(const HostSymbolRegistry&) = delete;
  HostSymbolRegistry& operator=(const HostSymbolRegistry&) = delete;
  /// Deletes every entry and its device records.
  ~HostSymbolRegistry();

  /// The entry of `name` in the owner's `scope`, else the entry already
  /// registered for `hostPointer` (which becomes known under this name
  /// too), else a new one. A null host pointer makes an entry that is found
  /// by name only.
  Entry* getOrCreate(std::string_view name, std::uint32_t scope, CodeObjectRegistry* owner,
                     const void* hostPointer);

  /// Deletes the owner's entries (a module being unloaded) and every way to
  /// reach them: host pointers, and names other owners gave them.
  void removeOwner(CodeObjectRegistry* owner);

protected:
  /// The entry of a host pointer, or code 1 "Kernel stub pointer has not
  /// been registered".
  Entry* lookupHostPointer(const void* hostPointer) const;

  struct OwnerTables {
    /// In creation order; owned.
    llvm::SmallVector<std::unique_ptr<Entry>, 0> entries;
    /// Name -> entry, indexed by local scope id.
    llvm::SmallVector<llvm::StringMap<Entry*>, 0> scopes;
    /// Some name here leads to another owner's entry.
    bool aliasesOtherOwners = false;
  };

  mutable ByteSpinLock lock_;
  llvm::DenseMap<CodeObjectRegistry*, OwnerTables> owners_;
  llvm::DenseMap<const void*, Entry*> byHostPointer_;
};

extern template class HostSymbolRegistry<RegisteredKernel>;
extern template class HostSymbolRegistry<RegisteredVariable>;

class QUORVANE_EXPORT KernelRegistry : public HostSymbolRegistry<RegisteredKernel> {
public:
  /// Code 1 for a host function that was never registered.
  RegisteredKernel* lookupHostStub(const void* hostStub) const { return lookupHostPointer(hostStub); }
  /// The resolved kernel whose descriptor lies at `kernelObject`, or null;
  /// a linear walk for error reports.
  DeviceKernel* findByKernelObject(std::uint64_t kernelObject) const;
};

class QUORVANE_EXPORT VariableRegistry : public HostSymbolRegistry<RegisteredVariable> {
public:
  RegisteredVariable* lookupHostAddress(const void* hostAddress) const { return lookupHostPointer(hostAddress); }
};

} // namespace quorvane
