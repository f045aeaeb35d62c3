// The allocation registry on the simulated GPU: size classes, refusals with
// their texts, pins that collide, and what getPointerInfo answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/api_error.h"
#include "foundation/read_mostly_lock.h"
#include "foundation/thread_state.h"
#include "memory/address_classifier.h"
#include "memory/allocation_registry.h"
#include "memory/device_allocators.h"
#include "memory/ipc_export.h"
#include "memory/memory_allocator.h"
#include "memory/registry_context.h"
#include "simulated_memory.h"

namespace quorvane {
namespace {

using test::SimulatedMemory;

constexpr std::uint64_t MiB = 1 << 20;

// Formats an address the way the registry's error texts do, lowercase hex after "0x", so 0x1234
// gives "0x1234". A 64-bit value needs at most 18 characters, which fits the 32-byte buffer.
std::string hex(std::uint64_t address) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(address));
  return text;
}

// Each test gets a fresh registry and a fresh allocator set on device 0 of the simulated memory.
// Injected failures are cleared on both sides of every test, so a failure one test arms cannot
// reach the next.
class AllocationRegistryTest : public ::testing::Test {
protected:
  // Failures are cleared before the allocators are built, so nothing left armed can hit their
  // construction.
  void SetUp() override {
    memory = &SimulatedMemory::open();
    qvsimClearFailures();
    set = std::make_unique<DeviceAllocators>(memory->device(0));
  }
  void TearDown() override { qvsimClearFailures(); }

  // The false first argument leaves the allocation outside any context: the context tests below
  // pass true and then see the current context recorded. Alignment 1 and the fixture's size
  // classes are used, with the large allocator taking whatever the two classes do not.
  std::uint64_t allocateDevice(std::uint64_t size) {
    return registry.allocate(false, size, 1, classes(), set->allocator(AddressKind::DeviceLarge));
  }
  // RoutesBySizeClass pins down where these classes split: up to 1 MiB goes to the small
  // allocator, up to 32 MiB to the medium one, and anything larger to the large allocator.
  AllocatorSizeClasses classes() {
    return {&set->allocator(AddressKind::DeviceSmall), 21, &set->allocator(AddressKind::DeviceMedium), 26};
  }

  /// Host memory of the test's own, page-aligned.
  struct HostBuffer {
    // std::aligned_alloc needs the size to be a multiple of the alignment; every use in this file
    // passes multiples of 4096. Page alignment matters because pins are refused by the page they
    // touch, not only by the byte.
    explicit HostBuffer(std::size_t size) : data(static_cast<char*>(std::aligned_alloc(4096, size))) {}
    ~HostBuffer() { std::free(data); }
    // Gives the buffer's address plus an offset as the integer form the registry's calls take.
    std::uint64_t address(std::size_t offset = 0) const { return reinterpret_cast<std::uint64_t>(data + offset); }
    char* data;
  };

  SimulatedMemory* memory = nullptr;
  // Declared before the registry, so the registry is destroyed first and the allocators it was
  // handed outlive it.
  std::unique_ptr<DeviceAllocators> set;
  AllocationRegistry registry;
};

struct SizeClassCase {
  const char* name;
  std::uint64_t size;
  AddressKind kind;
};

// Each boundary is tested from both sides: 1 MiB (1048576 bytes) is still small and 1048577 is
// medium; 32 MiB is still medium and one byte more is large.
const SizeClassCase sizeClassCases[] = {
    {"OneByteIsSmall", 1, AddressKind::DeviceSmall},
    {"OneMiBIsSmall", MiB, AddressKind::DeviceSmall},
    {"OneMiBAndAByteIsMedium", MiB + 1, AddressKind::DeviceMedium},
    {"ThirtyTwoMiBIsMedium", 32 * MiB, AddressKind::DeviceMedium},
    {"ThirtyTwoMiBAndAByteIsLarge", 32 * MiB + 1, AddressKind::DeviceLarge},
};

// For each size, the address must fall in the window of the expected kind. The record must keep
// the exact requested size rather than a rounded one, and must name that kind's allocator.
TEST_F(AllocationRegistryTest, RoutesBySizeClass) {
  for (const SizeClassCase& c : sizeClassCases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t address = allocateDevice(c.size);
    EXPECT_EQ(classifyAddress(address).kind, c.kind);
    PointerInfo info = registry.getPointerInfo(address);
    EXPECT_EQ(info.size, c.size);
    EXPECT_EQ(info.allocator, &set->allocator(c.kind));
    registry.free(address);
  }
}

TEST_F(AllocationRegistryTest, FailingSmallClassFallsThroughToMedium) {
  // One injected allocation failure makes the small class fail; the request then goes on to the
  // medium class instead of being refused.
  qvsimInjectFailure("hsaKmtAllocMemory", 1, HSAKMT_STATUS_ERROR);
  const std::uint64_t address = allocateDevice(1);
  EXPECT_EQ(classifyAddress(address).kind, AddressKind::DeviceMedium);
  registry.free(address);
}

TEST_F(AllocationRegistryTest, OnlyTheLargeClassReports) {
  // With the failure armed this way the request still fails in the end, and the error that reaches
  // the caller is the one checked below.
  qvsimInjectFailure("hsaKmtAllocMemory", 0, HSAKMT_STATUS_ERROR);
  try {
    allocateDevice(1);
    ADD_FAILURE() << "no error";
  } catch (const ApiError& error) {
    // rfind with position 0 only matches at the start, so this is a prefix test: the text must
    // begin with this sentence, and whatever follows may vary.
    EXPECT_EQ(std::string(error.what()).rfind("Could not allocate device memory.", 0), 0u) << error.what();
  }
}

TEST_F(AllocationRegistryTest, SizeZeroRecordsNothing) {
  // A zero-byte request returns 0 and records nothing, so address 0 stays unknown afterwards.
  EXPECT_EQ(allocateDevice(0), 0u);
  EXPECT_EQ(registry.getPointerInfo(0).type, PointerMemoryType::Unknown);
}

// Both the operation and the expected text take the live addresses as arguments, so each text is
// built from the exact pointer the operation used.
struct RefusalCase {
  const char* name;
  /// Runs the refused operation; the fixture's buffer, allocation and
  /// reservation are in place.
  std::function<void(AllocationRegistry&, std::uint64_t allocation, std::uint64_t pinned, std::uint64_t reserved)>
      operation;
  cudaError code;
  /// With "%s" for the address the operation names.
  std::function<std::string(std::uint64_t allocation, std::uint64_t pinned, std::uint64_t reserved)> message;
};

// One 4096-byte device allocation, one 4096-byte pin at the buffer's start and a 1 MiB reservation
// are set up. Every case must throw with the exact code and text, and must leave all three in
// place, because the cleanup at the end frees them as they were made.
TEST_F(AllocationRegistryTest, RefusalsAndTheirTexts) {
  HostBuffer buffer(4 * 4096);
  const std::uint64_t allocation = allocateDevice(4096);
  registry.pin(memory->device(0), false, 4096, buffer.address(), HostMemoryFlags{});
  const std::uint64_t reserved = registry.reserveAddressRange(false, 1 << 20, 0);
  const RefusalCase cases[] = {
      {"TooLarge",
       [&](auto& r, auto, auto, auto) {
         // A size of 2^63 is refused before any allocator is asked.
         r.allocate(false, std::uint64_t{1} << 63, 1, classes(), set->allocator(AddressKind::DeviceLarge));
       },
       cudaErrorMemoryAllocation, [](auto, auto, auto) { return std::string("Requested allocation size is too large"); }},
      {"FreePinned", [](auto& r, auto, auto p, auto) { r.free(p); }, cudaErrorInvalidValue,
       [](auto, auto p, auto) { return "Attempt to free pinned memory at " + hex(p) + " instead of unpinning it"; }},
      {"FreeInsideAllocation", [](auto& r, auto a, auto, auto) { r.free(a + 16); }, cudaErrorInvalidValue,
       [](auto a, auto, auto) {
         return "Attempt to free allocation using pointer " + hex(a + 16) + " which is not at the start of the allocation";
       }},
      {"FreeUnknown", [](auto& r, auto, auto, auto) { r.free(0x1234); }, cudaErrorInvalidValue,
       [](auto, auto, auto) { return std::string("Attempt to free non-existent allocation 0x1234"); }},
      {"UnreserveAllocation", [](auto& r, auto a, auto, auto) { r.freeAddressRange(a); }, cudaErrorInvalidValue,
       [](auto a, auto, auto) {
         return "Attempt to free address reservation " + hex(a) + " using pointer to allocated memory";
       }},
      {"UnreserveInside", [](auto& r, auto, auto, auto v) { r.freeAddressRange(v + 4096); }, cudaErrorInvalidValue,
       [](auto, auto, auto v) {
         return "Attempt to free address reservation using pointer " + hex(v + 4096) +
                " not at the start of the reservation";
       }},
      {"AllocateWithoutReservation",
       [](auto& r, auto, auto, auto v) { r.allocateAt(nullptr, false, 4096, v - 0x100000, nullptr, HostMemoryFlags{}); },
       cudaErrorInvalidValue,
       [](auto, auto, auto) { return std::string("Cannot allocate to explicit address without prior reservation."); }},
      {"AllocatePastReservationEnd",
       [](auto& r, auto, auto, auto v) { r.allocateAt(nullptr, false, 8192, v + (1 << 20) - 4096, nullptr, HostMemoryFlags{}); },
       cudaErrorInvalidValue,
       [](auto, auto, auto) { return std::string("Allocation is not contained within reservation."); }},
      {"UnpinAllocation", [](auto& r, auto a, auto, auto) { r.unpin(a); }, cudaErrorInvalidValue,
       [](auto a, auto, auto) { return "Attempt to unpin allocated memory at " + hex(a) + " instead of freeing it"; }},
      {"UnpinInsidePin", [](auto& r, auto, auto p, auto) { r.unpin(p + 16); }, cudaErrorInvalidValue,
       [](auto, auto p, auto) {
         return "Attempt to unpin memory using pointer " + hex(p + 16) + " not at the start of the pinned range";
       }},
      {"PinNull", [&](auto& r, auto, auto, auto) { r.pin(memory->device(0), false, 1, 0, HostMemoryFlags{}); },
       cudaErrorInvalidValue, [](auto, auto, auto) { return std::string("Cannot pin nullptr."); }},
      {"PinNegativeSize",
       [&](auto& r, auto, auto p, auto) { r.pin(memory->device(0), false, -1, p, HostMemoryFlags{}); },
       cudaErrorInvalidValue, [](auto, auto, auto) { return std::string("Requested pin size has size_t MSB as 1."); }},
  };
  // ADD_FAILURE marks a case that threw nothing; a thrown ApiError must match both the code and
  // the whole text.
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.operation(registry, allocation, buffer.address(), reserved);
      ADD_FAILURE() << "no error";
    } catch (const ApiError& error) {
      EXPECT_EQ(error.code, c.code);
      EXPECT_EQ(error.what(), c.message(allocation, buffer.address(), reserved));
    }
  }
  // The cleanup also shows the refused calls changed nothing: each of these would throw if its
  // record had been lost.
  registry.unpin(buffer.address());
  registry.free(allocation);
  registry.freeAddressRange(reserved);
}

struct OverlappingPinCase {
  const char* name;
  std::size_t offset;
  std::int64_t size;
};

// The original pin covers buffer bytes 4096 to 16319, with page 3 running from 12288 to 16383.
// SharesOnlyTheLastPage pins bytes 16378 to 16381: these come after the original's last byte but
// lie in its last page, so the refusal is by page. EndsInside reaches only byte 4096, the
// original's first byte.
const OverlappingPinCase overlappingPins[] = {
    {"SameStart", 4096, 4096},
    {"StartsInside", 2 * 4096, 8192},
    {"EndsInside", 0, 4096 + 1},
    {"CoversItWhole", 0, 5 * 4096},
    {"SharesOnlyTheLastPage", 3 * 4096 + 4090, 4},
};

TEST_F(AllocationRegistryTest, OverlappingPinIsRefusedAndOriginalStays) {
  HostBuffer buffer(8 * 4096);
  // The original pin covers pages 1 to 3, ending 64 bytes before the end
  // of page 3.
  const std::uint64_t original = buffer.address(4096);
  // 3 * 4096 - 64 is 12224 bytes, so the pin ends at buffer offset 16320.
  registry.pin(memory->device(0), false, 3 * 4096 - 64, original, HostMemoryFlags{});
  // Taken after the original pin, so each refused pin must leave the platform's count exactly
  // here, with nothing registered and left behind.
  const long pinnedLive = SimulatedMemory::liveAllocations();
  for (const OverlappingPinCase& c : overlappingPins) {
    SCOPED_TRACE(c.name);
    const std::uint64_t address = buffer.address(c.offset);
    try {
      registry.pin(memory->device(0), false, c.size, address, HostMemoryFlags{});
      ADD_FAILURE() << "no error";
    } catch (const ApiError& error) {
      EXPECT_EQ(error.code, cudaErrorInvalidValue);
      EXPECT_EQ(error.what(), "Attempt to pin already pinned memory at " + hex(address));
    }
    EXPECT_EQ(SimulatedMemory::liveAllocations(), pinnedLive);
    HsaPointerInfo info{};
    // After every refusal, the platform must still see the original range as registered user
    // memory and the registry must still call it pinned host memory.
    ASSERT_EQ(SimulatedMemory::platformPointerInfo(original, info), HSAKMT_STATUS_SUCCESS);
    EXPECT_EQ(info.Type, HSA_POINTER_REGISTERED_USER);
    EXPECT_EQ(registry.getPointerInfo(original).type, PointerMemoryType::PinnedHost);
  }
  registry.unpin(original);
  // The count drops by exactly one, so the original pin held a single platform allocation.
  EXPECT_EQ(SimulatedMemory::liveAllocations(), pinnedLive - 1);
  // The pages are free again.
  registry.pin(memory->device(0), false, 4096, buffer.address(0), HostMemoryFlags{});
  registry.unpin(buffer.address(0));
}

TEST_F(AllocationRegistryTest, FailedPinLeavesNoRecord) {
  HostBuffer buffer(2 * 4096);
  // One failure of the map step makes the pin fail after registration would have begun.
  qvsimInjectFailure("hsaKmtMapMemoryToGPUNodes", 1, HSAKMT_STATUS_ERROR);
  EXPECT_THROW(registry.pin(memory->device(0), false, 4096, buffer.address(), HostMemoryFlags{}), ApiError);
  EXPECT_EQ(registry.getPointerInfo(buffer.address()).type, PointerMemoryType::Unknown);
  // Nothing stayed registered either.
  registry.pin(memory->device(0), false, 4096, buffer.address(), HostMemoryFlags{});
  registry.unpin(buffer.address());
}

TEST_F(AllocationRegistryTest, ExplicitAddressInsideReservation) {
  const std::uint64_t reserved = registry.reserveAddressRange(false, 1 << 20, 0);
  const DeviceMemoryFlags deviceFlags{1, 0, 0};
  const long before = SimulatedMemory::liveAllocations();
  const std::uint64_t address =
      registry.allocateAt(&memory->device(0), false, 8192, reserved + 8192, &deviceFlags, HostMemoryFlags{});
  EXPECT_EQ(address, reserved + 8192);
  EXPECT_EQ(SimulatedMemory::liveAllocations(), before + 1);
  // A lookup 100 bytes inside the allocation resolves to the whole allocation, with the base at
  // its start and device 0 as the local device.
  PointerInfo info = registry.getPointerInfo(address + 100);
  EXPECT_EQ(info.type, PointerMemoryType::RuntimeAllocation);
  EXPECT_EQ(info.deviceLocal, &memory->device(0));
  EXPECT_EQ(info.base, address);
  registry.free(address);
  // Freeing the placed memory releases its platform allocation, while the reservation stays until
  // freeAddressRange.
  EXPECT_EQ(SimulatedMemory::liveAllocations(), before);
  registry.freeAddressRange(reserved);
}

// A reservation is one range: memory mapped anywhere inside it, not only at
// its start, keeps it from being freed, so no later reservation can be
// placed over live memory.
TEST_F(AllocationRegistryTest, ReservationWithMemoryMappedInsideIsKept) {
  struct Case {
    const char* name;
    std::uint64_t offset;
  };
  // One placement lands on the second page and one on the last page of a 16-page reservation, so
  // the check covers the whole range and not only its start.
  const Case cases[] = {{"SecondPage", 4096}, {"LastPage", 15 * 4096}};
  const DeviceMemoryFlags deviceFlags{1, 0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t reserved = registry.reserveAddressRange(false, 16 * 4096, 0);
    const std::uint64_t address =
        registry.allocateAt(&memory->device(0), false, 4096, reserved + c.offset, &deviceFlags, HostMemoryFlags{});
    try {
      registry.freeAddressRange(reserved);
      ADD_FAILURE() << "no error";
    } catch (const ApiError& error) {
      EXPECT_EQ(error.code, cudaErrorInvalidValue);
      // The refusal names both the reservation and the address of the memory mapped inside it.
      EXPECT_EQ(error.what(), "Attempt to free address reservation " + hex(reserved) +
                                  " while memory is mapped in it at " + hex(address));
    }
    EXPECT_EQ(registry.getPointerInfo(reserved).type, PointerMemoryType::ReservedAddress);
    // The third argument asks for a range at that address; it must fail while the reservation
    // survives.
    EXPECT_THROW(registry.reserveAddressRange(false, 4096, reserved), ApiError) << "the range is still taken";
    // The placed memory must be freed before the reservation, since the refusal above shows the
    // reverse order is refused.
    registry.free(address);
    registry.freeAddressRange(reserved);
  }
}

/// Stands for the contexts' rules: a current context and a derived one with
/// its parent; contexts are only compared, so any address stands for one.
class FakeContexts : public RegistryContexts {
public:
  // Installs itself and keeps the previous hooks, and the destructor puts them back, so the fake
  // only applies for the lifetime of this object.
  FakeContexts() { previous = setRegistryContexts(this); }
  ~FakeContexts() override { setRegistryContexts(previous); }
  CUDAContext* current() override { return currentContext; }
  // Only green is mapped to another context; every other context owns itself.
  CUDAContext* owner(CUDAContext* context) override { return context == green ? parent : context; }

  CUDAContext* const green = reinterpret_cast<CUDAContext*>(0x2000);
  CUDAContext* const parent = reinterpret_cast<CUDAContext*>(0x3000);
  // The current context starts as the derived one, so every call that asks for the current context
  // sees green.
  CUDAContext* currentContext = green;

private:
  RegistryContexts* previous;
};

// Allocations, explicit-address allocations and reservations made through a
// derived context belong to its parent; a pin keeps the current context.
TEST_F(AllocationRegistryTest, OwnerOfADerivedContextIsItsParent) {
  FakeContexts contexts;
  HostBuffer buffer(4096);
  const DeviceMemoryFlags deviceFlags{1, 0, 0};
  const std::uint64_t allocated = registry.allocate(true, 4096, 1, classes(), set->allocator(AddressKind::DeviceLarge));
  const std::uint64_t reserved = registry.reserveAddressRange(true, 4096, 0);
  // This reservation is made without a context, so freeing the parent's memory later leaves it
  // standing.
  const std::uint64_t placed = registry.reserveAddressRange(false, 4096, 0);
  registry.allocateAt(&memory->device(0), true, 4096, placed, &deviceFlags, HostMemoryFlags{});
  // A 64-byte pin is made with ownership asked for; per the checks below, it is recorded under
  // green, the current context, and not under green's parent.
  registry.pin(memory->device(0), true, 64, buffer.address(), HostMemoryFlags{});

  EXPECT_EQ(registry.getPointerInfo(allocated).context, contexts.parent);
  EXPECT_EQ(registry.getPointerInfo(placed).context, contexts.parent);
  EXPECT_EQ(registry.getPointerInfo(buffer.address()).context, contexts.green);

  // Everything recorded under the parent goes: the allocation, the memory placed in the
  // context-free reservation, and the reservation made for the parent. The pin under green stays.
  registry.freeContextAllocations(contexts.parent);
  EXPECT_EQ(registry.getPointerInfo(allocated).size, 0u);
  EXPECT_EQ(registry.getPointerInfo(placed).type, PointerMemoryType::ReservedAddress)
      << "only the reservation is left where the memory was placed";
  EXPECT_EQ(registry.getPointerInfo(reserved).size, 0u) << "the parent's reservation went with it";
  EXPECT_EQ(registry.getPointerInfo(buffer.address()).type, PointerMemoryType::PinnedHost);
  // The reservation and pin that survived are removed by hand.
  registry.freeAddressRange(placed);
  registry.unpin(buffer.address());
}

TEST_F(AllocationRegistryTest, PointerInfoPerKindOfAddress) {
  HostBuffer buffer(2 * 4096);
  const std::uint64_t allocation = allocateDevice(4096);
  // The pin covers 100 bytes with system-coherent flags, so a lookup can be checked for size and
  // flags.
  registry.pin(memory->device(0), false, 100, buffer.address(), HostMemoryFlags{HostCoherence::SystemCoherent});
  // The odd size of 12293 bytes checks that a reservation reports the size it was given,
  // unrounded.
  const std::uint64_t reserved = registry.reserveAddressRange(false, 3 * 4096 + 5, 0);
  MemoryDevice* device = &memory->device(0);

  struct Expected {
    const char* name;
    std::uint64_t address;
    PointerMemoryType type;
    MemoryDevice* deviceLocal;
    MemoryDevice* associated;
    MemoryFlags flags;
    std::uint64_t size;
    std::uint64_t base;
  };
  // Recorded ranges report their own base and size. Addresses the classifier places in a window
  // that no record covers still get a type, devices and flags from that window, but size and base
  // 0. The last two cases fall in no window the registry knows, so they are unknown.
  const Expected cases[] = {
      {"InsideAllocation", allocation + 16, PointerMemoryType::RuntimeAllocation, device, device,
       DeviceMemoryFlags{1, 0, 0}, 4096, allocation},
      {"InsidePin", buffer.address(50), PointerMemoryType::PinnedHost, nullptr, device,
       HostMemoryFlags{HostCoherence::SystemCoherent}, 100, buffer.address()},
      {"InsideReservation", reserved + 4096, PointerMemoryType::ReservedAddress, nullptr, nullptr, HostMemoryFlags{},
       3 * 4096 + 5, 0},
      {"UnrecordedDeviceLarge", 0x200000000000 + 12345, PointerMemoryType::RuntimeAllocation, device, device,
       DeviceMemoryFlags{1, 0, 0}, 0, 0},
      {"UnrecordedHostSmall", 0x504000000000 + 64, PointerMemoryType::RuntimeAllocation, nullptr, nullptr,
       HostMemoryFlags{HostCoherence::SystemCoherent}, 0, 0},
      {"UnrecordedHostLarge", 0x40000000000, PointerMemoryType::RuntimeAllocation, nullptr, nullptr,
       HostMemoryFlags{HostCoherence::SystemCoherent}, 0, 0},
      {"SecondDeviceWindowWithOneDevice", 0x520000000000 + (std::uint64_t{1} << 36) + (std::uint64_t{48} << 30),
       PointerMemoryType::Unknown, nullptr, nullptr, HostMemoryFlags{}, 0, 0},
      {"OrdinaryHostMemory", reinterpret_cast<std::uint64_t>(&buffer), PointerMemoryType::Unknown, nullptr, nullptr,
       HostMemoryFlags{}, 0, 0},
  };
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.name);
    PointerInfo info = registry.getPointerInfo(c.address);
    EXPECT_EQ(info.type, c.type);
    EXPECT_EQ(info.deviceLocal, c.deviceLocal);
    EXPECT_EQ(info.associated, c.associated);
    EXPECT_TRUE(info.flags == c.flags);
    EXPECT_EQ(info.size, c.size);
    EXPECT_EQ(info.base, c.base);
  }
  registry.unpin(buffer.address());
  registry.free(allocation);
  registry.freeAddressRange(reserved);
}

TEST_F(AllocationRegistryTest, ReusedRecordCarriesNothingOver) {
  const std::uint64_t first = allocateDevice(256);
  {
    // findAllocation is called with the registry's lock held, as it is below.
    std::lock_guard lock(registry.registryLock());
    Allocation* record = registry.findAllocation(first);
    ASSERT_NE(record, nullptr);
    // These fields are given non-zero values so the test can see whether a reused record still
    // carries them.
    record->extras.hostAllocFlags = 4;
    record->extras.syncMemops = 1;
    record->peerBits = 2;
  }
  registry.free(first);
  // The freed record's storage serves the next allocation on this thread.
  const std::uint64_t second = allocateDevice(512);
  // A unique_lock is used so the lock can be released before free, as every other free in the file
  // is called without it.
  std::unique_lock lock(registry.registryLock());
  Allocation* record = registry.findAllocation(second);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->size, 512u);
  EXPECT_EQ(record->extras.hostAllocFlags, 0u);
  EXPECT_EQ(record->extras.syncMemops, 0u);
  EXPECT_EQ(record->peerBits, 0u);
  // The pool must also start empty, even though the first allocation never set one.
  EXPECT_EQ(record->pool, nullptr);
  lock.unlock();
  registry.free(second);
}

/// A freed allocation's record stays in place while its range waits in the
/// freeing thread's cache: it must answer as no record at all.
TEST_F(AllocationRegistryTest, AFreedAllocationAnswersAsGoneWhileItsRangeIsCached) {
  const std::uint64_t freed = allocateDevice(1024);
  registry.free(freed);
  // A lookup at the start and one inside the freed range must both find no size.
  EXPECT_EQ(registry.getPointerInfo(freed).size, 0u);
  EXPECT_EQ(registry.getPointerInfo(freed + 16).size, 0u);
  struct Case {
    const char* name;
    std::function<void()> operation;
    std::string message;
  };
  // Each operation must report the address as absent, with the same code and the same text as
  // memory that was never recorded.
  const Case cases[] = {
      {"FreeAgain", [&] { registry.free(freed); }, "Attempt to free non-existent allocation " + hex(freed)},
      {"FreeInside", [&] { registry.free(freed + 16); }, "Attempt to free non-existent allocation " + hex(freed + 16)},
      {"Unpin", [&] { registry.unpin(freed); }, "Attempt to unpin memory at " + hex(freed) + " that is not pinned"},
      {"CloseIpc", [&] { registry.closeIpcHandle(freed); },
       "Attempt to unimport IPC memory at " + hex(freed) + " that is not imported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.operation();
      ADD_FAILURE() << "no error";
    } catch (const ApiError& error) {
      EXPECT_EQ(error.code, cudaErrorInvalidValue);
      EXPECT_EQ(error.message(), c.message);
    }
  }
  const std::uint64_t again = allocateDevice(1024);
  // An allocation of the same size gets the cached range back, and the record must answer again
  // with its full size.
  EXPECT_EQ(again, freed) << "the cached range and its record serve the next allocation";
  EXPECT_EQ(registry.getPointerInfo(again + 16).size, 1024u);
  registry.free(again);
}

/// However the cache gives a range back (a trim here or elsewhere, a full
/// cache, a request of another size), the freed record goes first: a later
/// allocation over the range must be found from every address it covers.
TEST_F(AllocationRegistryTest, AFreedRecordGoesBeforeItsRangeIsHandedOutAgain) {
  // The 1 KiB requests all go to the small allocator, whose cache the cases empty or fill.
  MemoryAllocator& small = set->allocator(AddressKind::DeviceSmall);
  std::vector<std::uint64_t> others;
  auto freeOthers = [&] {
    for (std::uint64_t other : others) registry.free(other);
    others.clear();
  };
  struct Case {
    const char* name;
    std::function<void()> giveBack;
  };
  const Case cases[] = {
      {"TrimHere", [&] { small.trimTo(0); }},
      {"TrimOnAnotherThread", [&] { std::thread([&] { small.trimTo(0); }).join(); }},
      // Eight more ranges of the size push the oldest out.
      {"CacheFull", freeOthers},
      // Placing 2 KiB below gives this thread's ranges of the allocator back.
      {"AnotherSize", [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptying the cache first makes first and second adjacent units of one block, which the
    // ASSERT below checks.
    small.trimTo(0);
    // Two 1 KiB units of one block; the second's record is freed in place.
    const std::uint64_t first = allocateDevice(1024);
    const std::uint64_t second = allocateDevice(1024);
    ASSERT_EQ(second, first + 1024);
    // Eight more live 1 KiB allocations; the CacheFull case frees them so they push the older
    // range out.
    for (int i = 0; i < 8; ++i) others.push_back(allocateDevice(1024));
    registry.free(second);
    // Each case gives second's range back in its own way before first is freed.
    c.giveBack();
    registry.free(first);
    // The 2 KiB allocation must start at first and so also cover second's old range. A lookup at
    // second + 16 must find the new 2048-byte record based at first, not the freed record left in
    // place.
    const std::uint64_t over = allocateDevice(2048);
    ASSERT_EQ(over, first);
    EXPECT_EQ(registry.getPointerInfo(second + 16).size, 2048u);
    EXPECT_EQ(registry.getPointerInfo(second + 16).base, over);
    registry.free(over);
    // Frees whatever the CacheFull case did not, so each case starts from the same state.
    freeOthers();
  }
}

TEST_F(AllocationRegistryTest, FailedIpcCloseLeavesNoRecordBehind) {
  MemoryAllocator& small = set->allocator(AddressKind::DeviceSmall);
  // The exported memory comes straight from the small allocator, outside the registry, and the
  // registry only sees the import.
  const std::uint64_t exported = small.allocate(4096, 4096);
  const std::uint64_t imported = registry.openIpcHandle(small.getIpcExport().exportMemory(exported, 4096), false);
  ASSERT_EQ(registry.getPointerInfo(imported).size, 4096u);
  // One failure of the deregister step makes the close fail partway.
  qvsimInjectFailure("hsaKmtDeregisterMemory", 1, HSAKMT_STATUS_ERROR);
  // Even when the close throws, the record has to go, as the checks below require.
  EXPECT_THROW(registry.closeIpcHandle(imported), ApiError);
  qvsimClearFailures();
  // The import table has let the address go; a record kept would stand for
  // memory that nothing backs and that no later close could remove.
  EXPECT_EQ(registry.getPointerInfo(imported).size, 0u);
  try {
    // A second close must be refused as not imported rather than retried.
    registry.closeIpcHandle(imported);
    ADD_FAILURE() << "closed twice";
  } catch (const ApiError& error) {
    EXPECT_EQ(error.code, cudaErrorInvalidValue);
    EXPECT_EQ(error.message(), "Attempt to unimport IPC memory at " + hex(imported) + " that is not imported");
  }
  // The exporter's memory is released through the allocator that handed it out, with its size.
  small.free(exported, 4096);
}

TEST_F(AllocationRegistryTest, RecordsFreedOnAnotherThreadWhileOthersChurn) {
  constexpr int rounds = 200;
  // The main thread allocates 200 ranges of 4096 bytes for another thread to free.
  std::vector<std::uint64_t> handedOver(rounds);
  for (std::uint64_t& address : handedOver) address = allocateDevice(4096);
  std::vector<std::thread> threads;
  // Each churning thread counts into its own element, so no two threads write the same counter.
  std::vector<int> wrongSizes(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // The four threads use 256, 512, 768 and 1024 bytes, so a lookup that found another thread's
      // record would show a wrong size.
      const std::uint64_t size = 256 * (t + 1);
      for (int i = 0; i < rounds; ++i) {
        const std::uint64_t address = allocateDevice(size);
        if (registry.getPointerInfo(address).size != size) ++wrongSizes[t];
        registry.free(address);
      }
    });
  // A fifth thread frees every range the main thread made, at the same time as the churn.
  threads.emplace_back([&] {
    for (std::uint64_t address : handedOver) registry.free(address);
  });
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrongSizes[t], 0) << "thread " << t;
  // Every range freed on the other thread must answer as gone.
  for (std::uint64_t address : handedOver) EXPECT_EQ(registry.getPointerInfo(address).size, 0u);
  // This thread allocates again after another thread freed what it made.
  const std::uint64_t again = allocateDevice(4096);
  EXPECT_EQ(registry.getPointerInfo(again).size, 4096u);
  registry.free(again);
}

TEST_F(AllocationRegistryTest, DestroyingAContextFreesWhatItOwns) {
  // Contexts are only compared, so any address stands for one.
  auto* owner = reinterpret_cast<CUDAContext*>(0x1000);
  ThreadState& thread = ThreadState::get();
  HostBuffer buffer(4096);
  const long before = SimulatedMemory::liveAllocations();
  // Setting the thread's current context makes the calls below that ask for ownership record
  // owner.
  thread.currentContext = owner;
  const std::uint64_t owned = registry.allocate(true, 1 << 20, 1, classes(), set->allocator(AddressKind::DeviceLarge));
  registry.pin(memory->device(0), true, 64, buffer.address(), HostMemoryFlags{});
  const std::uint64_t reserved = registry.reserveAddressRange(true, 4096, 0);
  // Reset before the next allocation so that allocation belongs to no context.
  thread.currentContext = nullptr;
  const std::uint64_t other = allocateDevice(1 << 20);
  EXPECT_EQ(registry.getPointerInfo(owned).context, owner);

  registry.freeContextAllocations(owner);
  // The address still lies in a device window, so it keeps that type, but no record gives it a
  // size.
  EXPECT_EQ(registry.getPointerInfo(owned).type, PointerMemoryType::RuntimeAllocation);
  EXPECT_EQ(registry.getPointerInfo(owned).size, 0u);
  // This pin belonged to owner and goes with it, unlike the pin under a different context in the
  // derived-context test.
  EXPECT_EQ(registry.getPointerInfo(buffer.address()).type, PointerMemoryType::Unknown);
  EXPECT_EQ(registry.getPointerInfo(reserved).type, PointerMemoryType::ReservedAddress);
  EXPECT_EQ(registry.getPointerInfo(reserved).size, 0u);
  // The allocation made without a context is untouched.
  EXPECT_EQ(registry.getPointerInfo(other).size, 1u << 20);
  registry.free(other);
  // Both 1 MiB allocations fall in the small class per the size table. Releasing that allocator's
  // unused blocks returns the last platform memory, so the count can match the starting one.
  set->allocator(AddressKind::DeviceSmall).releaseUnusedBlocks();
  EXPECT_EQ(SimulatedMemory::liveAllocations(), before);
}

TEST_F(AllocationRegistryTest, ContextsFreeFailingLeavesItsOtherMemoryFreed) {
  auto* owner = reinterpret_cast<CUDAContext*>(0x1000);
  ThreadState& thread = ThreadState::get();
  const long before = SimulatedMemory::liveAllocations();
  const DeviceMemoryFlags flags{1, 0, 0};
  thread.currentContext = owner;
  // Address 0 places the memory wherever the registry chooses; both allocations are recorded under
  // owner.
  const std::uint64_t first = registry.allocateAt(&memory->device(0), true, 4096, 0, &flags, HostMemoryFlags{});
  const std::uint64_t second = registry.allocateAt(&memory->device(0), true, 4096, 0, &flags, HostMemoryFlags{});
  thread.currentContext = nullptr;
  ASSERT_EQ(SimulatedMemory::liveAllocations(), before + 2);
  // One unmap failure makes the release of one of the two allocations fail.
  qvsimInjectFailure("hsaKmtUnmapMemoryToGPU", 1, HSAKMT_STATUS_ERROR);
  // The failure still reaches the caller, but only after every record of owner has been handled.
  EXPECT_THROW(registry.freeContextAllocations(owner), ApiError);
  qvsimClearFailures();
  // Both records are gone, including the one whose release failed.
  EXPECT_EQ(registry.getPointerInfo(first).size, 0u);
  EXPECT_EQ(registry.getPointerInfo(second).size, 0u);
  // Only the allocation whose release failed is left with the driver.
  EXPECT_EQ(SimulatedMemory::liveAllocations(), before + 1);
}

} // namespace
} // namespace quorvane
