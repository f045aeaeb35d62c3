/*
 * Wraps the System V shared memory calls behind one record of id, address, size and creator.
 * create makes a private segment, attaches it and at once marks it for removal, so it lasts only
 * as long as some process keeps it attached. attachIfPresent attaches an existing id and asks the
 * system for its size and creating process, while attach turns a missing segment into an error.
 * Each failing step undoes the steps before it, and errno is kept for the error that is thrown.
 */
#include "foundation/host_shared_memory.h"

#include <cerrno>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include "foundation/os_error.h"

namespace quorvane {
namespace {

/// shmat's failure value.
void* const attachFailed = reinterpret_cast<void*>(-1);

constexpr const char* mapFailedText = "Could not map host shared memory.";

} // namespace

void HostSharedMemory::create(HostSharedMemory& out, std::uint64_t size) {
  int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) throwErrno(cudaErrorOperatingSystem, "Could not create host shared memory.");
  void* address = shmat(id, nullptr, 0);
  if (address == attachFailed) {
    // Saved and restored around the cleanup call so the thrown error reports the attach failure,
    // not the removal's result.
    int error = errno;
    // Not yet marked for removal: without this the segment would outlive
    // the process.
    shmctl(id, IPC_RMID, nullptr);
    errno = error;
    throwErrno(cudaErrorOperatingSystem, mapFailedText);
  }
  // Marking after attaching is needed: a marked segment stays until its last detach, so this
  // attachment keeps it alive.
  if (shmctl(id, IPC_RMID, nullptr) != 0) {
    int error = errno;
    shmdt(address);
    errno = error;
    throwErrno(cudaErrorOperatingSystem,
               "Could not mark host shared memory for automatic deletion.");
  }
  out.id = id;
  out.address = address;
  out.size = size;
  out.creator = getpid();
}

void HostSharedMemory::attach(HostSharedMemory& out, std::int32_t id, bool writable) {
  if (!attachIfPresent(out, id, writable)) throwErrno(cudaErrorOperatingSystem, mapFailedText);
}

bool HostSharedMemory::attachIfPresent(HostSharedMemory& out, std::int32_t id, bool writable) {
  void* address = shmat(id, nullptr, writable ? 0 : SHM_RDONLY);
  if (address == attachFailed) {
    // EINVAL for an unknown id, EIDRM for one removed during the call.
    if (errno == EINVAL || errno == EIDRM) return false;
    throwErrno(cudaErrorOperatingSystem, mapFailedText);
  }
  shmid_ds status{};
  if (shmctl(id, IPC_STAT, &status) != 0) {
    int error = errno;
    shmdt(address);
    errno = error;
    throwErrno(cudaErrorOperatingSystem, "Could not get information about host shared memory.");
  }
  out.id = id;
  out.address = address;
  out.size = status.shm_segsz;
  out.creator = status.shm_cpid;
  return true;
}

void HostSharedMemory::detach() noexcept {
  // Clearing the address makes a second detach do nothing.
  if (address) shmdt(address);
  address = nullptr;
}

} // namespace quorvane
