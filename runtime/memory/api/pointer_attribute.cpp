#include "memory/api/pointer_attribute.h"

#include <array>
#include <cstring>

#include <cuda.h>
#include <quorvane/library_context.h>

#include "context/cuda_context.h"
#include "context/device.h"
#include "foundation/api_error.h"
#include "memory/allocation.h"
#include "memory/memory_device.h"

namespace quorvane {

namespace {

struct Answer {
  std::uint64_t value;
  bool known;
};

/// Recorded: an allocation record contains the address.
bool recorded(const PointerInfo& info) { return info.base != 0; }

std::uint64_t signedValue(std::int32_t value) { return static_cast<std::uint32_t>(value); }

/// The device-local device's ordinal, else that of the recording context's
/// device. Host memory recorded without a context has no device to name:
/// it answers -2 as unknown memory does, and counts as not known.
Answer deviceOrdinal(const PointerInfo& info) {
  if (!recorded(info)) return {signedValue(-2), true};
  if (info.deviceLocal) return {signedValue(info.deviceLocal->ordinal), true};
  if (info.context && info.context->device)
    return {signedValue(static_cast<std::int32_t>(info.context->device->ordinal)), true};
  return {signedValue(-2), false};
}

/// In the runtime's numbering (managed memory 3), which cudaPointerAttributes
/// takes over unchanged.
Answer memoryType(const PointerInfo& info) {
  if (!recorded(info)) return {0, true};
  if (isManagedMemory(info)) return {cudaMemoryTypeManaged, true};
  return {info.deviceLocal ? std::uint64_t{CU_MEMORYTYPE_DEVICE} : std::uint64_t{CU_MEMORYTYPE_HOST}, true};
}

using AnswerFunction = Answer (*)(std::uint64_t ptr, const PointerInfo& info);

struct AttributeRule {
  /// Bytes written: 4 or 8; 0 for an attribute the runtime refuses.
  std::uint8_t width;
  AnswerFunction answer;
};

constexpr AttributeRule refused{0, nullptr};

/// By attribute number; entry 0 is unused.
constexpr std::array<AttributeRule, 22> rules{{
    refused,
    /* CONTEXT */
    {8,
     [](std::uint64_t, const PointerInfo& info) {
       return Answer{recorded(info) ? reinterpret_cast<std::uint64_t>(info.context) : 0, info.context != nullptr};
     }},
    /* MEMORY_TYPE */ {4, [](std::uint64_t, const PointerInfo& info) { return memoryType(info); }},
    /* DEVICE_POINTER */
    {8,
     [](std::uint64_t ptr, const PointerInfo& info) {
       const bool known = recorded(info) && isMappedMemory(info);
       return Answer{known ? ptr : 0, known};
     }},
    /* HOST_POINTER */
    {8,
     [](std::uint64_t ptr, const PointerInfo& info) {
       return Answer{!info.deviceLocal || !recorded(info) ? ptr : 0, !info.deviceLocal};
     }},
    /* P2P_TOKENS */ refused,
    /* SYNC_MEMOPS */
    {4,
     [](std::uint64_t, const PointerInfo& info) {
       return Answer{recorded(info) && info.extras ? info.extras->syncMemops : 0u, recorded(info)};
     }},
    /* BUFFER_ID */ refused,
    /* IS_MANAGED */
    {4,
     [](std::uint64_t, const PointerInfo& info) {
       return Answer{isManagedMemory(info) ? 1u : 0u, true};
     }},
    /* DEVICE_ORDINAL */ {4, [](std::uint64_t, const PointerInfo& info) { return deviceOrdinal(info); }},
    /* IS_LEGACY_CUDA_IPC_CAPABLE */
    {4,
     [](std::uint64_t, const PointerInfo&) {
       return Answer{0, true};
     }},
    /* RANGE_START_ADDR */
    {8,
     [](std::uint64_t, const PointerInfo& info) {
       return Answer{isMappedMemory(info) ? info.base : 0, isMappedMemory(info)};
     }},
    /* RANGE_SIZE */
    {8,
     [](std::uint64_t, const PointerInfo& info) {
       return Answer{recorded(info) ? info.size : 0, recorded(info)};
     }},
    /* MAPPED */
    {4,
     [](std::uint64_t, const PointerInfo& info) {
       return Answer{isMappedMemory(info) ? 1u : 0u, true};
     }},
    /* ALLOWED_HANDLE_TYPES */
    {8,
     [](std::uint64_t, const PointerInfo&) {
       return Answer{1, true};
     }},
    /* IS_GPU_DIRECT_RDMA_CAPABLE */ refused,
    /* ACCESS_FLAGS */ refused,
    /* MEMPOOL_HANDLE: the pool handle is the pool record's address */
    {8,
     [](std::uint64_t, const PointerInfo& info) {
       return Answer{reinterpret_cast<std::uintptr_t>(info.pool), true};
     }},
    /* MAPPING_SIZE */ refused,
    /* MAPPING_BASE_ADDR */ refused,
    /* MEMORY_BLOCK_ID */ refused,
    /* IS_HW_DECOMPRESS_CAPABLE */
    {4,
     [](std::uint64_t, const PointerInfo&) {
       return Answer{0, true};
     }},
}};

} // namespace

bool isMappedMemory(const PointerInfo& info) {
  return info.type == PointerMemoryType::RuntimeAllocation || info.type == PointerMemoryType::PinnedHost;
}

bool isManagedMemory(const PointerInfo& info) {
  const HostMemoryFlags* host = std::get_if<HostMemoryFlags>(&info.flags);
  return info.type == PointerMemoryType::RuntimeAllocation && !info.deviceLocal && host &&
         host->svmGranularityLog2 != 0;
}

bool getPointerAttribute(int attribute, void* data, std::uint64_t ptr, const PointerInfo& info) {
  if (attribute <= 0 || static_cast<std::size_t>(attribute) >= rules.size())
    throw ApiError(cudaErrorInvalidValue, "Unknown pointer attribute %i", attribute);
  const AttributeRule& rule = rules[static_cast<std::size_t>(attribute)];
  if (!rule.answer) throw ApiError(cudaErrorNotSupported, "%s", "That device property has not been implemented yet.");
  const Answer answer = rule.answer(ptr, info);
  if (rule.width == 4) {
    const auto narrow = static_cast<std::uint32_t>(answer.value);
    std::memcpy(data, &narrow, sizeof narrow);
  } else {
    std::memcpy(data, &answer.value, sizeof answer.value);
  }
  return answer.known;
}

} // namespace quorvane
