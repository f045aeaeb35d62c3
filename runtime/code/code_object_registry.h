// A set of registered code objects and, per device where they have been
// needed, the linker they are linked into.
//
// Registries form a chain towards the root (the runtime's own code, then the
// application's, then one per loaded module). Lookups start at the symbol
// owner's registry and walk up the chain, so everything sees the runtime's
// globals. Registration is cheap until a device is used: an image is parsed
// at once but linked only into linkers that exist; the first lookup on a
// device creates its linker, which links every registered image of the
// device's architecture.
//
// Lock order: a device's set-up mutex, then registry mutexes, a child's
// before its parent's. A device's set-up takes the runtime registry's mutex
// (it imports the library device variable into that linker), and linking
// places code on the device, which needs it set up. So every path that will
// link for a device sets that device up before it takes any registry mutex;
// under a registry mutex the device's set-up then returns at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include <quorvane/export.h>

#include "code/code_object_environment.h"
#include "code/device_linker.h"
#include "code/elf_image.h"

namespace quorvane {

class QUORVANE_EXPORT CodeObjectRegistry {
public:
  /// An empty registry below `parent` (none for the root) whose scope ids
  /// continue after `counter`.
  CodeObjectRegistry(CodeObjectEnvironment& environment, CodeObjectRegistry* parent, std::uint32_t counter);
  CodeObjectRegistry(const CodeObjectRegistry&) = delete;
  /// Takes over the other registry's parent, images, linkers and counter,
  /// leaving it empty with counter 0; this registry's previous linkers and
  /// images are destroyed first. Neither mutex is taken.
  CodeObjectRegistry& operator=(CodeObjectRegistry&& other);
  /// Destroys the linkers in ordinal order, then the images.
  ~CodeObjectRegistry();

  /// Registers and parses an image (referenced, not copied) and links it
  /// into the existing linkers of its architecture (`ordinal` -1) or into
  /// the given device's linker. A malformed image is not kept.
  void registerImage(const void* image, std::uint64_t size, std::uint32_t scope, std::int32_t ordinal);

  /// The linker for a device, created on first use: it imports the parent
  /// linker's globals as they are now and links the registered images of
  /// its architecture (without the last one with `skipLastImage`). The
  /// caller holds mutex() and has set the device up (prepareDevice), unless
  /// it runs inside that device's set-up.
  DeviceLinker& getDeviceLinker(std::int32_t ordinal, bool skipLastImage);

  /// Runs the set-up of the device behind `ordinal` (none for an ordinal
  /// outside the devices); called before any registry mutex is taken.
  void prepareDevice(std::int32_t ordinal);

  /// Lookups along the parent chain; a name that no registry provides is
  /// code 200 (the symbol-not-found message), never null.
  const LinkedSymbol* lookupSymbol(std::int32_t ordinal, std::string_view name, std::uint32_t scope,
                                   bool includeKernelDescriptors);
  /// `name` includes ".kd".
  const KernelDescriptorSymbol* lookupKernelDescriptor(std::int32_t ordinal, std::string_view name,
                                                       std::uint32_t scope);
  /// `name` includes ".ki".
  const KernelInfo* lookupKernelInfo(std::int32_t ordinal, std::string_view name, std::uint32_t scope);

  /// Ready kernel descriptors, one list per existing linker in ordinal order.
  std::vector<std::vector<const KernelDescriptorSymbol*>> collectKernelDescriptors();

  /// Increments the scope counter under the mutex and returns its new value.
  std::uint32_t nextScopeId();
  std::uint32_t scopeCounter() const { return counter_; }

  std::recursive_mutex& mutex() { return mutex_; }
  CodeObjectRegistry* parent() const { return parent_; }
  CodeObjectEnvironment& environment() const { return *environment_; }
  const std::vector<std::unique_ptr<ElfImage>>& images() const { return images_; }
  /// The linker for a device if it exists; null otherwise.
  DeviceLinker* existingLinker(std::int32_t ordinal) const;

private:
  template <typename Result, typename Lookup>
  Result* lookupAlongChain(std::int32_t ordinal, std::string_view name, std::uint32_t scope, const char* kind,
                           Lookup lookup);
  void destroyContents();

  /// Taken after any device's set-up mutex and before the parent's (see the
  /// lock order above).
  std::recursive_mutex mutex_;
  CodeObjectRegistry* parent_;
  std::vector<std::unique_ptr<ElfImage>> images_;
  std::vector<std::unique_ptr<DeviceLinker>> linkers_;
  std::uint32_t counter_;
  CodeObjectEnvironment* environment_;
};

/// Raises the lookup failure for `name`: code 200 "No %s%ssymbol ..." naming
/// the device's architecture and the likely causes (`kind` is the lookup's
/// kind word, or null), or code 101 for an ordinal outside the devices.
[[noreturn]] QUORVANE_EXPORT void throwSymbolNotFound(CodeObjectEnvironment& environment, std::string_view name,
                                                      std::uint32_t scope, std::int32_t ordinal,
                                                      const char* kind);

/// Code 101 "Device ID %i is out of range (%lu devices)".
[[noreturn]] void throwDeviceOutOfRange(std::int32_t ordinal, std::size_t count);

} // namespace quorvane
