/*
 * Checks the HostSharedMemory segment helpers against what the kernel reports. create must give a
 * segment of the requested size, mode 0600 and SHM_DEST already set. A second process attaches by
 * id and its writes show in the creator's mapping. A read-only attachment can read but dies on a
 * write. Bad or vanished ids fail in two ways: attach throws, while attachIfPresent returns false.
 * Each mapping sits in an Attachment, so it is detached when the case ends, even when an ASSERT
 * returns early.
 */
#include "foundation/host_shared_memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <veldo/exception.h>

namespace quorvane {
namespace {

using ApiError = veldo::ErrorCodeException<cudaError>;

/// Detaches a segment when the case ends.
struct Attachment {
  ~Attachment() { memory.detach(); }
  HostSharedMemory memory;
};

TEST(HostSharedMemory, CreatedSegmentIsPrivateAndAlreadyMarkedForRemoval) {
  Attachment created;
  HostSharedMemory::create(created.memory, 8192);
  EXPECT_EQ(created.memory.size, 8192u);
  ASSERT_NE(created.memory.address, nullptr);
  std::memset(created.memory.address, 0x5a, 8192);

  shmid_ds status{};
  ASSERT_EQ(shmctl(created.memory.id, IPC_STAT, &status), 0);
  EXPECT_EQ(status.shm_perm.mode & 0777, 0600);
  // SHM_DEST means the kernel already holds a removal request, so the segment vanishes once its
  // last attachment detaches and cannot outlive the test process.
  EXPECT_TRUE(status.shm_perm.mode & SHM_DEST);
}

TEST(HostSharedMemory, AnotherProcessAttachesByIdAndWrites) {
  Attachment created;
  HostSharedMemory::create(created.memory, 4096);
  // Volatile makes the read at the end of the case load from memory after waitpid, instead of
  // reusing the zero stored before the fork.
  auto* word = static_cast<volatile std::uint32_t*>(created.memory.address);
  *word = 0;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child writes through its own writable attachment (third argument true). It reports the
  // size check through its exit code, since a gtest failure in the child would never reach the
  // parent.
  if (child == 0) {
    HostSharedMemory attached;
    HostSharedMemory::attach(attached, created.memory.id, true);
    *static_cast<volatile std::uint32_t*>(attached.address) = 0xC0FFEE;
    // _exit skips the exit handlers and test teardown the child inherited from the parent.
    _exit(attached.size == 4096 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The fork gave the child a copy of private memory, but the segment is shared, so the child's
  // store appears here.
  EXPECT_EQ(*word, 0xC0FFEEu);
}

TEST(HostSharedMemory, ReadOnlyAttachmentSeesDataAndFaultsOnWrite) {
  Attachment created;
  HostSharedMemory::create(created.memory, 4096);
  std::memcpy(created.memory.address, "shared", 7);
  Attachment readOnly;
  HostSharedMemory::attach(readOnly.memory, created.memory.id, false);
  EXPECT_EQ(readOnly.memory.size, 4096u);
  EXPECT_STREQ(static_cast<const char*>(readOnly.memory.address), "shared");
  auto* target = static_cast<volatile char*>(readOnly.memory.address);
  // EXPECT_DEATH runs the store in a separate process. The write to a read-only mapping kills it
  // with a signal, and the empty pattern accepts any output.
  EXPECT_DEATH(*target = 'x', "");
}

TEST(HostSharedMemory, AttachingAnUnknownIdFails) {
  HostSharedMemory memory;
  try {
    HostSharedMemory::attach(memory, -1, false);
    FAIL() << "expected an exception";
  } catch (const ApiError& error) {
    EXPECT_EQ(error.code, cudaErrorOperatingSystem);
    EXPECT_THAT(error.what(), ::testing::StartsWith("Could not map host shared memory.: "));
  }
  // A failed attach leaves the record's address null.
  EXPECT_EQ(memory.address, nullptr);
}

// A segment whose last attachment went is told apart from other failures;
// one still attached names its creator.
TEST(HostSharedMemory, AttachIfPresentTellsAGoneSegmentAndNamesTheCreator) {
  Attachment created;
  HostSharedMemory::create(created.memory, 4096);
  EXPECT_EQ(created.memory.creator, getpid());
  Attachment again;
  ASSERT_TRUE(HostSharedMemory::attachIfPresent(again.memory, created.memory.id, false));
  EXPECT_EQ(again.memory.creator, getpid());
  const std::int32_t id = created.memory.id;
  created.memory.detach();
  again.memory.detach();
  HostSharedMemory gone;
  // With both attachments gone, the removal already requested at create takes effect. The id now
  // names nothing, which attachIfPresent reports as false instead of throwing.
  EXPECT_FALSE(HostSharedMemory::attachIfPresent(gone, id, false));
  EXPECT_EQ(gone.address, nullptr);
}

} // namespace
} // namespace quorvane
