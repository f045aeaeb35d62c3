// The checks of the driver's device nodes: presence, permissions and the
// full driver's request.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "checks.h"

namespace veldodiag {

bool checkDriverPresent() {
  struct stat status;
  if (stat("/dev/dri", &status) == 0 && stat("/dev/kfd", &status) == 0) return true;
  std::fputs("  The amdgpu or amdkfd kernel modules are not loaded.\n"
             "   - Make sure they're installed.\n"
             "   - Make sure they're not blacklisted.\n"
             "   - Try: sudo insmod amdgpu && sudo insmod amdkfd\n"
             "   - If running in Docker, make sure the devices are specified with: "
             "docker --device /dev/dri --device /dev/kfd\n",
             stdout);
  return false;
}

bool checkDeviceAccess(const char* path, const char* accessWord, int mode) {
  if (eaccess(path, mode) == 0) return true;
  std::printf("  Cannot access %s.\n   - Make sure you have %s access to %s.\n   - Try: sudo chmod %s %s\n", path,
              accessWord, path, mode & X_OK ? "777" : "666", path);
  struct stat status;
  if (stat(path, &status) != 0) return false;
  bool groupGrants = (!(mode & X_OK) || status.st_mode & S_IXGRP) && (!(mode & W_OK) || status.st_mode & S_IWGRP) &&
                     (!(mode & R_OK) || status.st_mode & S_IRGRP);
  const group* fileGroup = groupGrants ? getgrgid(status.st_gid) : nullptr;
  const passwd* user = fileGroup ? getpwuid(geteuid()) : nullptr;
  if (fileGroup && user)
    std::printf("   - Or try: sudo usermod -a -G %s %s (and log out and back in).\n", fileGroup->gr_name,
                user->pw_name);
  return false;
}

bool checkFullDriver() {
  // The full driver knows this request (type 'K', number 0x81, read-write,
  // 32-byte argument) and refuses its null argument with EFAULT; a driver
  // without it answers otherwise.
  constexpr unsigned long fullDriverRequest = 0xC0204B81;
  int fd = open("/dev/kfd", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    // No descriptor, no request: the reason is the open's, not the driver's.
    std::printf("  Cannot open /dev/kfd: %s.\n", std::strerror(errno));
    return false;
  }
  int result = ioctl(fd, fullDriverRequest, nullptr);
  int error = errno;
  close(fd);
  if (result != 0 && error == EFAULT) return true;
  std::fputs("  Some KFD ioctls are not supported. Some features, such as IPC memory and P2P device memory access "
             "might not work.\n"
             "   - Make sure you have the AMD-supplied amdgpu DKMS driver installed. This is needed because the "
             "upstream Linux driver does not contain everything the DKMS version does.\n",
             stdout);
  return false;
}

} // namespace veldodiag
