#include "foundation/process_liveness.h"

#include <cerrno>
#include <csignal>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "foundation/file_descriptor.h"

namespace quorvane {

bool processHasEnded(std::int32_t pid) noexcept {
  if (pid <= 0) return false;
  FileDescriptor process(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  if (!process.isOpen()) {
    if (errno == ESRCH) return true;
    // No process descriptors here (an old kernel, a filter): a reaped
    // process is still told apart, a zombie is not.
    return kill(pid, 0) != 0 && errno == ESRCH;
  }
  // The descriptor turns readable when the process has exited, before its
  // parent reaps it.
  pollfd ready{process.get(), POLLIN, 0};
  return poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0;
}

} // namespace quorvane
