// Sharing region-allocator memory through export segments and the import
// table, on the simulated GPU within one process: what an import maps, what
// it refuses, and how opens and closes are counted.
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "foundation/api_error.h"
#include "foundation/host_shared_memory.h"
#include "memory/device_allocators.h"
#include "memory/ipc_export.h"
#include "memory/ipc_import_table.h"
#include "memory/memory_allocator.h"
#include "simulated_memory.h"

namespace quorvane {
namespace {

using test::ScopedEnv;
using test::SimulatedMemory;

constexpr std::uint64_t page = 4096;

void* at(std::uint64_t address) { return reinterpret_cast<void*>(address); }

/// Whether the simulated HSAKMT holds a shared-memory registration there.
bool isImported(std::uint64_t address) {
  HsaPointerInfo info{};
  return SimulatedMemory::platformPointerInfo(address, info) == HSAKMT_STATUS_SUCCESS &&
         info.Type == HSA_POINTER_REGISTERED_SHARED;
}

void expectRefused(const std::function<void()>& call, cudaError code, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "accepted";
  } catch (const ApiError& error) {
    EXPECT_EQ(error.code, code);
    EXPECT_EQ(error.message(), message);
  }
}

class IpcMemoryTest : public ::testing::Test {
protected:
  void SetUp() override {
    memory = &SimulatedMemory::open();
    qvsimClearFailures();
    allocators = std::make_unique<DeviceAllocators>(memory->device(0));
  }

  /// The small region's 4 KiB blocks keep block arithmetic readable.
  MemoryAllocator& small() { return allocators->allocator(AddressKind::DeviceSmall); }

  /// A block-aligned allocation of `blocks` blocks, filled with `seed`.
  std::uint64_t allocateBlocks(std::uint64_t blocks, unsigned char seed) {
    const std::uint64_t address = small().allocate(blocks * page, page);
    for (std::uint64_t i = 0; i < blocks * page; ++i) static_cast<unsigned char*>(at(address))[i] = seed + i % 251;
    return address;
  }

  /// A page of the medium region (2 MiB blocks), whose segment the table
  /// has not seen.
  IpcMemoryDescriptor exportMediumPage() {
    MemoryAllocator& medium = allocators->allocator(AddressKind::DeviceMedium);
    return medium.getIpcExport().exportMemory(medium.allocate(page, page), page);
  }

  SimulatedMemory* memory = nullptr;
  std::unique_ptr<DeviceAllocators> allocators;
  IpcImportTable table;
};

TEST_F(IpcMemoryTest, ImportSharesTheExportersBytesBothWays) {
  const std::uint64_t exported = allocateBlocks(3, 7);
  // A pointer inside the allocation still describes all of it.
  const IpcMemoryDescriptor descriptor = small().getIpcExport().exportMemory(exported + 100, 3 * page - 100);
  const IpcOpenResult opened = table.open(descriptor);
  ASSERT_TRUE(opened.newAddress);
  EXPECT_EQ(opened.device, &memory->device(0));
  EXPECT_GE(opened.address, IpcImportTable::areaStart);
  EXPECT_EQ(std::memcmp(at(opened.address), at(exported + 100), 3 * page - 100), 0);
  static_cast<unsigned char*>(at(opened.address))[3 * page - 101] = 0xAB;
  EXPECT_EQ(static_cast<unsigned char*>(at(exported))[3 * page - 1], 0xAB);
  EXPECT_TRUE(table.close(opened.address));
  EXPECT_FALSE(isImported(opened.address));
}

/// One change to a genuine descriptor, and the refusal it meets.
struct CorruptionCase {
  const char* name;
  std::function<void(IpcMemoryDescriptor&, std::uint64_t slotCount)> corrupt;
  cudaError code;
  std::string message;
};

const CorruptionCase corruptionCases[] = {
    {"BlockBelowAPage", [](auto& d, auto) { d.blockLog2 = 11; }, cudaErrorMemoryAllocation,
     "IPC memory descriptor has bad block size."},
    {"BlockOfLog2_63", [](auto& d, auto) { d.blockLog2 = 63; }, cudaErrorMemoryAllocation,
     "IPC memory descriptor has bad block size."},
    {"BlockBeyondTheAddressSpace", [](auto& d, auto) { d.blockLog2 = 48; }, cudaErrorMemoryAllocation,
     "IPC memory descriptor has bad block size."},
    {"OffsetPastTheSegment", [](auto& d, auto slots) { d.offset = slots * page; }, cudaErrorMemoryAllocation,
     "IPC memory descriptor points past its shared segment."},
    {"FarOffsetPastTheSegment", [](auto& d, auto) { d.offset = std::uint64_t{1} << 62; },
     cudaErrorMemoryAllocation, "IPC memory descriptor points past its shared segment."},
    {"LastBlockPastTheSegment",
     [](auto& d, auto slots) {
       d.offset = (slots - 1) * page;
       d.size = 2 * page;
     },
     cudaErrorMemoryAllocation, "IPC memory descriptor points past its shared segment."},
    {"SizeZero", [](auto& d, auto) { d.size = 0; }, cudaErrorMemoryAllocation, "IPC memory descriptor is malformed."},
    {"EndWrapsAround", [](auto& d, auto) { d.size = ~std::uint64_t{0} - d.offset + 1; }, cudaErrorMemoryAllocation,
     "IPC memory descriptor is malformed."},
    {"NegativeSegment", [](auto& d, auto) { d.segment = -5; }, cudaErrorMemoryAllocation,
     "IPC memory descriptor is malformed."},
    {"HostFlagWithADeviceNode", [](auto& d, auto) { d.host = true; }, cudaErrorMemoryAllocation,
     "IPC memory descriptor is malformed."},
    {"HostMemoryOfADeviceSegment",
     [](auto& d, auto) {
       d.host = true;
       d.node = IpcMemoryDescriptor::hostNode;
     },
     cudaErrorMemoryAllocation, "IPC memory descriptor host-ness is inconsistent."},
    {"OtherNode", [](auto& d, auto) { d.node = 77; }, cudaErrorMemoryAllocation,
     "IPC memory descriptor NUMA node is inconsistent."},
    {"OtherBlockSize", [](auto& d, auto) { d.blockLog2 = 21; }, cudaErrorMemoryAllocation,
     "IPC memory descriptor block size is inconsistent."},
    {"NeverExportedBlock", [](auto& d, auto) { d.offset += 64 * page; }, cudaErrorMemoryAllocation,
     "IPC memory handle points to non-exported memory."},
};

TEST_F(IpcMemoryTest, RefusesCorruptedDescriptors) {
  const std::uint64_t exported = allocateBlocks(2, 1);
  const IpcMemoryDescriptor genuine = small().getIpcExport().exportMemory(exported, 2 * page);
  // The segment is known to the table from here on.
  ASSERT_TRUE(table.close(table.open(genuine).address));
  const std::uint64_t slotCount = (small().size() / small().blockSize());
  for (const CorruptionCase& c : corruptionCases) {
    SCOPED_TRACE(c.name);
    IpcMemoryDescriptor corrupted = genuine;
    c.corrupt(corrupted, slotCount);
    expectRefused([&] { table.open(corrupted); }, c.code, c.message);
  }
  const IpcOpenResult opened = table.open(genuine);
  EXPECT_EQ(std::memcmp(at(opened.address), at(exported), 2 * page), 0);
  EXPECT_TRUE(table.close(opened.address));
}

TEST_F(IpcMemoryTest, RefusesHandlesOfSegmentsItCannotUse) {
  const IpcMemoryDescriptor genuine = exportMediumPage();
  IpcMemoryDescriptor unknownNode = genuine;
  unknownNode.node = 77;
  expectRefused([&] { table.open(unknownNode); }, cudaErrorUnknown, "Could not find requested NUMA node.");
  HostSharedMemory removed;
  HostSharedMemory::create(removed, page);
  removed.detach();
  IpcMemoryDescriptor goneSegment = genuine;
  goneSegment.segment = removed.id;
  expectRefused([&] { table.open(goneSegment); }, cudaErrorOperatingSystem, IpcMemoryDescriptor::exporterEndedText);
}

// The first handle of a segment that the table refuses must not decide the
// block size, host flag and node that the segment's genuine handles are
// then held to.
TEST_F(IpcMemoryTest, RefusedFirstHandleLeavesTheSegmentUnknown) {
  const IpcMemoryDescriptor genuine = exportMediumPage();
  IpcMemoryDescriptor wrongBlocks = genuine;
  wrongBlocks.blockLog2 = 12;
  wrongBlocks.offset += 8 * page;
  expectRefused([&] { table.open(wrongBlocks); }, cudaErrorMemoryAllocation,
                "IPC memory handle points to non-exported memory.");
  const IpcOpenResult opened = table.open(genuine);
  EXPECT_TRUE(table.close(opened.address));
}

TEST_F(IpcMemoryTest, DestroyedExporterMakesItsHandlesStale) {
  const std::uint64_t exported = allocateBlocks(1, 3);
  const IpcMemoryDescriptor descriptor = small().getIpcExport().exportMemory(exported, page);
  ASSERT_TRUE(table.close(table.open(descriptor).address));
  allocators.reset();
  expectRefused([&] { table.open(descriptor); }, cudaErrorMemoryAllocation,
                "IPC memory handle points to memory from a stale allocator (probably a terminated process).");
}

/// A child process that exports two pages of its own and ends once told to.
/// Whatever still has the child's export segment attached then keeps it
/// attachable after the child was reaped: the window between an exporter's
/// end and its segment's removal, held open for as long as a test needs.
class ChildExporter {
public:
  explicit ChildExporter(MemoryAllocator& allocator) {
    int toParent[2], toChild[2];
    if (pipe(toParent) != 0 || pipe(toChild) != 0) throw std::runtime_error("pipe");
    child_ = fork();
    if (child_ == 0) {
      close(toParent[0]);
      close(toChild[1]);
      bool ok = true;
      try {
        for (IpcMemoryDescriptor& descriptor : pages)
          descriptor = allocator.getIpcExport().exportMemory(allocator.allocate(page, page), page);
      } catch (...) {
        ok = false;
      }
      ok = ok && write(toParent[1], pages.data(), sizeof pages) == static_cast<ssize_t>(sizeof pages);
      char go;
      // The parent's word, or its end.
      ok = ok && read(toChild[0], &go, 1) >= 0;
      // As a process that dies does: no destructor marks the slots stale.
      _exit(ok ? 0 : 1);
    }
    close(toParent[1]);
    close(toChild[0]);
    release_ = toChild[1];
    exported_ = child_ > 0 && read(toParent[0], pages.data(), sizeof pages) == static_cast<ssize_t>(sizeof pages);
    close(toParent[0]);
  }
  ~ChildExporter() { end(); }

  bool exported() const { return exported_; }

  /// Lets the child exit and reaps it; true when it ended well.
  bool end() {
    if (release_ >= 0) close(release_);
    release_ = -1;
    if (child_ <= 0) return false;
    int status = 0;
    const bool reaped = waitpid(child_, &status, 0) == child_;
    child_ = -1;
    return reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  std::array<IpcMemoryDescriptor, 2> pages;

private:
  pid_t child_ = -1;
  int release_ = -1;
  bool exported_ = false;
};

// An exporter that ended is refused the same way whether its segment is
// already gone or something still holds it: here another importer does.
TEST_F(IpcMemoryTest, HandlesOfAnExporterThatEndedAreRefusedWhileItsSegmentLives) {
  ChildExporter exporter(small());
  ASSERT_TRUE(exporter.exported());
  const IpcOpenResult opened = table.open(exporter.pages[0]);
  ASSERT_TRUE(exporter.end());
  HostSharedMemory probe;
  ASSERT_TRUE(HostSharedMemory::attachIfPresent(probe, exporter.pages[0].segment, false)) << "the segment went";
  probe.detach();

  // A table that has not seen the segment.
  IpcImportTable other;
  expectRefused([&] { other.open(exporter.pages[0]); }, cudaErrorOperatingSystem,
                IpcMemoryDescriptor::exporterEndedText);
  // The holding table, for a page it has not imported.
  expectRefused([&] { table.open(exporter.pages[1]); }, cudaErrorOperatingSystem,
                IpcMemoryDescriptor::exporterEndedText);
  // What was imported before the end stays mapped and counted.
  EXPECT_EQ(table.open(exporter.pages[0]).address, opened.address);
  EXPECT_FALSE(table.close(opened.address));
  EXPECT_TRUE(table.close(opened.address));
  EXPECT_FALSE(isImported(opened.address));
}

// An allocation freed and made again from the same first block may cover
// more blocks than before: it needs an import of its own, not the shorter
// one, which ends before its last block.
TEST_F(IpcMemoryTest, LongerRangeFromTheSameFirstBlockIsImportedWhole) {
  const std::uint64_t exported = allocateBlocks(3, 9);
  const IpcMemoryDescriptor longer = small().getIpcExport().exportMemory(exported, 3 * page);
  IpcMemoryDescriptor shorter = longer;
  shorter.size = 2 * page;
  const IpcOpenResult first = table.open(shorter);
  const IpcOpenResult second = table.open(longer);
  EXPECT_TRUE(second.newAddress);
  EXPECT_TRUE(isImported(second.address + 2 * page)) << "the third block is not mapped";
  EXPECT_EQ(std::memcmp(at(second.address + 2 * page), at(exported + 2 * page), page), 0);
  EXPECT_TRUE(table.close(first.address));
  EXPECT_TRUE(table.close(second.address));
}

TEST_F(IpcMemoryTest, OpensAreCountedPerAddress) {
  // Two allocations in one block: one slot, one imported range, two
  // addresses inside it.
  const std::uint64_t a = small().allocate(100, 1), b = small().allocate(100, 1);
  ASSERT_EQ(a / page, b / page);
  IpcExport& exporter = small().getIpcExport();
  const IpcMemoryDescriptor first = exporter.exportMemory(a, 100), second = exporter.exportMemory(b, 100);
  const IpcOpenResult openA = table.open(first);
  const IpcOpenResult openB = table.open(second);
  const IpcOpenResult againA = table.open(first);
  EXPECT_TRUE(openA.newAddress);
  EXPECT_TRUE(openB.newAddress);
  EXPECT_FALSE(againA.newAddress);
  EXPECT_EQ(againA.address, openA.address);
  EXPECT_EQ(openB.address - openA.address, b - a);

  EXPECT_FALSE(table.close(openA.address)) << "one open of A is left";
  EXPECT_TRUE(table.close(openA.address)) << "A's last open: its record goes";
  EXPECT_TRUE(isImported(openB.address)) << "B still holds the block";
  expectRefused([&] { table.close(openA.address); }, cudaErrorMemoryAllocation,
                "Could not free non-existent imported IPC memory.");
  EXPECT_TRUE(table.close(openB.address));
  EXPECT_FALSE(isImported(openB.address));
}

// Released and committed again, an exported block would be other memory
// than the one importers map.
TEST_F(IpcMemoryTest, ExportedBlocksStayCommittedAfterFree) {
  ScopedEnv reserveAll("VELDO_ALLOC_RESERVE_ALL", "0");
  ScopedEnv reserveCount("VELDO_ALLOC_RESERVE_BLOCK_COUNT", "0");
  // One set of a device's regions at a time: they sit at fixed addresses.
  allocators.reset();
  allocators = std::make_unique<DeviceAllocators>(memory->device(0));
  const std::uint64_t shared = small().allocate(page, page), plain = small().allocate(page, page);
  small().getIpcExport().exportMemory(shared, page);
  small().free(shared, page);
  small().free(plain, page);
  EXPECT_TRUE(small().isCommitted((shared - small().base()) / page));
  EXPECT_FALSE(small().isCommitted((plain - small().base()) / page));
}

TEST_F(IpcMemoryTest, ExportRefusesWhatCannotBeShared) {
  IpcExport& exporter = small().getIpcExport();
  expectRefused([&] { exporter.exportMemory(small().base(), 0); }, cudaErrorInvalidValue, "Cannot export no memory.");
  expectRefused([&] { exporter.exportMemory(small().base(), -1); }, cudaErrorInvalidValue,
                "Requested export size has size_t MSB as 1.");
  expectRefused([&] { allocators->allocator(AddressKind::DeviceHostVisible).getIpcExport(); }, cudaErrorMemoryAllocation, "IPC memory export not allowed for this memory.");
}

} // namespace
} // namespace quorvane
