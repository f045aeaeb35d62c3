// Contexts built in the device's own memory: the blocks come from the
// device's region allocators and the ring from application device memory,
// written with the synchronous HSA copies.
#include <cuda.h>
#include <cuda_runtime_api.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include <quorvane/library_context.h>

#include "core/cuda_context.h"
#include "core/device.h"
#include "core/cuda_context_device_services.h"
#include "device_api/debug_values.h"
#include "device_api/device_info_record.h"
#include "device_api/printf_buffer.h"
#include "memory/address_classifier.h"

namespace {

using quorvane::CUDAContext;

template <typename Value> Value readAt(std::uint64_t address) {
  Value value;
  std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof(value));
  return value;
}

TEST(DeviceBackedContext, BlocksLieInTheDeviceRegions) {
  CUcontext handle = nullptr;
  ASSERT_EQ(cuCtxCreate(&handle, 0, 1), CUDA_SUCCESS);
  auto* context = reinterpret_cast<CUDAContext*>(handle);
  EXPECT_EQ(quorvane::classifyAddress(context->contextBlock.address).kind, quorvane::AddressKind::DeviceInternal);
  EXPECT_EQ(quorvane::classifyAddress(context->trapFlags.address).kind, quorvane::AddressKind::HostCoherent);
  EXPECT_EQ(quorvane::classifyAddress(context->arena.address).kind, quorvane::AddressKind::DeviceLarge);

  std::uint64_t block = context->contextBlock.address;
  EXPECT_EQ(readAt<std::uint64_t>(block), context->trapFlags.address);
  EXPECT_EQ(readAt<std::uint64_t>(block + 32), context->arena.address);
  EXPECT_EQ(readAt<std::uint8_t>(block + 40), 1);
  EXPECT_EQ(readAt<std::uint64_t>(block + 48), context->deviceInfoTable.address);
  EXPECT_EQ(readAt<std::uint32_t>(block + 56), 2u);
  EXPECT_EQ(readAt<std::uint64_t>(context->arena.address), context->arena.address + 32);
  EXPECT_EQ(readAt<std::uint64_t>(context->arena.address + 8), 0x800000u);

  quorvane::LibraryContext& library = *quorvane::LibraryContext::get(true);
  for (int ordinal = 0; ordinal < 2; ++ordinal) {
    quorvane::DeviceInfoRecord expected{};
    library.devices[ordinal]->getDeviceInfoRecord(expected);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(context->deviceInfoTable.address + 92 * ordinal),
                          &expected, sizeof(expected)),
              0);
  }

  quorvane::PrintfRingHeader ring = readAt<quorvane::PrintfRingHeader>(context->printfHeaderAddress());
  EXPECT_NE(ring.buffer, 0u);
  EXPECT_EQ(ring.log2Capacity, 15u);
  size_t size = 0;
  ASSERT_EQ(cuCtxGetLimit(&size, CU_LIMIT_PRINTF_FIFO_SIZE), CUDA_SUCCESS);
  EXPECT_EQ(size, 4456448u);
  EXPECT_EQ(cuCtxDestroy(handle), CUDA_SUCCESS);
}

TEST(DeviceBackedContext, RuntimeApiUsesThePrimaryContext) {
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

TEST(DeviceBackedContext, InternalFlagsGiveSmallArenaAndRing) {
  quorvane::LibraryContext& library = *quorvane::LibraryContext::get(true);
  CUDAContext context(library.devices[0].get(), 1);
  EXPECT_EQ(context.arena.size, 16u + 32u);
  EXPECT_EQ(context.printfBufferSize, 136u);
}

} // namespace

namespace {

TEST(DeviceBackedContext, DebugValuesOfADeviceNotYetSetUp) {
  quorvane::LibraryContext& library = *quorvane::LibraryContext::get(true);
  quorvane::Device& device = *library.devices[1];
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
  void* text = reinterpret_cast<void*>(services.allocateApplicationMemory(*context->device, 64, 16));
  const char message[] = "through the device";
  services.copy(*context->device, text, message, sizeof(message), false);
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
  address = 0x1000;
  std::memcpy(payload.data() + payload.size() - 8, &address, 8);
  EXPECT_EQ(quorvane::formatPrintfMessage(context->device, payload.data(), payload.size()),
            "<-- <could not read string argument> -->");
  services.freeApplicationMemory(reinterpret_cast<std::uint64_t>(text));
  EXPECT_EQ(cuCtxDestroy(handle), CUDA_SUCCESS);
}

} // namespace
