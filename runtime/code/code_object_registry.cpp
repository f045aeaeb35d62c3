/*
 * Keeps the registered ELF images of one registry and a lazily created DeviceLinker per device
 * ordinal, and answers symbol lookups by walking the parent chain. registerImage parses an image,
 * reports its managed-variable objects to the environment, and links it into linkers that already
 * exist. getDeviceLinker builds a device's linker on first need, importing the parent's ready
 * globals and linking every earlier image of that architecture. Each public path that may link
 * calls prepareDevice before taking mutex_, and a child's mutex is held while the parent's is
 * taken, never the reverse.
 */
#include "code/code_object_registry.h"

#include <utility>

#include <veldo/exception.h>

namespace quorvane {

namespace {

// Resolves an ordinal to its device and throws for a negative one or one at or past the count:
// with two devices, ordinals 0 and 1 pass and 2 throws.
CodeDevice& deviceAt(std::span<CodeDevice* const> devices, std::int32_t ordinal) {
  if (ordinal < 0 || static_cast<std::size_t>(ordinal) >= devices.size())
    throwDeviceOutOfRange(ordinal, devices.size());
  return *devices[ordinal];
}

// An image serves a device only when its ELF machine id equals the device's; registration and
// linker creation both skip or refuse images that fail this.
bool belongsTo(const ElfImage& image, const CodeDevice& device) {
  return image.machineId() == device.elfMachine();
}

} // namespace

CodeObjectRegistry::CodeObjectRegistry(CodeObjectEnvironment& environment, CodeObjectRegistry* parent,
                                       std::uint32_t counter)
    : parent_(parent), counter_(counter), environment_(&environment) {}

// Self-assignment returns at once, since destroyContents would otherwise free the very linkers and
// images about to be taken over.
CodeObjectRegistry& CodeObjectRegistry::operator=(CodeObjectRegistry&& other) {
  if (this == &other)
    return *this;
  destroyContents();
  parent_ = std::exchange(other.parent_, nullptr);
  images_ = std::exchange(other.images_, {});
  linkers_ = std::exchange(other.linkers_, {});
  counter_ = std::exchange(other.counter_, 0);
  // The environment pointer is copied rather than exchanged, so the moved-from registry still
  // reaches the same environment.
  environment_ = other.environment_;
  return *this;
}

CodeObjectRegistry::~CodeObjectRegistry() { destroyContents(); }

void CodeObjectRegistry::destroyContents() {
  // Linkers first: they wait for their uploads and leave their devices
  // while the images they were linked from still exist.
  for (std::unique_ptr<DeviceLinker>& linker : linkers_)
    linker.reset();
  linkers_.clear();
  for (std::unique_ptr<ElfImage>& image : images_)
    image.reset();
  images_.clear();
}

void CodeObjectRegistry::registerImage(const void* bytes, std::uint64_t size, std::uint32_t scope,
                                       std::int32_t ordinal) {
  std::span<CodeDevice* const> devices = environment_->devices();
  // A given device's linker may be created here. Existing linkers belong to
  // devices whose set-up is done or, on another thread, past its one use of
  // a registry, so waiting for it under the mutex cannot close a cycle.
  prepareDevice(ordinal);
  std::lock_guard guard(mutex_);
  images_.push_back(std::make_unique<ElfImage>(bytes, size, scope));
  ElfImage& image = *images_.back();
  try {
    image.parse();
  } catch (...) {
    // A linker created later must not link what was parsed of it.
    images_.pop_back();
    throw;
  }

  // Only managed-variable information symbols reach the environment. A local one is keyed by the
  // image's scope and any other by scope 0, and a weak one is passed as not defining the variable.
  for (const auto& [name, symbol] : image.symbols()) {
    if (symbol.kind != ElfSymbolKind::ManagedVariableInformation)
      continue;
    // The initial bytes point into the image's own data at the symbol's offset, or are null for an
    // absolute symbol or a section without contents.
    const void* initialBytes = symbol.section && symbol.section->data ? symbol.section->data + symbol.value : nullptr;
    // The last three characters of the name are cut off, so "counter.mi" becomes "counter".
    environment_->addManagedVariableInfo(symbol.binding == symbolBindingLocal ? image.scope() : 0,
                                         name.substr(0, name.size() - 3), symbol.size,
                                         symbol.binding != symbolBindingWeak, initialBytes, image.scope(), ordinal);
  }

  // With ordinal -1 the image goes into each existing linker whose device matches its
  // architecture; devices without a linker yet pick it up when getDeviceLinker later links all
  // registered images.
  if (ordinal < 0) {
    for (std::size_t index = 0; index < linkers_.size(); ++index)
      if (linkers_[index] && index < devices.size() && belongsTo(image, *devices[index]))
        linkers_[index]->link(image);
    return;
  }
  // A mismatch throws after the image is already kept and its managed variables already reported.
  if (!belongsTo(image, deviceAt(devices, ordinal)))
    throw veldo::ErrorCodeException<cudaError>(cudaErrorInvalidDevice, "Wrong device code architecture for device.");
  // skipLastImage is true because a linker created by this call would otherwise link the image
  // just pushed, and this explicit link would then repeat it.
  getDeviceLinker(ordinal, true).link(image);
}

DeviceLinker& CodeObjectRegistry::getDeviceLinker(std::int32_t ordinal, bool skipLastImage) {
  if (DeviceLinker* existing = existingLinker(ordinal))
    return *existing;
  // The ordinal is checked before the vector grows, so that a wild one
  // cannot ask for a huge table.
  CodeDevice& device = deviceAt(environment_->devices(), ordinal);
  if (linkers_.size() <= static_cast<std::size_t>(ordinal))
    linkers_.resize(static_cast<std::size_t>(ordinal) + 1);
  // The new linker is stored before the parent import and the linking, so a throw from either
  // leaves it in place and a later call returns it as it stands.
  linkers_[ordinal] = std::make_unique<DeviceLinker>(device);
  DeviceLinker& linker = *linkers_[ordinal];

  // The parent's linker for the same ordinal is fetched or created under the parent's mutex, which
  // may recurse further up the chain; only its ready and imported globals come back.
  if (parent_) {
    std::vector<const LinkedSymbol*> globals;
    {
      std::lock_guard parentGuard(parent_->mutex_);
      globals = parent_->getDeviceLinker(ordinal, false).exportGlobalSymbols();
    }
    linker.importGlobalSymbols(globals.data(), globals.size());
  }
  // With three images and skipLastImage, count is 2 and the third is left to the caller; with no
  // images it is 0.
  std::size_t count = images_.size() - (skipLastImage && !images_.empty() ? 1 : 0);
  for (std::size_t index = 0; index < count; ++index)
    if (belongsTo(*images_[index], device))
      linker.link(*images_[index]);
  return linker;
}

// An ordinal of -1 or one past the devices sets nothing up; deviceAt reports a bad ordinal later,
// where one is required.
void CodeObjectRegistry::prepareDevice(std::int32_t ordinal) {
  std::span<CodeDevice* const> devices = environment_->devices();
  if (ordinal >= 0 && static_cast<std::size_t>(ordinal) < devices.size())
    devices[ordinal]->prepareForCode();
}

// Out-of-range ordinals give null, as does a slot below the table's size whose device never got a
// linker, since resize leaves those slots empty.
DeviceLinker* CodeObjectRegistry::existingLinker(std::int32_t ordinal) const {
  if (ordinal < 0 || static_cast<std::size_t>(ordinal) >= linkers_.size())
    return nullptr;
  return linkers_[ordinal].get();
}

template <typename Result, typename Lookup>
Result* CodeObjectRegistry::lookupAlongChain(std::int32_t ordinal, std::string_view name, std::uint32_t scope,
                                             const char* kind, Lookup lookup) {
  // The lookup may create linkers along the chain, which link for the device.
  prepareDevice(ordinal);
  // Each registry's mutex is held only for its own step; getDeviceLinker may still take the
  // parent's mutex inside it, which keeps the child-before-parent order.
  for (CodeObjectRegistry* registry = this; registry;) {
    std::lock_guard guard(registry->mutex_);
    // The linker is created if missing, so a lookup is what first links a device's registered
    // images.
    if (Result* found = lookup(registry->getDeviceLinker(ordinal, false)))
      return found;
    registry = registry->parent_;
  }
  // Reached only when no registry on the chain answers; throwSymbolNotFound never returns, so no
  // value is needed after the loop.
  throwSymbolNotFound(*environment_, name, scope, ordinal, kind);
}

const LinkedSymbol* CodeObjectRegistry::lookupSymbol(std::int32_t ordinal, std::string_view name,
                                                     std::uint32_t scope, bool includeKernelDescriptors) {
  // With kernel descriptors excluded, the failure message names the kind "non-kernel-descriptor";
  // with them included, no kind word is given.
  return lookupAlongChain<const LinkedSymbol>(
      ordinal, name, scope, includeKernelDescriptors ? nullptr : "non-kernel-descriptor",
      [&](DeviceLinker& linker) { return linker.lookupSymbol(name, scope, includeKernelDescriptors); });
}

const KernelDescriptorSymbol* CodeObjectRegistry::lookupKernelDescriptor(std::int32_t ordinal, std::string_view name,
                                                                         std::uint32_t scope) {
  return lookupAlongChain<const KernelDescriptorSymbol>(
      ordinal, name, scope, "kernel descriptor",
      [&](DeviceLinker& linker) { return linker.lookupKernelDescriptor(name, scope); });
}

const KernelInfo* CodeObjectRegistry::lookupKernelInfo(std::int32_t ordinal, std::string_view name,
                                                       std::uint32_t scope) {
  return lookupAlongChain<const KernelInfo>(
      ordinal, name, scope, "kernel information object",
      [&](DeviceLinker& linker) { return linker.lookupKernelInfo(name, scope); });
}

// Slots without a linker are skipped, so an entry's position equals its ordinal only when no lower
// ordinal lacks a linker.
std::vector<std::vector<const KernelDescriptorSymbol*>> CodeObjectRegistry::collectKernelDescriptors() {
  std::lock_guard guard(mutex_);
  std::vector<std::vector<const KernelDescriptorSymbol*>> descriptors;
  for (const std::unique_ptr<DeviceLinker>& linker : linkers_)
    if (linker)
      descriptors.push_back(linker->collectKernelDescriptors());
  return descriptors;
}

std::uint32_t CodeObjectRegistry::nextScopeId() {
  std::lock_guard guard(mutex_);
  // Pre-increment: a counter of 5 yields 6, so the first id after construction is one past the
  // counter passed in.
  return ++counter_;
}

} // namespace quorvane
