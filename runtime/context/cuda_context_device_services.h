// What a context needs of its device and of memory management.
//
// Contexts place their blocks in the device's region allocators, move bytes
// with the device's synchronous copies and give the printf ring application
// device memory. Those services belong to the device's lazy set-up and to the
// allocation registry; this seam names exactly what the contexts use, so the
// device side can be provided (and replaced in tests) in one place.
#pragma once

#include <cstdint>
#include <string>

#include <quorvane/export.h>

#include "memory/address_map.h"

namespace quorvane {

class CUDAContext;
class Device;

class QUORVANE_EXPORT ContextDeviceServices {
public:
  virtual ~ContextDeviceServices();

  /// The device's lazy set-up; returns at once when it has run.
  virtual void setUp(Device& device) = 0;
  /// `size` bytes from the device's region allocator of `kind`.
  virtual std::uint64_t allocate(Device& device, AddressKind kind, std::uint64_t size,
                                 std::uint64_t alignment) = 0;
  virtual void release(Device& device, AddressKind kind, std::uint64_t address,
                       std::uint64_t size) noexcept = 0;
  /// Application device memory (the small, medium and large allocators by
  /// size), recorded for no context.
  virtual std::uint64_t allocateApplicationMemory(Device& device, std::uint64_t size,
                                                  std::uint64_t alignment) = 0;
  virtual void freeApplicationMemory(std::uint64_t address) = 0;
  /// Frees everything the allocation registry records for `context`.
  virtual void freeContextAllocations(CUDAContext& context) = 0;
  /// Synchronous copy; `toHost`: `destination` is host memory and `source`
  /// device memory, else the reverse.
  virtual void copy(Device& device, void* destination, const void* source, std::uint64_t size,
                    bool toHost) = 0;
  virtual void zero(Device& device, void* destination, std::uint64_t size) = 0;
  /// The device's 92-byte device-information record.
  virtual void deviceInfoRecord(const Device& device, std::uint8_t* record) = 0;
  /// Address of the device's 256-byte user debug block; the device is set up.
  virtual std::uint64_t userDebugBlock(Device& device) = 0;
  /// Copies the NUL-terminated text at a device address through the device,
  /// reading at most `maxLength` bytes and never beyond the allocation that
  /// holds it; false when the address lies in no readable allocation.
  virtual bool readDeviceText(Device& device, std::uint64_t address, std::size_t maxLength,
                              std::string& text) = 0;
};

/// The services in use.
QUORVANE_EXPORT ContextDeviceServices& contextDeviceServices();
/// Replaces them (tests, and the device set-up once it provides its own);
/// null restores the default. Returns the previous services.
QUORVANE_EXPORT ContextDeviceServices* setContextDeviceServices(ContextDeviceServices* services);

} // namespace quorvane
