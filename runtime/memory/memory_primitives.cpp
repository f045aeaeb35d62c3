/*
 * Wraps the HSAKMT and mmap calls that the runtime uses to allocate, free, pin, map, prefetch and
 * register memory. Each allocation first commits memory, at the fixed address when one is given
 * and anywhere otherwise. It then maps that memory to a node list, and it gives the memory back
 * through freeQuietly if the map fails or lands at another address, so the address can be
 * committed again. Out of memory on commit becomes OOMToken, and other failures become ApiError
 * through checkHsaKmt or throwHsaKmtError. Host allocations with a nonzero SVM granularity while
 * XNACK is on skip HSAKMT allocation and use an mmap range with SVM attributes instead, so
 * freeMemory needs the same flags to choose munmap.
 */
#include "memory/memory_primitives.h"
#include "memory/address_cast.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/mman.h>

#include "foundation/api_error.h"
#include "foundation/library_context_access.h"
#include "foundation/os_error.h"
#include "foundation/platform_status.h"
#include "hsakmt/memory.h"
#include "memory/hsakmt_flag_words.h"
#include "memory/memory_device.h"
#include "memory/oom_token.h"
#include "memory/unreleased_pins.h"

namespace quorvane {
namespace {

// Cap on the node list that allocateHostMemory hands to one allocation; a longer list keeps only
// its first 48 entries.
constexpr std::uint64_t maxMappedNodes = 48;

// Builds the driver's flag union from a plain word, so the flag-word helpers can compute flags as
// integers; mapFlags below does the same for map flags.
HsaMemFlags memFlags(std::uint32_t word) {
  HsaMemFlags flags;
  flags.Value = word;
  return flags;
}

HsaMemMapFlags mapFlags(std::uint32_t word) {
  HsaMemMapFlags flags;
  flags.Value = word;
  return flags;
}

/// The nodes a host allocation is mapped to when the caller names none.
std::vector<std::uint32_t> defaultHostNodes(const MemoryDevice* device) {
  // With a device, the list holds only its own node. Without one, it is the topology's whole
  // device node list, so host memory allocated with a null device and no nodes is mapped to every
  // entry there.
  if (device) return {device->kmtNode};
  return memoryTopology().deviceKmtNodes;
}

// Nonzero counts as enabled. allocateHostMemory and freeMemory both test this together with the
// granularity, so an SVM range is freed by munmap only while this setting reads the same as it did
// at allocation.
bool xnackEnabled() { return libraryContext()->xnack != 0; }

// Picks one of four texts: coarse-grained versus any other coherence, and HSA_USE_SVM=0 versus
// not. The error code comes from the caller.
const char* hostMappingMismatchText(HostCoherence coherence) {
  const bool coarse = coherence == HostCoherence::CoarseGrained;
  if (isHsaSvmDisabled())
    return coarse ? "Could not map non-system-coherent host memory to device with the same address because "
                    "environment variable HSA_USE_SVM=0."
                  : "Could not map system-coherent host memory to device with the same address. Environment "
                    "variable HSA_USE_SVM=0.";
  return coarse ? "Could not map non-system-coherent host memory to device with the same address. Make sure your "
                  "Linux kernel is compiled with CONFIG_HSA_AMD_SVM=y."
                : "Could not map system-coherent host memory to device with the same address. Make sure your "
                  "Linux kernel is compiled with CONFIG_HSA_AMD_SVM=y.";
}

/// Gives back an allocation whose later step failed, so its fixed address
/// can be committed again; the first failure is what the caller sees.
void freeQuietly(std::uint64_t address, std::uint64_t length) {
  // Both statuses are ignored, so the caller throws only the failure that led here.
  hsaKmtUnmapMemoryToGPU(addressPointer(address));
  hsaKmtFreeMemory(addressPointer(address), length);
}

// Creates an anonymous private mapping, with MAP_FIXED when address is nonzero (which replaces
// whatever was mapped there), then sets SVM attributes on the whole range: coherence flags,
// granularity and access for each node.
std::uint64_t allocateSharedVirtualMemory(std::uint64_t length, std::uint64_t address, const HostMemoryFlags& flags,
                                          const std::vector<std::uint32_t>& nodes) {
  void* mapping = ::mmap(addressPointer(address), length, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | (address ? MAP_FIXED : 0), -1, 0);
  if (mapping == MAP_FAILED) throwErrno(cudaErrorMemoryAllocation, "Could not mmap host memory.");
  const std::uint64_t start = reinterpret_cast<std::uint64_t>(mapping);
  // From here on the mapping exists, so any failure unmaps all of it before rethrowing and the
  // caller never gets a half-set-up range.
  try {
    // length is already page-rounded, so the test holds exactly for lengths of at least 0x200000
    // bytes. For example, 0x200000 gets the huge-page advice, while 0x1FF000 + 4095 = 0x200FFF -
    // 0x1000 falls short and does not. Refused advice fails the whole allocation.
    if (length + 4095 >= 0x200000 && ::madvise(mapping, length, MADV_HUGEPAGE) != 0)
      throwErrno(cudaErrorMemoryAllocation, "Could not advise huge pages for host memory.");
    // Coherence levels are ordered: Coherent and above add the coherent flag, SystemCoherent also
    // adds the extended one, and anything below Coherent gives set 0.
    const std::uint32_t set = (flags.coherence >= HostCoherence::Coherent ? HSA_SVM_FLAG_COHERENT : 0) +
                              (flags.coherence == HostCoherence::SystemCoherent ? HSA_SVM_FLAG_EXT_COHERENT : 0);
    // CLR_FLAGS gets 255 - set, every one of the low eight bits not in set, so each of them is
    // either set or cleared explicitly. Granularity is passed relative to a 4096-byte page, so
    // svmGranularityLog2 21 becomes 9.
    std::vector<HSA_SVM_ATTRIBUTE> attributes{{HSA_SVM_ATTR_SET_FLAGS, set},
                                              {HSA_SVM_ATTR_CLR_FLAGS, 255 - set},
                                              {HSA_SVM_ATTR_GRANULARITY, flags.svmGranularityLog2 - 12}};
    // One access attribute per node; an empty list adds none, and the range gets only flags and
    // granularity.
    for (std::uint32_t node : nodes) attributes.push_back({HSA_SVM_ATTR_ACCESS, node});
    checkHsaKmt(hsaKmtSVMSetAttr(mapping, length, static_cast<unsigned>(attributes.size()), attributes.data()),
                cudaErrorMemoryAllocation, "Could not set migration for host memory.");
  } catch (...) {
    ::munmap(mapping, length);
    throw;
  }
  return start;
}

} // namespace

// Commits pageUp(size) bytes on the device's node, and the flag word is built for a fixed
// placement when address is nonzero. Out of memory throws OOMToken while nothing is committed yet,
// so the allocator can collect and call again.
std::uint64_t allocateDeviceMemory(std::uint64_t size, const MemoryDevice& device, const DeviceMemoryFlags& flags,
                                   std::uint64_t address, const std::uint32_t* nodes, std::uint64_t nodeCount) {
  void* memory = addressPointer(address);
  HSAKMT_STATUS status =
      hsaKmtAllocMemory(device.kmtNode, pageUp(size), memFlags(deviceAllocationFlagWord(flags, address != 0)), &memory);
  if (status == HSAKMT_STATUS_NO_MEMORY) throw OOMToken{};
  checkHsaKmt(status, cudaErrorMemoryAllocation, "Could not allocate device memory.");
  // ownNode stays alive through the mapping call below, so when the caller names no nodes, nodes
  // can point at it and the memory is mapped to the device's own node alone.
  std::uint32_t ownNode = device.kmtNode;
  if (nodeCount == 0) {
    nodes = &ownNode;
    nodeCount = 1;
  }
  // Maps size bytes as given, while the commit and freeQuietly use pageUp(size).
  status = hsaKmtMapMemoryToGPUNodes(memory, size, nullptr, mapFlags(0), nodeCount, const_cast<std::uint32_t*>(nodes));
  if (status != HSAKMT_STATUS_SUCCESS) {
    freeQuietly(reinterpret_cast<std::uint64_t>(memory), pageUp(size));
    throwHsaKmtError(status, cudaErrorMemoryAllocation, "Could not map host memory for memory allocation");
  }
  return reinterpret_cast<std::uint64_t>(memory);
}

std::uint64_t allocateHostMemory(std::uint64_t size, const MemoryDevice* device, const HostMemoryFlags& flags,
                                 std::uint64_t address, const std::uint32_t* nodes, std::uint64_t nodeCount) {
  // Every step below works in whole pages, so size 5000 becomes length 8192.
  const std::uint64_t length = pageUp(size);
  // The caller's nodes are copied, or the defaults are taken, before the path is chosen, so the
  // SVM path and the HSAKMT path see the same capped list.
  std::vector<std::uint32_t> nodeList =
      nodeCount ? std::vector<std::uint32_t>(nodes, nodes + nodeCount) : defaultHostNodes(device);
  if (nodeList.size() > maxMappedNodes) nodeList.resize(maxMappedNodes);

  // A nonzero granularity with XNACK on takes the mmap/SVM path; freeMemory tests the same two
  // conditions to choose munmap.
  if (flags.svmGranularityLog2 != 0 && xnackEnabled())
    return allocateSharedVirtualMemory(length, address, flags, nodeList);

  void* memory = addressPointer(address);
  // Host memory is committed on the CPU's node, at address when it is nonzero.
  HSAKMT_STATUS status = hsaKmtAllocMemory(memoryTopology().cpuKmtNode, length,
                                           memFlags(hostAllocationFlagWord(flags, address != 0)), &memory);
  if (status == HSAKMT_STATUS_NO_MEMORY) throw OOMToken{};
  checkHsaKmt(status, cudaErrorMemoryAllocation, "Could not allocate host memory.");
  const std::uint64_t start = reinterpret_cast<std::uint64_t>(memory);
  // Without GPUs there is nothing to map to.
  if (nodeList.empty()) return start;
  HSAuint64 gpuAddress = 0;
  // The driver reports the GPU-side address of the mapping through gpuAddress.
  status = hsaKmtMapMemoryToGPUNodes(memory, length, &gpuAddress, mapFlags(0x40), nodeList.size(), nodeList.data());
  if (status != HSAKMT_STATUS_SUCCESS) {
    freeQuietly(start, length);
    throwHsaKmtError(status, cudaErrorMemoryAllocation, "Could not map host memory for memory allocation");
  }
  // A nonzero GPU address that differs from start undoes the commit and throws
  // cudaErrorNotSupported, because the runtime addresses the memory by start on both sides; a
  // reported 0 passes.
  if (gpuAddress != 0 && gpuAddress != start) {
    freeQuietly(start, length);
    throw ApiError(cudaErrorNotSupported, hostMappingMismatchText(flags.coherence));
  }
  return start;
}

// The caller must pass the host flags the memory was allocated with; null means device memory. On
// the SVM path, munmap gets size as given. On the HSAKMT path, the range is unmapped from the GPUs
// first and then freed with pageUp(size), the length that was committed.
void freeMemory(std::uint64_t address, std::uint64_t size, const HostMemoryFlags* hostFlags) {
  if (hostFlags && hostFlags->svmGranularityLog2 != 0 && xnackEnabled()) {
    if (::munmap(addressPointer(address), size) != 0)
      throwErrno(cudaErrorMemoryAllocation, "Could not munmap host memory.");
    return;
  }
  checkHsaKmt(hsaKmtUnmapMemoryToGPU(addressPointer(address)), cudaErrorMemoryAllocation, "Could not unmap memory.");
  checkHsaKmt(hsaKmtFreeMemory(addressPointer(address), pageUp(size)), cudaErrorMemoryAllocation,
              "Could not free memory.");
}

void pinHostMemory(std::uint64_t address, std::uint64_t size, const MemoryDevice& device,
                   const HostMemoryFlags& flags) {
  // Pins whole pages: address 0x1234 with size 0x10 gives start 0x1000 and size 0x1000, and a
  // range crossing a page boundary covers both pages.
  const PageSpan span = pageSpanOf(address, size);
  // A span whose unpin the driver refused would refuse these pages.
  UnreleasedPins::process().retry();
  // Registration comes before mapping; the span is then mapped to the one device node, and the
  // driver's GPU address is asked for.
  checkHsaKmt(hsaKmtRegisterMemoryWithFlags(addressPointer(span.start), span.size, memFlags(pinFlagWord(flags))),
              cudaErrorMemoryAllocation, "Could not register host memory for pinning");
  std::uint32_t node = device.kmtNode;
  HSAuint64 gpuAddress = 0;
  HSAKMT_STATUS status =
      hsaKmtMapMemoryToGPUNodes(addressPointer(span.start), span.size, &gpuAddress, mapFlags(0x40), 1, &node);
  // A pin that fails leaves nothing registered, so the range can be pinned
  // again and no later unpin meets a stray registration.
  if (status != HSAKMT_STATUS_SUCCESS) {
    hsaKmtDeregisterMemory(addressPointer(span.start));
    throwHsaKmtError(status, cudaErrorMemoryAllocation, "Could not map host memory for pinning");
  }
  // Unlike allocateHostMemory, a reported 0 is refused here too. On a mismatch, the map and the
  // registration are both undone, in reverse order, before the throw.
  if (gpuAddress != span.start) {
    hsaKmtUnmapMemoryToGPU(addressPointer(span.start));
    hsaKmtDeregisterMemory(addressPointer(span.start));
    throw ApiError(cudaErrorNotSupported,
                   isHsaSvmDisabled() ? "Could not pin host memory to device with the same address because "
                                        "environment variable HSA_USE_SVM=0."
                                      : "Could not pin host memory to device with the same address. Make sure your "
                                        "Linux kernel is compiled with CONFIG_HSA_AMD_SVM=y.");
  }
}

void unpinHostMemory(std::uint64_t address) {
  // Rounds down to the page start exactly as pageSpanOf does, so the address given to
  // pinHostMemory finds the span it registered.
  const std::uint64_t start = address & ~(pageSize - 1);
  // Deregistered even when the unmap failed (deregistration unmaps what is
  // still mapped): the pages must be pinnable again. A span the driver keeps
  // registered is tried again by the next pin. The first failure is the one
  // reported.
  const HSAKMT_STATUS unmapped = hsaKmtUnmapMemoryToGPU(addressPointer(start));
  const HSAKMT_STATUS deregistered = hsaKmtDeregisterMemory(addressPointer(start));
  // keep records the start, so the next pinHostMemory retries releasing it before registering new
  // pages.
  if (deregistered != HSAKMT_STATUS_SUCCESS) UnreleasedPins::process().keep(start);
  checkHsaKmt(unmapped, cudaErrorUnknown, "Could not unmap pinned host memory");
  checkHsaKmt(deregistered, cudaErrorUnknown, "Could not un-register pinned host memory");
}

// Uses the page span as pinning does. nodeCount is passed to the driver unchanged, with no default
// node as the allocators have.
void mapMemoryToDevice(std::uint64_t address, std::uint64_t size, const std::uint32_t* nodes,
                       std::uint64_t nodeCount) {
  const PageSpan span = pageSpanOf(address, size);
  checkHsaKmt(hsaKmtMapMemoryToGPUNodes(addressPointer(span.start), span.size, nullptr, mapFlags(0), nodeCount,
                                        const_cast<std::uint32_t*>(nodes)),
              cudaErrorMemoryAllocation, "Could not map memory to device");
}

// A null device gives prefetch location 0, which the header calls system memory; otherwise the
// range is migrated to the device's node.
void prefetchMemory(std::uint64_t address, std::uint64_t size, const MemoryDevice* device) {
  const PageSpan span = pageSpanOf(address, size);
  HSA_SVM_ATTRIBUTE location{HSA_SVM_ATTR_PREFETCH_LOC, device ? device->kmtNode : 0};
  checkHsaKmt(hsaKmtSVMSetAttr(addressPointer(span.start), span.size, 1, &location), cudaErrorMemoryAllocation,
              "Could not prefetch memory.");
}

// Registers the dma-buf for the device's node, then maps the reported range, first with map word
// 0x10 and, if that fails, again with 0. The registration is undone only when both attempts fail.
GraphicsResource registerGraphicsResource(int dmaBufFd, const MemoryDevice& device) {
  std::uint32_t node = device.kmtNode;
  HsaGraphicsResourceInfo info{};
  checkHsaKmt(hsaKmtRegisterGraphicsHandleToNodes(static_cast<HSAuint64>(dmaBufFd), &info, 1, &node),
              cudaErrorInvalidGraphicsContext, "Could not register graphics resource.");
  HSAKMT_STATUS status = hsaKmtMapMemoryToGPUNodes(info.MemoryAddress, info.SizeInBytes, nullptr, mapFlags(0x10), 1, &node);
  if (status != HSAKMT_STATUS_SUCCESS)
    status = hsaKmtMapMemoryToGPUNodes(info.MemoryAddress, info.SizeInBytes, nullptr, mapFlags(0), 1, &node);
  if (status != HSAKMT_STATUS_SUCCESS) {
    hsaKmtDeregisterMemory(info.MemoryAddress);
    throwHsaKmtError(status, cudaErrorInvalidGraphicsContext, "Could not map graphics resource to GPU.");
  }
  // The metadata pointer and size are returned as the driver reported them in info.
  return {reinterpret_cast<std::uint64_t>(info.MemoryAddress), info.SizeInBytes, info.Metadata,
          info.MetadataSizeInBytes};
}

// Undoes registerGraphicsResource in reverse order: unmap, then deregister, at the address it
// returned.
void unregisterGraphicsResource(std::uint64_t address) {
  checkHsaKmt(hsaKmtUnmapMemoryToGPU(addressPointer(address)), cudaErrorInvalidGraphicsContext,
              "Could not unmap graphics resource from GPU.");
  checkHsaKmt(hsaKmtDeregisterMemory(addressPointer(address)), cudaErrorInvalidGraphicsContext,
              "Could not deregister graphics resource.");
}

// Does nothing unless the library context asks for XNACK; a driver refusal then fails
// initialization with the listed possible reasons.
void enableXnack() {
  if (!xnackEnabled()) return;
  checkHsaKmt(hsaKmtSetXNACKMode(1), cudaErrorInitializationError,
              "Could not enable XNACK as requested with the VELDO_AMD_XNACK environment variable. Possible reasons "
              "include:\n - The system contains a GPU that does not support XNACK.\n - The Linux kernel is too old.\n"
              " - The AMDGPU DKMS Linux kernel module is too old.\n - SVM or HMM are not supported.\n");
}

bool isHsaSvmDisabled() {
  // Only an exact "0" counts: an unset variable or "00" leaves SVM considered enabled.
  const char* value = std::getenv("HSA_USE_SVM");
  return value && std::strcmp(value, "0") == 0;
}

} // namespace quorvane
