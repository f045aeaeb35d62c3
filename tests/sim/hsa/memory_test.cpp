// Plain memory operations of the simulated HSA runtime.
#include <dlfcn.h>

#include "hsa_runtime_fixture.h"
#include "hsakmt/memory.h"

namespace {

/// Pointer queries that reached this executable's definition.
std::atomic<int> pointerQueries{0};

}  // namespace

// Interposes the driver's pointer query: this default-visibility definition in the executable is
// the one a call through the dynamic symbol reaches, so each such query is counted and then
// forwarded to the next definition that dlsym finds with RTLD_NEXT. If there is no next
// definition, it returns HSAKMT_STATUS_ERROR.
extern "C" __attribute__((visibility("default"))) HSAKMT_STATUS hsaKmtQueryPointerInfo(const void* pointer,
                                                                                      HsaPointerInfo* info) {
  pointerQueries.fetch_add(1);
  using Next = HSAKMT_STATUS (*)(const void*, HsaPointerInfo*);
  auto next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "hsaKmtQueryPointerInfo"));
  return next != nullptr ? next(pointer, info) : HSAKMT_STATUS_ERROR;
}

namespace qvsim::test {
namespace {

class MemoryTest : public HsaRuntimeTest {
 protected:
  void SetUp() override {
    HsaRuntimeTest::SetUp();
    // If the base SetUp failed fatally, the runtime may not be initialized, so nothing is
    // allocated; deviceMemory_ stays null and TearDown skips the free.
    if (HasFatalFailure()) return;
    HsaMemFlags flags{};
    flags.ui32.NonPaged = 1;
    flags.ui32.HostAccess = 1;
    flags.ui32.NoSubstitute = 1;
    // Node 1 gets one 4096-byte page that the host can access; the tests write to it directly and
    // use it as the driver-known memory.
    ASSERT_EQ(hsaKmtAllocMemory(1, 4096, flags, &deviceMemory_), HSAKMT_STATUS_SUCCESS);
  }
  void TearDown() override {
    // This is null when SetUp stopped before the allocation succeeded.
    if (deviceMemory_ != nullptr) {
      EXPECT_EQ(hsaKmtFreeMemory(deviceMemory_, 4096), HSAKMT_STATUS_SUCCESS);
    }
    HsaRuntimeTest::TearDown();
  }

  void* deviceMemory_ = nullptr;
};

TEST_F(MemoryTest, CopyTakesAnyHostMemory) {
  std::vector<uint8_t> source(100), destination(100, 0);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(hsa_memory_copy(deviceMemory_, source.data(), source.size()), HSA_STATUS_SUCCESS);
  ASSERT_EQ(hsa_memory_copy(destination.data(), deviceMemory_, source.size()), HSA_STATUS_SUCCESS);
  EXPECT_EQ(destination, source);
  // One injected failure makes the next copy return the injected status, even though that copy is
  // only between host buffers.
  qvsimInjectFailure("hsa_memory_copy", 1, HSA_STATUS_ERROR_INVALID_ALLOCATION);
  EXPECT_EQ(hsa_memory_copy(destination.data(), source.data(), 1), HSA_STATUS_ERROR_INVALID_ALLOCATION);
}

TEST_F(MemoryTest, FillWritesWholeWordsOfDriverMemory) {
  auto* words = static_cast<uint32_t*>(deviceMemory_);
  std::memset(words, 0, 4096);
  const int queriesBefore = pointerQueries.load();
  // The count is in 32-bit words: starting at words[1], four words cover words 1 to 4. The
  // untouched words 0 and 5 check both edges.
  ASSERT_EQ(hsa_amd_memory_fill(&words[1], 0xA5A5A5A5, 4), HSA_STATUS_SUCCESS);
  EXPECT_GT(pointerQueries.load(), queriesBefore);  // asked through the dynamic symbol
  EXPECT_EQ(words[0], 0u);
  EXPECT_EQ(words[1], 0xA5A5A5A5u);
  EXPECT_EQ(words[4], 0xA5A5A5A5u);
  EXPECT_EQ(words[5], 0u);
}

TEST_F(MemoryTest, FillRefusesWhatTheDriverDoesNotMap) {
  auto* bytes = static_cast<uint8_t*>(deviceMemory_);
  alignas(4) uint32_t hostWords[4] = {};
  struct Row {
    const char* name;
    void* pointer;
    size_t count;
    hsa_status_t expected;
  };
  // The count is in words. At bytes+4092, one word ends exactly at byte 4096, the end of the
  // allocation. Two words would reach byte 4100, past it.
  const Row rows[] = {
      {"unaligned", bytes + 1, 1, HSA_STATUS_ERROR_INVALID_ARGUMENT},
      {"null", nullptr, 1, HSA_STATUS_ERROR_INVALID_ARGUMENT},
      {"host memory the driver does not know", hostWords, 4, HSA_STATUS_ERROR_INVALID_ALLOCATION},
      {"past the end of the allocation", bytes + 4092, 2, HSA_STATUS_ERROR_INVALID_ALLOCATION},
      {"last word of the allocation", bytes + 4092, 1, HSA_STATUS_SUCCESS},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(hsa_amd_memory_fill(row.pointer, 7, row.count), row.expected);
  }
  // The refused fill of host memory must leave that memory as it was.
  EXPECT_EQ(hostWords[0], 0u);
}

}  // namespace
}  // namespace qvsim::test
