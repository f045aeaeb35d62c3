// The driver's device nodes as the runtime and the diagnostics program check
// them: /dev/kfd readable and writable, /dev/dri searchable.
#include "simulated_paths.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qvsim::preload {

namespace {
constexpr const char* kfdMemfdName = "qvsim-kfd";
}

DevicePath devicePath(const char* path) {
  if (!path) return DevicePath::none;
  if (std::strcmp(path, "/dev/kfd") == 0) return DevicePath::kfd;
  if (std::strcmp(path, "/dev/dri") == 0 || std::strcmp(path, "/dev/dri/") == 0) return DevicePath::dri;
  return DevicePath::none;
}

int deviceAccess(DevicePath path, int mode) {
  // /dev/kfd: crw-rw-rw-; /dev/dri: drwxr-xr-x owned by root.
  if (path == DevicePath::kfd) return mode & X_OK ? EACCES : 0;
  if (mode & W_OK && geteuid() != 0) return EACCES;
  return 0;
}

void deviceStatus(DevicePath path, struct stat* status) {
  std::memset(status, 0, sizeof *status);
  status->st_nlink = path == DevicePath::dri ? 2 : 1;
  status->st_blksize = 4096;
  if (path == DevicePath::kfd) {
    status->st_mode = S_IFCHR | 0666;
    status->st_rdev = makedev(238, 0);
  } else {
    status->st_mode = S_IFDIR | 0755;
  }
}

int kfdDescriptor(int openFlags) {
  return memfd_create(kfdMemfdName, openFlags & O_CLOEXEC ? MFD_CLOEXEC : 0);
}

bool isKfdDescriptor(int fd) {
  char link[64], target[128];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(link, target, sizeof target - 1);
  if (length < 0) return false;
  target[length] = 0;
  return std::strncmp(target, "/memfd:qvsim-kfd", 16) == 0;
}

int descriptorWithText(const std::string& text, int openFlags) {
  int fd = memfd_create("qvsim-sysfs", openFlags & O_CLOEXEC ? MFD_CLOEXEC : 0);
  if (fd < 0) return -1;
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || lseek(fd, 0, SEEK_SET) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace qvsim::preload
