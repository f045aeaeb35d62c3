// What the preload library answers in place of the system: the driver's
// device nodes and the sysfs PCI attributes of the simulated GPUs.
#pragma once

#include <sys/stat.h>

#include <string>

namespace qvsim::preload {

enum class DevicePath { none, kfd, dri };

DevicePath devicePath(const char* path);

/// Access check of a device path for `mode` (access(2) bits) by the real
/// or the effective user: 0 or an errno.
int deviceAccess(DevicePath path, int mode, bool effective);

/// Status of a device path (/dev/kfd a character device, /dev/dri a
/// directory): 0, or ENOENT when the node is described as missing.
int deviceStatus(DevicePath path, struct stat* status);

/// False when the described driver lacks the full driver's request.
bool fullDriver();

/// What a path is to the preload library: no sysfs PCI attribute file of a
/// simulated GPU ("/sys/bus/pci/devices/DDDD:BB:DD.F/<attribute>"), one
/// whose content is `text`, or one of a GPU whose files cannot be read.
enum class PciAttribute { notSimulated, readable, unreadable };
PciAttribute pciAttributeText(const char* path, std::string& text);

/// A descriptor holding `text` (read position at 0), or -1 with errno set.
int descriptorWithText(const std::string& text, int openFlags);

/// A descriptor standing for an open /dev/kfd, or -1 with errno set when
/// the node is missing or the process may not open it so.
int kfdDescriptor(int openFlags);
/// True when fd is a descriptor made by kfdDescriptor.
bool isKfdDescriptor(int fd);

}  // namespace qvsim::preload
