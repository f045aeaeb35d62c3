// Contexts built in the device's own memory: the blocks come from the
// device's region allocators and the ring from application device memory,
// written with the synchronous HSA copies.
#include <cuda.h>
#include <cuda_runtime_api.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvane/library_context.h>

#include "context/cuda_context.h"
#include "context/cuda_context_device_services.h"
#include "context/device.h"
#include "context/device_info_record.h"
#include "context/printf_buffer.h"
#include "device_api/debug_values.h"
#include "engine/scheduler.h"
#include "hsa/hsa.h"
#include "memory/address_classifier.h"
#include "memory/allocation_registry.h"
#include "qvsim/control.h"

namespace {

using quorvane::CUDAContext;

// Copies sizeof(Value) bytes from a raw address with memcpy, which needs no alignment, so the
// device-side blocks read here must be mapped into this process.
template <typename Value> Value readAt(std::uint64_t address) {
  Value value;
  std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof(value));
  return value;
}

TEST(DeviceBackedContext, BlocksLieInTheDeviceRegions) {
  CUcontext handle = nullptr;
  // The context is created for device 1 with flags 0.
  ASSERT_EQ(cuCtxCreate(&handle, 0, 1), CUDA_SUCCESS);
  auto* context = reinterpret_cast<CUDAContext*>(handle);
  // Each block comes from a different region kind: the context block is device-internal, the trap
  // flags host-coherent and the arena device-large.
  EXPECT_EQ(quorvane::classifyAddress(context->contextBlock.address).kind, quorvane::AddressKind::DeviceInternal);
  EXPECT_EQ(quorvane::classifyAddress(context->trapFlags.address).kind, quorvane::AddressKind::HostCoherent);
  EXPECT_EQ(quorvane::classifyAddress(context->arena.address).kind, quorvane::AddressKind::DeviceLarge);

  // The context block holds the trap flags address at offset 0, the arena address at 32, a byte 1
  // at 40, the device-info table address at 48 and, at 56, a 32-bit count of 2 matching the two
  // records the loop below compares.
  std::uint64_t block = context->contextBlock.address;
  EXPECT_EQ(readAt<std::uint64_t>(block), context->trapFlags.address);
  EXPECT_EQ(readAt<std::uint64_t>(block + 32), context->arena.address);
  EXPECT_EQ(readAt<std::uint8_t>(block + 40), 1);
  EXPECT_EQ(readAt<std::uint64_t>(block + 48), context->deviceInfoTable.address);
  EXPECT_EQ(readAt<std::uint32_t>(block + 56), 2u);
  // The arena's first word points just past its own 32-byte header, and its second word holds
  // 0x800000.
  EXPECT_EQ(readAt<std::uint64_t>(context->arena.address), context->arena.address + 32);
  EXPECT_EQ(readAt<std::uint64_t>(context->arena.address + 8), 0x800000u);

  quorvane::LibraryContext& library = *quorvane::LibraryContext::get(true);
  // The device-info table holds one 92-byte record per device in ordinal order, and each must
  // match, byte for byte, the record that device produces itself.
  for (int ordinal = 0; ordinal < 2; ++ordinal) {
    quorvane::DeviceInfoRecord expected{};
    library.devices[ordinal]->getDeviceInfoRecord(expected);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(context->deviceInfoTable.address + 92 * ordinal),
                          &expected, sizeof(expected)),
              0);
  }

  // The reported limit 4456448 is 17/16 of 4194304 (4194304 + 262144), in the same way that
  // 1114112 below is 17/16 of the 1048576 request.
  quorvane::PrintfRingHeader ring = readAt<quorvane::PrintfRingHeader>(context->printfHeaderAddress());
  EXPECT_NE(ring.buffer, 0u);
  EXPECT_EQ(ring.log2Capacity, 15u);
  size_t size = 0;
  ASSERT_EQ(cuCtxGetLimit(&size, CU_LIMIT_PRINTF_FIFO_SIZE), CUDA_SUCCESS);
  EXPECT_EQ(size, 4456448u);
  EXPECT_EQ(cuCtxDestroy(handle), CUDA_SUCCESS);
}

TEST(DeviceBackedContext, RuntimeApiUsesThePrimaryContext) {
  // Runtime calls act on device 0's primary context: the limit set through them reads back as
  // 1114112, and after cudaDeviceReset it reads 4456448 again, the same value a newly created
  // context shows.
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  int device = -1;
  ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
  EXPECT_EQ(device, 0);
  ASSERT_EQ(cudaDeviceSetLimit(cudaLimitPrintfFifoSize, 1048576), cudaSuccess);
  size_t size = 0;
  ASSERT_EQ(cudaDeviceGetLimit(&size, cudaLimitPrintfFifoSize), cudaSuccess);
  EXPECT_EQ(size, 1114112u);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  ASSERT_EQ(cudaDeviceGetLimit(&size, cudaLimitPrintfFifoSize), cudaSuccess);
  EXPECT_EQ(size, 4456448u);
}

/// The device's own services, except that while the `failAt`-th copy or zero
/// fill runs every HSA signal creation fails. The scheduler's event pool is
/// emptied first, so that operation must create a signal.
class SignalFailureServices : public quorvane::ContextDeviceServices {
public:
  // The constructor installs this object and keeps the services it replaced as real, which every
  // override forwards to; the destructor passes nullptr to setContextDeviceServices.
  explicit SignalFailureServices(int failAt) : failAt(failAt), real(*quorvane::setContextDeviceServices(this)) {}
  ~SignalFailureServices() override { quorvane::setContextDeviceServices(nullptr); }

  // True only if the chosen operation threw; an operation that survived the injected failure
  // leaves it false.
  bool failed() const { return failedOperation; }

  void setUp(quorvane::Device& device) override { real.setUp(device); }
  std::uint64_t allocate(quorvane::Device& device, quorvane::AddressKind kind, std::uint64_t size,
                         std::uint64_t alignment) override {
    return real.allocate(device, kind, size, alignment);
  }
  void release(quorvane::Device& device, quorvane::AddressKind kind, std::uint64_t address,
               std::uint64_t size) noexcept override {
    real.release(device, kind, address, size);
  }
  std::uint64_t allocateApplicationMemory(quorvane::Device& device, std::uint64_t size,
                                          std::uint64_t alignment) override {
    return real.allocateApplicationMemory(device, size, alignment);
  }
  void freeApplicationMemory(std::uint64_t address) override { real.freeApplicationMemory(address); }
  void freeContextAllocations(CUDAContext& context) override { real.freeContextAllocations(context); }
  // Only copies and fills go through deviceOperation and are counted, while every other method
  // forwards unchanged.
  void copy(quorvane::Device& device, void* destination, const void* source, std::uint64_t size,
            bool toHost) override {
    deviceOperation([&] { real.copy(device, destination, source, size, toHost); });
  }
  void zero(quorvane::Device& device, void* destination, std::uint64_t size) override {
    deviceOperation([&] { real.zero(device, destination, size); });
  }
  void deviceInfoRecord(const quorvane::Device& device, std::uint8_t* record) override {
    real.deviceInfoRecord(device, record);
  }
  std::uint64_t userDebugBlock(quorvane::Device& device) override { return real.userDebugBlock(device); }
  bool readDeviceText(quorvane::Device& device, std::uint64_t address, std::size_t maxLength,
                      std::string& text) override {
    return real.readDeviceText(device, address, maxLength, text);
  }

private:
  template <typename Operation> void deviceOperation(Operation operation) {
    // Operations are counted from 1, and every one except the failAt-th runs untouched; since the
    // count keeps rising, no later operation is affected.
    if (++operations != failAt) return operation();
    std::vector<quorvane::Graph::EventPtr> held;
    // The guard clears the injected failures however the function exits, so later operations and
    // later tests create signals normally.
    struct ClearFailures {
      ~ClearFailures() { qvsimClearFailures(); }
    } clear;
    qvsimInjectFailure("hsa_amd_signal_create", 0, HSA_STATUS_ERROR_OUT_OF_RESOURCES);
    quorvane::Graph::Scheduler& scheduler = *quorvane::LibraryContext::get(false)->scheduler;
    try {
      // The loop drains the scheduler's event pool until getEvent throws, now that signal creation
      // fails, or until 100000 events are held; holding them keeps them out of the pool while the
      // operation runs.
      for (int i = 0; i < 100000; ++i) held.push_back(scheduler.getEvent());
    } catch (...) {
    }
    // Events that in-flight work gives back meanwhile refill the pool, so the
    // operation may still succeed: only a thrown failure counts as one.
    try {
      operation();
    } catch (...) {
      // The failure is recorded and rethrown, so the resize itself sees the error.
      failedOperation = true;
      throw;
    }
  }

  // One-based index of the copy or fill to make fail.
  int failAt;
  // Copies and fills seen so far by this instance.
  int operations = 0;
  bool failedOperation = false;
  quorvane::ContextDeviceServices& real;
};

// A resize whose device copy or fill fails, at any of its steps, leaves the
// old ring, its header and the limit as they were, and the context can still
// be destroyed.
TEST(DeviceBackedContext, PrintfResizeFailingOnASignalKeepsTheOldRing) {
  quorvane::LibraryContext& library = *quorvane::LibraryContext::get(true);
  // Each pass fails a different one of the first four copies or fills, each time on a freshly
  // created context.
  for (int failAt = 1; failAt <= 4; ++failAt) {
    SCOPED_TRACE("failing device operation " + std::to_string(failAt));
    CUcontext handle = nullptr;
    ASSERT_EQ(cuCtxCreate(&handle, 0, 0), CUDA_SUCCESS);
    auto* context = reinterpret_cast<CUDAContext*>(handle);
    const auto before = readAt<quorvane::PrintfRingHeader>(context->printfHeaderAddress());
    CUresult result;
    bool failed;
    {
      // The services exist only around cuCtxSetLimit, so the reads and the destroy below go
      // through the replaced services.
      SignalFailureServices services(failAt);
      result = cuCtxSetLimit(CU_LIMIT_PRINTF_FIFO_SIZE, 1048576);
      failed = services.failed();
    }
    const auto after = readAt<quorvane::PrintfRingHeader>(context->printfHeaderAddress());
    size_t size = 0;
    ASSERT_EQ(cuCtxGetLimit(&size, CU_LIMIT_PRINTF_FIFO_SIZE), CUDA_SUCCESS);
    // If the failure reached the resize, the limit, buffer and capacity are unchanged and the old
    // buffer is still registered. Otherwise the resize completed with 1114112 (17/16 of 1048576)
    // and log2Capacity 13, two less than the 15 of a ring a quarter the size.
    if (failed) {
      EXPECT_NE(result, CUDA_SUCCESS);
      EXPECT_EQ(size, 4456448u);
      EXPECT_EQ(after.buffer, before.buffer);
      EXPECT_EQ(after.log2Capacity, before.log2Capacity);
      EXPECT_EQ(library.allocationRegistry->getPointerInfo(before.buffer).base, before.buffer)
          << "the old ring is still allocated";
    } else {
      EXPECT_EQ(result, CUDA_SUCCESS);
      EXPECT_EQ(size, 1114112u);
      EXPECT_EQ(after.log2Capacity, 13u);
      EXPECT_EQ(library.allocationRegistry->getPointerInfo(after.buffer).base, after.buffer);
    }
    EXPECT_EQ(cuCtxDestroy(handle), CUDA_SUCCESS);
  }
}

TEST(DeviceBackedContext, InternalFlagsGiveSmallArenaAndRing) {
  quorvane::LibraryContext& library = *quorvane::LibraryContext::get(true);
  // The context is built directly on device 0 with 1 as the second constructor argument, without
  // going through cuCtxCreate.
  CUDAContext context(library.devices[0].get(), 1);
  // That gives an arena of 16 bytes past its 32-byte header and a printf buffer of 136 bytes,
  // which is 17/16 of 128.
  EXPECT_EQ(context.arena.size, 16u + 32u);
  EXPECT_EQ(context.printfBufferSize, 136u);
}

} // namespace

namespace {

TEST(DeviceBackedContext, DebugValuesOfADeviceNotYetSetUp) {
  quorvane::LibraryContext& library = *quorvane::LibraryContext::get(true);
  quorvane::Device& device = *library.devices[1];
  // Reading device 1's values sets the device up: bit 0 of initialized is set, and
  // libraryDeviceContext points to the block the values come from. A write to slot 4 therefore
  // shows in the next read, and it is zeroed again so other tests are not affected.
  std::vector<std::uint64_t> values = veldo::getDeviceUserDebugValues(1);
  ASSERT_EQ(values.size(), 32u);
  EXPECT_TRUE(device.initialized.load() & 1);
  auto* block = static_cast<std::uint64_t*>(device.libraryDeviceContext);
  block[4] = 99;
  EXPECT_EQ(veldo::getDeviceUserDebugValues(1)[4], 99u);
  block[4] = 0;
}

TEST(DeviceBackedContext, DeviceStringArgumentIsReadThroughTheDevice) {
  CUcontext handle = nullptr;
  ASSERT_EQ(cuCtxCreate(&handle, 0, 0), CUDA_SUCCESS);
  auto* context = reinterpret_cast<CUDAContext*>(handle);
  quorvane::ContextDeviceServices& services = quorvane::contextDeviceServices();
  // The string lives in application device memory and is written with the services' copy (toHost
  // false), so the formatter must read it through the device.
  void* text = reinterpret_cast<void*>(services.allocateApplicationMemory(*context->device, 64, 16));
  const char message[] = "through the device";
  services.copy(*context->device, text, message, sizeof(message), false);
  // The payload is a 4-byte total length (patched in last), then the format with its terminator,
  // then one argument made of the 4-byte value 9, a byte 1 and the string's 8-byte address.
  std::vector<std::uint8_t> payload(4);
  const char format[] = "<%s>";
  payload.insert(payload.end(), format, format + sizeof(format));
  std::uint32_t size = 9;
  std::uint64_t address = reinterpret_cast<std::uint64_t>(text);
  payload.insert(payload.end(), reinterpret_cast<std::uint8_t*>(&size), reinterpret_cast<std::uint8_t*>(&size) + 4);
  payload.push_back(1);
  payload.insert(payload.end(), reinterpret_cast<std::uint8_t*>(&address), reinterpret_cast<std::uint8_t*>(&address) + 8);
  std::uint32_t total = static_cast<std::uint32_t>(payload.size());
  std::memcpy(payload.data(), &total, 4);
  EXPECT_EQ(quorvane::formatPrintfMessage(context->device, payload.data(), payload.size()),
            "<through the device>");
  // Pointing the argument at 0x1000 makes the device read fail, and the formatter prints a
  // placeholder instead of the string.
  address = 0x1000;
  std::memcpy(payload.data() + payload.size() - 8, &address, 8);
  EXPECT_EQ(quorvane::formatPrintfMessage(context->device, payload.data(), payload.size()),
            "<-- <could not read string argument> -->");
  services.freeApplicationMemory(reinterpret_cast<std::uint64_t>(text));
  EXPECT_EQ(cuCtxDestroy(handle), CUDA_SUCCESS);
}

} // namespace
