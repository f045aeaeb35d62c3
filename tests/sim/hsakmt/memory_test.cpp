// Allocation at fixed addresses, mapping, registration and pointer queries.
#include "kfd_fixture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace qvsim::test {
namespace {

// Addresses far from anything the test process maps on its own.
void* const fixedAddress = reinterpret_cast<void*>(0x5e0000000000ull);

class MemoryTest : public KfdTest {
 protected:
  // Node 1 is a large-BAR GPU with 1 GiB. Node 2 also has 1 GiB but no large BAR, which the
  // host-access and accounting cases below depend on.
  const char* topology() const override { return "gpu name=gfx90a mem=1G; gpu name=gfx90a largebar=0 mem=1G"; }

  // Uses EXPECT rather than ASSERT, so a failure still returns whatever the call left in result;
  // callers that need the address check it themselves.
  void* allocate(uint32_t node, uint64_t size, uint32_t flagWord, void* address = nullptr) {
    void* result = address;
    EXPECT_EQ(hsaKmtAllocMemory(node, size, flags(flagWord), &result), HSAKMT_STATUS_SUCCESS);
    return result;
  }
};

TEST_F(MemoryTest, FixedAddressAllocationIsReportedByPointerQueries) {
  long before = qvsimLiveCount(QVSIM_COUNT_ALLOCATIONS);
  // 5000 bytes round up to two 4 KiB pages. The 8192-byte memset and the reported size of 8192
  // both depend on that.
  void* memory = allocate(1, 5000, fixedDeviceMemoryFlags, fixedAddress);
  ASSERT_EQ(memory, fixedAddress);
  EXPECT_EQ(qvsimLiveCount(QVSIM_COUNT_ALLOCATIONS), before + 1);
  std::memset(memory, 0x5a, 8192);

  HSAuint32 nodes[] = {1, 2};
  HSAuint64 gpuAddress = 0;
  // Mapping to both GPUs returns a GPU address equal to the CPU address.
  ASSERT_EQ(hsaKmtMapMemoryToGPUNodes(memory, 5000, &gpuAddress, mapFlags(0), 2, nodes), HSAKMT_STATUS_SUCCESS);
  EXPECT_EQ(gpuAddress, reinterpret_cast<HSAuint64>(memory));

  HsaPointerInfo info{};
  // A pointer 100 bytes into the block still resolves to the whole allocation and its flags.
  ASSERT_EQ(hsaKmtQueryPointerInfo(static_cast<char*>(memory) + 100, &info), HSAKMT_STATUS_SUCCESS);
  EXPECT_EQ(info.Type, HSA_POINTER_ALLOCATED);
  EXPECT_EQ(info.Node, 1u);
  EXPECT_EQ(info.MemFlags.Value, fixedDeviceMemoryFlags);
  EXPECT_EQ(+info.CPUAddress, memory);
  EXPECT_EQ(+info.GPUAddress, reinterpret_cast<HSAuint64>(memory));
  EXPECT_EQ(+info.SizeInBytes, 8192u);
  ASSERT_EQ(info.NMappedNodes, 2u);
  EXPECT_EQ(info.MappedNodes[0], 1u);
  EXPECT_EQ(info.MappedNodes[1], 2u);

  // A second allocation over the same pages is refused.
  void* again = fixedAddress;
  EXPECT_EQ(hsaKmtAllocMemory(1, 4096, flags(fixedDeviceMemoryFlags), &again), HSAKMT_STATUS_ERROR);

  ASSERT_EQ(hsaKmtUnmapMemoryToGPU(memory), HSAKMT_STATUS_SUCCESS);
  ASSERT_EQ(hsaKmtQueryPointerInfo(memory, &info), HSAKMT_STATUS_SUCCESS);
  EXPECT_EQ(info.NMappedNodes, 0u);
  // The free uses the rounded size, 8192, not the 5000 that was requested.
  ASSERT_EQ(hsaKmtFreeMemory(memory, 8192), HSAKMT_STATUS_SUCCESS);
  EXPECT_EQ(qvsimLiveCount(QVSIM_COUNT_ALLOCATIONS), before);
  // Once freed, the address is unknown and the query resets the type it writes.
  EXPECT_EQ(hsaKmtQueryPointerInfo(memory, &info), HSAKMT_STATUS_ERROR);
  EXPECT_EQ(info.Type, HSA_POINTER_UNKNOWN);
}

TEST_F(MemoryTest, AllocationArgumentsAreChecked) {
  struct Case {
    const char* name;
    uint32_t node;
    uint64_t size;
    uint32_t flagWord;
    void* address;
    HSAKMT_STATUS status;
  };
  // Node 3 does not exist with two GPUs. 0x5e0000000010 is not page-aligned. Node 2 has no large
  // BAR, so host access fails. 1 GiB plus one page exceeds node 1's frame buffer.
  const Case cases[] = {
      {"size 0", 1, 0, deviceMemoryFlags, nullptr, HSAKMT_STATUS_INVALID_PARAMETER},
      {"fixed without address", 1, 4096, fixedDeviceMemoryFlags, nullptr, HSAKMT_STATUS_INVALID_PARAMETER},
      {"fixed misaligned", 1, 4096, fixedDeviceMemoryFlags, reinterpret_cast<void*>(0x5e0000000010ull),
       HSAKMT_STATUS_MEMORY_ALIGNMENT},
      {"no such node", 3, 4096, deviceMemoryFlags, nullptr, HSAKMT_STATUS_INVALID_NODE_UNIT},
      {"host access without large BAR", 2, 4096, hostVisibleProbeFlags, nullptr, HSAKMT_STATUS_NO_MEMORY},
      {"more than the frame buffer", 1, (1ull << 30) + 4096, deviceMemoryFlags, nullptr, HSAKMT_STATUS_NO_MEMORY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* address = c.address;
    EXPECT_EQ(hsaKmtAllocMemory(c.node, c.size, flags(c.flagWord), &address), c.status);
  }
  void* probe = nullptr;
  // The same host-visible flags succeed on node 1, so the earlier refusal comes from node 2
  // lacking a large BAR.
  ASSERT_EQ(hsaKmtAllocMemory(1, 4096, flags(hostVisibleProbeFlags), &probe), HSAKMT_STATUS_SUCCESS);
  EXPECT_EQ(hsaKmtFreeMemory(probe, 4096), HSAKMT_STATUS_SUCCESS);
}

TEST_F(MemoryTest, DeviceMemoryIsLimitedByTheFrameBuffer) {
  // Two 512 MiB blocks fill node 1's 1 GiB exactly, so even one more page fails and the available
  // count reads 0.
  void* half = allocate(1, 512ull << 20, deviceMemoryFlags);
  void* rest = allocate(1, 512ull << 20, deviceMemoryFlags);
  void* more = nullptr;
  EXPECT_EQ(hsaKmtAllocMemory(1, 4096, flags(deviceMemoryFlags), &more), HSAKMT_STATUS_NO_MEMORY);
  HSAuint64 available = 1;
  ASSERT_EQ(hsaKmtAvailableMemory(1, &available), HSAKMT_STATUS_SUCCESS);
  EXPECT_EQ(available, 0u);
  // Host memory and other GPUs are not charged.
  void* host = allocate(0, 4096, 0xC1);
  void* other = allocate(2, 4096, deviceMemoryFlags);
  ASSERT_EQ(hsaKmtFreeMemory(half, 512ull << 20), HSAKMT_STATUS_SUCCESS);
  ASSERT_EQ(hsaKmtAvailableMemory(1, &available), HSAKMT_STATUS_SUCCESS);
  // Freeing one half gives back exactly 512 MiB.
  EXPECT_EQ(available, 512ull << 20);
  more = allocate(1, 4096, deviceMemoryFlags);
  for (auto [pointer, size] : {std::pair{rest, 512ull << 20}, {more, 4096ull}, {host, 4096ull}, {other, 4096ull}})
    EXPECT_EQ(hsaKmtFreeMemory(pointer, size), HSAKMT_STATUS_SUCCESS);
}

/// Descriptors open and mappings of the backing file inside [start, end).
std::pair<size_t, size_t> countFilesAndMappings(uint64_t start, uint64_t end) {
  size_t files = 0, mappings = 0;
  // The count includes the descriptor the iterator holds while listing. That descriptor is present
  // in both counts, so a difference still shows files opened in between.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) (void)entry, ++files;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // Each maps line starts with the mapping's start address in hex followed by '-'. Only mappings
    // that start inside the range and name the backing file are counted.
    uint64_t low = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
    if (low >= start && low < end && line.find("qvsim-memory") != std::string::npos) ++mappings;
  }
  return {files, mappings};
}

TEST_F(MemoryTest, ManySmallBlocksShareOneFileAndMapping) {
  // The runtime commits small device memory 4 KiB at a time.
  constexpr uint64_t blocks = 3000;
  // 3000 pages span 12,288,000 bytes starting at fixedAddress.
  uint64_t base = reinterpret_cast<uint64_t>(fixedAddress);
  auto [filesBefore, mappingsBefore] = countFilesAndMappings(base, base + blocks * 4096);
  // The range must be empty first, or mappings left by earlier tests would be counted.
  ASSERT_EQ(mappingsBefore, 0u);
  for (uint64_t i = 0; i < blocks; ++i) {
    void* block = allocate(1, 4096, fixedDeviceMemoryFlags, reinterpret_cast<void*>(base + i * 4096));
    ASSERT_EQ(block, reinterpret_cast<void*>(base + i * 4096));
    // Each block stores its index, so the readback below shows that no two blocks share storage.
    static_cast<uint64_t*>(block)[0] = i;
  }
  auto [files, mappings] = countFilesAndMappings(base, base + blocks * 4096);
  // Three thousand adjacent blocks add at most one descriptor and show as exactly one mapping.
  EXPECT_LE(files, filesBefore + 1);
  EXPECT_EQ(mappings, 1u);
  for (uint64_t i = 0; i < blocks; ++i) {
    EXPECT_EQ(reinterpret_cast<uint64_t*>(base + i * 4096)[0], i);
    EXPECT_EQ(hsaKmtFreeMemory(reinterpret_cast<void*>(base + i * 4096), 4096), HSAKMT_STATUS_SUCCESS);
  }
  // Freed windows are reused, and come back zeroed.
  void* again = allocate(1, 8192, fixedDeviceMemoryFlags, fixedAddress);
  // Word 512 is the first word of the second page, which held 1 before the free. Reading 0 shows
  // the reused window was cleared.
  EXPECT_EQ(static_cast<uint64_t*>(again)[0], 0u);
  EXPECT_EQ(static_cast<uint64_t*>(again)[512], 0u);
  EXPECT_EQ(hsaKmtFreeMemory(again, 8192), HSAKMT_STATUS_SUCCESS);
}

TEST_F(MemoryTest, FreeAndMapRefuseWhatTheyDoNotKnow) {
  void* memory = allocate(1, 8192, deviceMemoryFlags);
  HSAuint32 cpuNode = 0, gpuNode = 1;
  int local = 0;
  struct Case {
    const char* name;
    void* address;
    uint64_t size;
    HSAuint32* node;
    HSAKMT_STATUS status;
  };
  // &local never came from the driver. 8193 is one byte past the 8192-byte allocation. Node 0 is
  // the CPU.
  const Case cases[] = {
      {"unknown address", &local, 4, &gpuNode, HSAKMT_STATUS_INVALID_PARAMETER},
      {"beyond the allocation", memory, 8193, &gpuNode, HSAKMT_STATUS_INVALID_PARAMETER},
      {"the cpu node", memory, 8192, &cpuNode, HSAKMT_STATUS_INVALID_NODE_UNIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hsaKmtMapMemoryToGPUNodes(c.address, c.size, nullptr, mapFlags(0), 1, c.node), c.status);
  }
  // A free must name the allocation's start and its full size: an interior pointer or a partial
  // size is refused, and the allocation stays live.
  EXPECT_EQ(hsaKmtFreeMemory(static_cast<char*>(memory) + 4096, 4096), HSAKMT_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(hsaKmtFreeMemory(memory, 4096), HSAKMT_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(hsaKmtFreeMemory(memory, 8192), HSAKMT_STATUS_SUCCESS);
  // A second free of the same block is refused.
  EXPECT_EQ(hsaKmtFreeMemory(memory, 8192), HSAKMT_STATUS_INVALID_PARAMETER);
}

TEST_F(MemoryTest, RegisteredUserMemoryCoversItsPages) {
  void* buffer = std::aligned_alloc(4096, 4 * 4096);
  char* inside = static_cast<char*>(buffer) + 0x234;
  // Registering 16 bytes at offset 0x234 covers the whole page that holds them, so the query
  // reports the page start and 4096 bytes.
  ASSERT_EQ(hsaKmtRegisterMemoryWithFlags(inside, 0x10, flags(0xC0)), HSAKMT_STATUS_SUCCESS);
  HsaPointerInfo info{};
  ASSERT_EQ(hsaKmtQueryPointerInfo(inside, &info), HSAKMT_STATUS_SUCCESS);
  EXPECT_EQ(info.Type, HSA_POINTER_REGISTERED_USER);
  EXPECT_EQ(+info.CPUAddress, buffer);
  EXPECT_EQ(+info.SizeInBytes, 4096u);
  // This names the page start rather than the interior address used above, yet the page is already
  // registered.
  EXPECT_EQ(hsaKmtRegisterMemoryWithFlags(buffer, 4096, flags(0xC0)), HSAKMT_STATUS_MEMORY_ALREADY_REGISTERED);
  // Deregistering by the page start works even though the registration named an interior address.
  EXPECT_EQ(hsaKmtDeregisterMemory(buffer), HSAKMT_STATUS_SUCCESS);
  EXPECT_EQ(hsaKmtDeregisterMemory(buffer), HSAKMT_STATUS_MEMORY_NOT_REGISTERED);
  std::free(buffer);

  // Pages that do not exist cannot be pinned.
  void* gone = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // Unmapping at once leaves an address with no pages behind it.
  munmap(gone, 4096);
  EXPECT_EQ(hsaKmtRegisterMemoryWithFlags(gone, 4096, flags(0xC0)), HSAKMT_STATUS_ERROR);
}

TEST_F(MemoryTest, SharedVirtualMemoryAttributesAreChecked) {
  void* mapping = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  struct Case {
    const char* name;
    std::vector<HSA_SVM_ATTRIBUTE> attributes;
    HSAKMT_STATUS status;
  };
  // Nodes 1 and 2 are GPUs and may be granted access. Node 0, the CPU, is refused, and attribute
  // type 42 is unknown.
  const Case cases[] = {
      {"runtime host memory",
       {{HSA_SVM_ATTR_SET_FLAGS, 0x82}, {HSA_SVM_ATTR_CLR_FLAGS, 0x7D}, {HSA_SVM_ATTR_GRANULARITY, 9},
        {HSA_SVM_ATTR_ACCESS, 1}, {HSA_SVM_ATTR_ACCESS, 2}},
       HSAKMT_STATUS_SUCCESS},
      {"prefetch to system memory", {{HSA_SVM_ATTR_PREFETCH_LOC, 0}}, HSAKMT_STATUS_SUCCESS},
      {"access for the cpu node", {{HSA_SVM_ATTR_ACCESS, 0}}, HSAKMT_STATUS_INVALID_NODE_UNIT},
      {"unknown attribute", {{42, 0}}, HSAKMT_STATUS_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<HSA_SVM_ATTRIBUTE> attributes = c.attributes;
    // Each case passes all its attributes in one call over the whole two-page mapping.
    EXPECT_EQ(hsaKmtSVMSetAttr(mapping, 8192, static_cast<unsigned>(attributes.size()), attributes.data()), c.status);
  }
  munmap(mapping, 8192);
}

TEST_F(MemoryTest, Xnack) {
  HSAint32 mode = -1;
  // Both GPUs in this topology are gfx90a, and the mode is accepted.
  ASSERT_EQ(hsaKmtSetXNACKMode(1), HSAKMT_STATUS_SUCCESS);
  ASSERT_EQ(hsaKmtGetXNACKMode(&mode), HSAKMT_STATUS_SUCCESS);
  EXPECT_EQ(mode, 1);
  // Sets the mode back to 0 before the session closes.
  ASSERT_EQ(hsaKmtSetXNACKMode(0), HSAKMT_STATUS_SUCCESS);
}

// A graphics buffer is a shared file: the import maps the file itself, so
// what the GPU side writes is what the graphics side reads, and it carries
// the metadata attached to the file until it is deregistered.
TEST_F(MemoryTest, GraphicsHandlesImportTheBufferAndItsMetadata) {
  const int fd = memfd_create("graphics-buffer", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  // 6000 bytes is not a page multiple, yet the import below reports exactly 6000.
  ASSERT_EQ(ftruncate(fd, 6000), 0);
  const std::uint32_t words[3] = {1, 0x10020000, 0xabcdef};
  // The metadata is attached to the file, and registration hands back the same bytes.
  ASSERT_EQ(qvsimSetGraphicsMetadata(fd, words, sizeof words), 0);
  HsaGraphicsResourceInfo info{};
  HSAuint32 node = 1;
  ASSERT_EQ(hsaKmtRegisterGraphicsHandleToNodes(static_cast<HSAuint64>(fd), &info, 1, &node), HSAKMT_STATUS_SUCCESS);
  EXPECT_EQ(info.SizeInBytes, 6000u);
  ASSERT_EQ(info.MetadataSizeInBytes, sizeof words);
  EXPECT_EQ(std::memcmp(info.Metadata, words, sizeof words), 0);
  ASSERT_EQ(hsaKmtMapMemoryToGPUNodes(info.MemoryAddress, info.SizeInBytes, nullptr, {}, 1, &node),
            HSAKMT_STATUS_SUCCESS);
  // Writing the last byte through the imported address and reading it back with pread shows that
  // the mapping is of the file itself.
  static_cast<char*>(info.MemoryAddress)[5999] = 42;
  char seen = 0;
  ASSERT_EQ(pread(fd, &seen, 1, 5999), 1);
  EXPECT_EQ(seen, 42);
  EXPECT_EQ(hsaKmtUnmapMemoryToGPU(info.MemoryAddress), HSAKMT_STATUS_SUCCESS);
  EXPECT_EQ(hsaKmtDeregisterMemory(info.MemoryAddress), HSAKMT_STATUS_SUCCESS);
  EXPECT_EQ(hsaKmtDeregisterMemory(info.MemoryAddress), HSAKMT_STATUS_MEMORY_NOT_REGISTERED);
  close(fd);

  struct Case {
    const char* name;
    HSAuint64 handle;
    HSAuint32 node;
    HSAKMT_STATUS status;
  };
  // A fresh memfd has size 0.
  const int empty = memfd_create("empty-buffer", MFD_CLOEXEC);
  // 999999 is not an open descriptor, and an empty file cannot be imported. With node 0, the node
  // error is reported even though the file is empty, so the node is checked before the file's
  // size.
  for (const Case& c : {Case{"not a descriptor", 999999, 1, HSAKMT_STATUS_INVALID_HANDLE},
                        Case{"empty file", static_cast<HSAuint64>(empty), 1, HSAKMT_STATUS_INVALID_HANDLE},
                        Case{"CPU node", static_cast<HSAuint64>(empty), 0, HSAKMT_STATUS_INVALID_NODE_UNIT}}) {
    SCOPED_TRACE(c.name);
    HSAuint32 target = c.node;
    EXPECT_EQ(hsaKmtRegisterGraphicsHandleToNodes(c.handle, &info, 1, &target), c.status);
  }
  close(empty);
}

class NoXnackTest : public KfdTest {
 protected:
  const char* topology() const override { return "gpu name=gfx90a; gpu name=gfx1100"; }
};

TEST_F(NoXnackTest, XnackNeedsEveryGpuToRetryFaults) {
  // The topology pairs gfx90a with gfx1100, and enabling the mode is refused for the whole system;
  // mode 0 is still accepted.
  EXPECT_EQ(hsaKmtSetXNACKMode(1), HSAKMT_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(hsaKmtSetXNACKMode(0), HSAKMT_STATUS_SUCCESS);
}

}  // namespace
}  // namespace qvsim::test
