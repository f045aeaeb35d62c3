// What loading device code needs of one GPU: memory for placed sections,
// asynchronous uploads into it, and the set of linkers that hold code there.
//
// The per-device linker is written against this interface only, so that it
// does not depend on how devices set themselves up, how their code regions
// allocate or which queues carry the uploads. The runtime's device supplies
// the real implementation; tests supply one over host memory.
#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <set>
#include <utility>

#include <quorvane/export.h>

#include "foundation/isa_table.h"

namespace quorvane {

class DeviceLinker;
class CodeDevice;

/// One of a device's two code regions (executable code, everything else).
class QUORVANE_EXPORT CodeMemoryAllocator {
public:
  virtual ~CodeMemoryAllocator();
  /// A committed range of at least `size` bytes aligned to at least
  /// `alignment`; throws on exhaustion (code 2).
  virtual std::uint64_t allocate(std::uint64_t size, std::uint64_t alignment) = 0;
  virtual void free(std::uint64_t address, std::uint64_t size) noexcept = 0;
};

/// A range owned by one placed section, returned when the section goes.
class QUORVANE_EXPORT ScopedCodeAllocation {
public:
  ScopedCodeAllocation() = default;
  ScopedCodeAllocation(CodeMemoryAllocator& allocator, std::uint64_t size, std::uint64_t alignment)
      : address(allocator.allocate(size, alignment)), size(size), allocator(&allocator) {}
  ScopedCodeAllocation(ScopedCodeAllocation&& other) noexcept
      : address(std::exchange(other.address, 0)), size(other.size), allocator(other.allocator) {}
  ScopedCodeAllocation& operator=(ScopedCodeAllocation&& other) noexcept {
    ScopedCodeAllocation(std::move(other)).swap(*this);
    return *this;
  }
  ~ScopedCodeAllocation() {
    if (address)
      allocator->free(address, size);
  }

  void swap(ScopedCodeAllocation& other) noexcept {
    std::swap(address, other.address);
    std::swap(size, other.size);
    std::swap(allocator, other.allocator);
  }

  std::uint64_t address = 0;
  std::uint64_t size = 0;
  CodeMemoryAllocator* allocator = nullptr;
};

/// The completion of one upload started by a CodeDevice. Waited for at most
/// once and released with the handle; the token is the device's own (the
/// runtime's device keeps a completion event reference in it).
class QUORVANE_EXPORT UploadEvent {
public:
  UploadEvent() = default;
  UploadEvent(CodeDevice& device, std::uintptr_t token) : device_(&device), token_(token) {}
  UploadEvent(UploadEvent&& other) noexcept
      : device_(std::exchange(other.device_, nullptr)), token_(std::exchange(other.token_, 0)) {}
  UploadEvent& operator=(UploadEvent&& other) noexcept {
    UploadEvent(std::move(other)).swap(*this);
    return *this;
  }
  ~UploadEvent() { reset(); }

  explicit operator bool() const { return device_ != nullptr; }
  /// Returns once the upload has completed; polls, then yields, then blocks.
  /// Throws the upload's failure: its bytes were not written (all of them).
  void wait();
  /// Waits as `wait` does, for a caller that cannot report the failure.
  void waitQuietly() noexcept;
  /// Drops the handle (without waiting).
  void reset() noexcept;
  void swap(UploadEvent& other) noexcept {
    std::swap(device_, other.device_);
    std::swap(token_, other.token_);
  }

private:
  CodeDevice* device_ = nullptr;
  std::uintptr_t token_ = 0;
};

/// One GPU as code loading sees it.
class QUORVANE_EXPORT CodeDevice {
public:
  CodeDevice(int ordinal, const IsaInfo& isa) : ordinal_(ordinal), isa_(&isa) {}
  CodeDevice(const CodeDevice&) = delete;
  CodeDevice& operator=(const CodeDevice&) = delete;
  virtual ~CodeDevice();

  int ordinal() const { return ordinal_; }
  const IsaInfo& isa() const { return *isa_; }
  /// Images whose EF_AMDGPU_MACH id equals this one belong to the device.
  std::uint32_t elfMachine() const { return isa_->elfMachine; }

  /// Brings up what placing code needs (the device's allocators and queues);
  /// cheap once done, and a no-op when called from inside the set-up.
  virtual void prepareForCode() = 0;
  /// The region for sections with SHF_EXECINSTR (`executable`) or for all
  /// other sections.
  virtual CodeMemoryAllocator& codeAllocator(bool executable) = 0;
  /// Starts copying `size` bytes from host `source` to device `destination`;
  /// the source stays valid until the returned event has been waited for.
  virtual UploadEvent copyAsync(std::uint64_t destination, const void* source, std::uint64_t size) = 0;
  /// Starts zeroing `size` bytes at device `destination`.
  virtual UploadEvent zeroAsync(std::uint64_t destination, std::uint64_t size) = 0;

  /// The linkers holding code on this device; a linker enters itself when
  /// built and leaves when destroyed.
  void addLinker(DeviceLinker* linker);
  void removeLinker(DeviceLinker* linker);
  /// A copy of the set, so that the caller can read the linkers unlocked.
  std::set<DeviceLinker*> linkers() const;

protected:
  friend class UploadEvent;
  /// Waits for the upload behind `token`; must not throw. Returns its
  /// failure, null once every byte was written.
  virtual std::exception_ptr waitUpload(std::uintptr_t token) noexcept = 0;
  /// Lets go of `token`, waited for or not.
  virtual void releaseUpload(std::uintptr_t token) noexcept = 0;

private:
  int ordinal_;
  const IsaInfo* isa_;
  /// Its own lock rather than the device's set-up mutex: linkers are built
  /// and destroyed from inside the device's set-up too.
  mutable std::mutex linkersMutex_;
  std::set<DeviceLinker*> linkers_;
};

} // namespace quorvane
