// Memory shared between processes through HSAKMT handles.
#include "kfd_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace qvsim::test {
namespace {

// The forked child passes this as its wanted address to hsaKmtRegisterSharedHandle and exits with
// code 2 unless the import lands exactly here.
void* const requestedAddress = reinterpret_cast<void*>(0x5f0000000000ull);
constexpr uint64_t blockSize = 64 * 1024;

class SharingTest : public KfdTest {
 protected:
  void SetUp() override {
    KfdTest::SetUp();
    // If the allocation fails, the assertion ends SetUp with block still null, and TearDown checks
    // for that before freeing.
    ASSERT_EQ(hsaKmtAllocMemory(1, blockSize, flags(deviceMemoryFlags), &block), HSAKMT_STATUS_SUCCESS);
    // Byte i holds i*13 truncated to 8 bits, so byte 20 holds 260 mod 256 = 4; the varied pattern
    // lets memcmp tell a mapping of this block apart from other memory.
    for (uint64_t i = 0; i < blockSize; ++i) static_cast<uint8_t*>(block)[i] = static_cast<uint8_t>(i * 13);
  }
  void TearDown() override {
    if (block) {
      EXPECT_EQ(hsaKmtFreeMemory(block, blockSize), HSAKMT_STATUS_SUCCESS);
    }
    KfdTest::TearDown();
  }

  void* block = nullptr;
};

TEST_F(SharingTest, ForkedChildImportsAtTheRequestedAddress) {
  HsaSharedMemoryHandle handle{};
  // The handle is made before fork, so the child starts with its own copy of it.
  ASSERT_EQ(hsaKmtShareMemory(block, blockSize, &handle), HSAKMT_STATUS_SUCCESS);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit codes say which step failed.
    void* address = requestedAddress;
    HSAuint64 size = 0;
    if (hsaKmtRegisterSharedHandle(&handle, &address, &size) != HSAKMT_STATUS_SUCCESS) _exit(1);
    if (address != requestedAddress || size != blockSize) _exit(2);
    // Compares the import with the pattern as the child sees block through the address space it
    // inherited from the parent.
    if (std::memcmp(address, block, blockSize) != 0) _exit(3);
    HsaPointerInfo info{};
    if (hsaKmtQueryPointerInfo(address, &info) != HSAKMT_STATUS_SUCCESS || info.Type != HSA_POINTER_REGISTERED_SHARED ||
        info.Node != 1)
      _exit(4);
    // The six bytes include the terminator, so the parent's EXPECT_STREQ on block sees exactly
    // "child" only if writes through the import reach the exporter's memory.
    std::memcpy(address, "child", 6);
    if (hsaKmtDeregisterMemory(address) != HSAKMT_STATUS_SUCCESS) _exit(5);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal fails here; otherwise its exit status names the failing step, 1 to
  // 5.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_STREQ(static_cast<const char*>(block), "child");
}

TEST_F(SharingTest, WindowOfABlockImportsInTheSameProcess) {
  HsaSharedMemoryHandle handle{};
  // Shares 8192 bytes starting 4096 into the block; the import must report the window's size, not
  // the block's.
  char* window = static_cast<char*>(block) + 4096;
  ASSERT_EQ(hsaKmtShareMemory(window, 8192, &handle), HSAKMT_STATUS_SUCCESS);
  void* address = nullptr;
  HSAuint64 size = 0;
  ASSERT_EQ(hsaKmtRegisterSharedHandle(&handle, &address, &size), HSAKMT_STATUS_SUCCESS);
  EXPECT_EQ(size, 8192u);
  EXPECT_EQ(std::memcmp(address, window, 8192), 0);
  // A write through the exported block shows at the imported address, so both name the same
  // memory.
  window[5] = 42;
  EXPECT_EQ(static_cast<char*>(address)[5], 42);
  EXPECT_EQ(hsaKmtDeregisterMemory(address), HSAKMT_STATUS_SUCCESS);
}

TEST_F(SharingTest, BadHandlesAndRangesAreRefused) {
  HsaSharedMemoryHandle handle{};
  int local = 0;
  // A stack variable never came from hsaKmtAllocMemory; a range running past the block's end is
  // refused as well.
  EXPECT_EQ(hsaKmtShareMemory(&local, 4096, &handle), HSAKMT_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(hsaKmtShareMemory(block, 2 * blockSize, &handle), HSAKMT_STATUS_INVALID_PARAMETER);
  void* address = nullptr;
  HSAuint64 size = 0;
  HsaSharedMemoryHandle garbage{};
  EXPECT_EQ(hsaKmtRegisterSharedHandle(&garbage, &address, &size), HSAKMT_STATUS_INVALID_HANDLE);

  // Once the exporting process is gone, its handles lead nowhere.
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  pid_t exporter = fork();
  ASSERT_GE(exporter, 0);
  if (exporter == 0) {
    void* memory = nullptr;
    HsaSharedMemoryHandle exported{};
    bool ok = hsaKmtAllocMemory(1, 4096, flags(deviceMemoryFlags), &memory) == HSAKMT_STATUS_SUCCESS &&
              hsaKmtShareMemory(memory, 4096, &exported) == HSAKMT_STATUS_SUCCESS &&
              write(channel[1], &exported, sizeof exported) == static_cast<ssize_t>(sizeof exported);
    _exit(ok ? 0 : 1);
  }
  // Closing the parent's write end lets read return 0 instead of waiting if the exporter exits
  // without writing.
  close(channel[1]);
  ASSERT_EQ(read(channel[0], &handle, sizeof handle), static_cast<ssize_t>(sizeof handle));
  close(channel[0]);
  int status = 0;
  ASSERT_EQ(waitpid(exporter, &status, 0), exporter);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(hsaKmtRegisterSharedHandle(&handle, &address, &size), HSAKMT_STATUS_INVALID_HANDLE);
}

}  // namespace
}  // namespace qvsim::test
