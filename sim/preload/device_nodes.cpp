// The driver's device nodes as the runtime and the diagnostics program see
// them: by default /dev/kfd a character device crw-rw-rw- and /dev/dri a
// directory drwxr-xr-x, both owned by root, and a full driver behind
// /dev/kfd. QVSIM_DEVICE_NODES (read once) describes other machines:
// comma-separated items
//   kfd=missing | dri=missing        the node does not exist
//   kfd=<octal mode>[:<group>]       its permission bits and owning group
//   dri=<octal mode>[:<group>]       (a name or a number; default root)
//   driver=upstream                  the driver lacks the full driver's request
// Access is decided from these as the kernel decides it: root may read and
// write anything and execute what has an execute bit (a directory always);
// others get the owner-less group or other bits.
#include "simulated_paths.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace qvsim::preload {

namespace {

constexpr const char* kfdMemfdName = "qvsim-kfd";

struct NodeState {
  bool present = true;
  mode_t permissions;
  gid_t group = 0;
};

struct DeviceNodes {
  NodeState kfd{true, 0666, 0};
  NodeState dri{true, 0755, 0};
  bool fullDriver = true;
};

void complain(const std::string& item) {
  std::fprintf(stderr, "qvsim: QVSIM_DEVICE_NODES: ignoring %s\n", item.c_str());
}

bool parseNodeState(const std::string& value, NodeState& state) {
  if (value == "missing") {
    state.present = false;
    return true;
  }
  size_t colon = value.find(':');
  char* end = nullptr;
  std::string mode = value.substr(0, colon);
  unsigned long bits = std::strtoul(mode.c_str(), &end, 8);
  if (mode.empty() || *end || bits > 07777) return false;
  state.permissions = static_cast<mode_t>(bits);
  if (colon == std::string::npos) return true;
  std::string group = value.substr(colon + 1);
  unsigned long number = std::strtoul(group.c_str(), &end, 10);
  if (!group.empty() && !*end) {
    state.group = static_cast<gid_t>(number);
    return true;
  }
  const struct group* entry = getgrnam(group.c_str());
  if (!entry) return false;
  state.group = entry->gr_gid;
  return true;
}

DeviceNodes readSettings() {
  DeviceNodes nodes;
  const char* setting = std::getenv("QVSIM_DEVICE_NODES");
  std::string text = setting ? setting : "";
  for (size_t at = 0; at < text.size();) {
    size_t end = std::min(text.find(',', at), text.size());
    std::string item = text.substr(at, end - at);
    at = end + 1;
    size_t equals = item.find('=');
    std::string key = item.substr(0, equals), value = equals == std::string::npos ? "" : item.substr(equals + 1);
    bool understood = false;
    if (key == "kfd") understood = parseNodeState(value, nodes.kfd);
    else if (key == "dri") understood = parseNodeState(value, nodes.dri);
    else if (key == "driver" && (value == "upstream" || value == "full")) {
      nodes.fullDriver = value == "full";
      understood = true;
    }
    if (!understood) complain(item);
  }
  return nodes;
}

const DeviceNodes& deviceNodes() {
  static const DeviceNodes nodes = readSettings();
  return nodes;
}

const NodeState& stateOf(DevicePath path) {
  return path == DevicePath::kfd ? deviceNodes().kfd : deviceNodes().dri;
}

bool inGroup(gid_t group, gid_t primary) {
  if (group == primary) return true;
  int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  count = getgroups(count, groups.data());
  for (int i = 0; i < count; ++i)
    if (groups[static_cast<size_t>(i)] == group) return true;
  return false;
}

}  // namespace

DevicePath devicePath(const char* path) {
  if (!path) return DevicePath::none;
  if (std::strcmp(path, "/dev/kfd") == 0) return DevicePath::kfd;
  if (std::strcmp(path, "/dev/dri") == 0 || std::strcmp(path, "/dev/dri/") == 0) return DevicePath::dri;
  return DevicePath::none;
}

int deviceAccess(DevicePath path, int mode, bool effective) {
  const NodeState& state = stateOf(path);
  if (!state.present) return ENOENT;
  if (mode == F_OK) return 0;
  uid_t user = effective ? geteuid() : getuid();
  if (user == 0) {
    bool executable = path == DevicePath::dri || (state.permissions & 0111) != 0;
    return mode & X_OK && !executable ? EACCES : 0;
  }
  // The nodes belong to root, so other users get the group's or the others' bits.
  mode_t granted = inGroup(state.group, effective ? getegid() : getgid()) ? state.permissions >> 3 & 7
                                                                          : state.permissions & 7;
  // R_OK, W_OK and X_OK are the read, write and execute bits of a class.
  return (granted & mode) == static_cast<mode_t>(mode & 7) ? 0 : EACCES;
}

int deviceStatus(DevicePath path, struct stat* status) {
  const NodeState& state = stateOf(path);
  if (!state.present) return ENOENT;
  std::memset(status, 0, sizeof *status);
  status->st_nlink = path == DevicePath::dri ? 2 : 1;
  status->st_blksize = 4096;
  status->st_gid = state.group;
  if (path == DevicePath::kfd) {
    status->st_mode = S_IFCHR | state.permissions;
    status->st_rdev = makedev(238, 0);
  } else {
    status->st_mode = S_IFDIR | state.permissions;
  }
  return 0;
}

bool fullDriver() { return deviceNodes().fullDriver; }

int kfdDescriptor(int openFlags) {
  int mode = (openFlags & O_ACCMODE) == O_RDONLY ? R_OK : (openFlags & O_ACCMODE) == O_WRONLY ? W_OK : R_OK | W_OK;
  if (int error = deviceAccess(DevicePath::kfd, mode, true)) {
    errno = error;
    return -1;
  }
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
