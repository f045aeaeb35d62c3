/*
 * Creates, attaches and detaches System V shared-memory segments for HostSharedMemory. A created
 * segment is mapped and at once marked for removal, so it disappears once its last attachment
 * ends. attach maps an existing segment by id, read-only unless writable, and reads its size from
 * the kernel. Failures throw cudaErrorOperatingSystem.
 */
#include "core/foundation/host_shared_memory.h"

#include <cerrno>

#include <sys/ipc.h>
#include <sys/shm.h>

#include "core/foundation/os_error.h"

namespace quorvane {
namespace {

/// shmat's failure value.
void* const attachFailed = reinterpret_cast<void*>(-1);

} // namespace

void HostSharedMemory::create(HostSharedMemory& out, std::uint64_t size) {
  int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) throwErrno(cudaErrorOperatingSystem, "Could not create host shared memory.");
  void* address = shmat(id, nullptr, 0);
  if (address == attachFailed) {
    // errno is saved across the cleanup so that throwErrno reports the shmat failure rather than
    // shmctl's.
    int error = errno;
    // Not yet marked for removal: without this the segment would outlive
    // the process.
    shmctl(id, IPC_RMID, nullptr);
    errno = error;
    throwErrno(cudaErrorOperatingSystem, "Could not map host shared memory.");
  }
  // If the mark fails, the mapping is undone before the throw, and the saved errno is restored as
  // in the attach failure above.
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
}

void HostSharedMemory::attach(HostSharedMemory& out, std::int32_t id, bool writable) {
  void* address = shmat(id, nullptr, writable ? 0 : SHM_RDONLY);
  if (address == attachFailed)
    throwErrno(cudaErrorOperatingSystem, "Could not map host shared memory.");
  shmid_ds status{};
  if (shmctl(id, IPC_STAT, &status) != 0) {
    int error = errno;
    shmdt(address);
    errno = error;
    throwErrno(cudaErrorOperatingSystem, "Could not get information about host shared memory.");
  }
  out.id = id;
  out.address = address;
  // The size comes from IPC_STAT, because the caller supplies only the id.
  out.size = status.shm_segsz;
}

void HostSharedMemory::detach() noexcept {
  // Only the address is cleared, so a second detach does nothing; id and size keep their values.
  if (address) shmdt(address);
  address = nullptr;
}

} // namespace quorvane
