// The C library functions this library stands in for. Each answers only for
// the simulated paths and hands everything else to the next definition.
#include "simulated_paths.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <string>

// C linkage and default visibility export each interposer under the C library's own name, so
// callers that resolve the symbol through this library reach it before the C library's definition.
#define QVSIM_EXPORT extern "C" __attribute__((visibility("default")))

using namespace qvsim::preload;

namespace {

template <typename Function>
Function next(const char* name) {
  // RTLD_NEXT looks the name up only in objects after this one in lookup order, giving the
  // definition this library hides rather than the interposer itself.
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The function-local static resolves the name once, on the interposer's first call, and C++ makes
// that initialization thread-safe; decltype of the global declaration gives the exact pointer
// type, so arguments are forwarded unchanged.
#define QVSIM_NEXT(name) \
  static auto nextFunction = next<decltype(&::name)>(#name)

// Turns deviceAccess's errno-style result into the C library convention: with kfd=missing,
// deviceAccess gives ENOENT and the caller sees -1 with errno ENOENT.
int answerAccess(DevicePath path, int mode, bool effective) {
  int error = deviceAccess(path, mode, effective);
  if (!error) return 0;
  errno = error;
  return -1;
}

// Same conversion for deviceStatus: 0 with *status filled, or -1 with errno, e.g. ENOENT for a
// missing node.
int answerStatus(DevicePath path, struct stat* status) {
  int error = deviceStatus(path, status);
  if (!error) return 0;
  errno = error;
  return -1;
}

/// Opens a simulated path: >= 0 or -1 with errno when handled, -2 otherwise.
int openSimulated(const char* path, int flags) {
  // A /dev/kfd open never reaches the real open; any other path is answered here only when
  // pciAttributeText claims it.
  if (devicePath(path) == DevicePath::kfd) return kfdDescriptor(flags);
  std::string text;
  switch (pciAttributeText(path, text)) {
  case PciAttribute::notSimulated: return -2;
  case PciAttribute::unreadable: errno = EACCES; return -1;
  case PciAttribute::readable: break;
  }
  // Attribute files are served read-only: O_WRONLY or O_RDWR fails with EACCES before any
  // descriptor is made.
  if ((flags & O_ACCMODE) != O_RDONLY) {
    errno = EACCES;
    return -1;
  }
  // The descriptor is a memfd holding the text, rewound to offset 0 so the first read starts at
  // its beginning.
  return descriptorWithText(text, flags);
}

// O_TMPFILE includes the O_DIRECTORY bit, so the full mask must match; a plain O_DIRECTORY open
// takes no mode argument.
bool needsMode(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

/// Opens a simulated path as a stream: the stream, or null with errno, when
/// handled; nothing otherwise.
std::optional<FILE*> openStream(const char* path, const char* mode) {
  // Streams are simulated only for PCI attribute paths; fopen of /dev/kfd goes to the next
  // definition.
  std::string text;
  switch (pciAttributeText(path, text)) {
  case PciAttribute::notSimulated: return std::nullopt;
  case PciAttribute::unreadable: errno = EACCES; return nullptr;
  case PciAttribute::readable: break;
  }
  if (!mode || mode[0] != 'r') {
    errno = EACCES;
    return nullptr;
  }
  int fd = descriptorWithText(text, O_CLOEXEC);
  // The stream is opened "r" whatever follows the 'r', so "r+" also yields a read-only stream.
  return fd < 0 ? nullptr : fdopen(fd, "r");
}

}  // namespace

QVSIM_EXPORT int access(const char* path, int mode) {
  // Plain access checks against the real user and group ids, eaccess and euidaccess against the
  // effective ones.
  if (DevicePath device = devicePath(path); device != DevicePath::none) return answerAccess(device, mode, false);
  QVSIM_NEXT(access);
  return nextFunction(path, mode);
}

QVSIM_EXPORT int eaccess(const char* path, int mode) {
  if (DevicePath device = devicePath(path); device != DevicePath::none) return answerAccess(device, mode, true);
  QVSIM_NEXT(eaccess);
  return nextFunction(path, mode);
}

QVSIM_EXPORT int euidaccess(const char* path, int mode) {
  if (DevicePath device = devicePath(path); device != DevicePath::none) return answerAccess(device, mode, true);
  QVSIM_NEXT(euidaccess);
  return nextFunction(path, mode);
}

QVSIM_EXPORT int faccessat(int directory, const char* path, int mode, int flags) {
  // The directory descriptor plays no part for simulated paths, since devicePath matches only the
  // absolute node names; AT_EACCESS selects the effective ids.
  if (DevicePath device = devicePath(path); device != DevicePath::none)
    return answerAccess(device, mode, (flags & AT_EACCESS) != 0);
  QVSIM_NEXT(faccessat);
  return nextFunction(directory, path, mode, flags);
}

QVSIM_EXPORT int stat(const char* path, struct stat* status) {
  if (DevicePath device = devicePath(path); device != DevicePath::none) {
    return answerStatus(device, status);
  }
  QVSIM_NEXT(stat);
  return nextFunction(path, status);
}

QVSIM_EXPORT int lstat(const char* path, struct stat* status) {
  if (DevicePath device = devicePath(path); device != DevicePath::none) {
    return answerStatus(device, status);
  }
  QVSIM_NEXT(lstat);
  return nextFunction(path, status);
}

// The flags are ignored for device paths, so AT_SYMLINK_NOFOLLOW gets the same answer as stat
// does.
QVSIM_EXPORT int fstatat(int directory, const char* path, struct stat* status, int flags) {
  if (DevicePath device = devicePath(path); device != DevicePath::none) {
    return answerStatus(device, status);
  }
  QVSIM_NEXT(fstatat);
  return nextFunction(directory, path, status, flags);
}

// On 64-bit Linux the 64 forms share the layout of struct stat.
static_assert(sizeof(struct stat) == sizeof(struct stat64));

QVSIM_EXPORT int stat64(const char* path, struct stat64* status) {
  if (DevicePath device = devicePath(path); device != DevicePath::none) {
    // The cast relies on the static_assert above that both structures have the same size.
    return answerStatus(device, reinterpret_cast<struct stat*>(status));
  }
  QVSIM_NEXT(stat64);
  return nextFunction(path, status);
}

QVSIM_EXPORT int lstat64(const char* path, struct stat64* status) {
  if (DevicePath device = devicePath(path); device != DevicePath::none) {
    return answerStatus(device, reinterpret_cast<struct stat*>(status));
  }
  QVSIM_NEXT(lstat64);
  return nextFunction(path, status);
}

QVSIM_EXPORT int fstatat64(int directory, const char* path, struct stat64* status, int flags) {
  if (DevicePath device = devicePath(path); device != DevicePath::none) {
    return answerStatus(device, reinterpret_cast<struct stat*>(status));
  }
  QVSIM_NEXT(fstatat64);
  return nextFunction(directory, path, status, flags);
}

QVSIM_EXPORT int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  // The mode argument is read only when O_CREAT or O_TMPFILE asks for one; otherwise the caller
  // may pass no third argument, and 0 is forwarded in its place.
  if (needsMode(flags)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  // -2 means the path is not simulated; -1 is a simulated failure already carrying errno and is
  // returned as is.
  if (int fd = openSimulated(path, flags); fd != -2) return fd;
  QVSIM_NEXT(open);
  return nextFunction(path, flags, mode);
}

QVSIM_EXPORT int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (needsMode(flags)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  if (int fd = openSimulated(path, flags); fd != -2) return fd;
  QVSIM_NEXT(open64);
  return nextFunction(path, flags, mode);
}

QVSIM_EXPORT int openat(int directory, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (needsMode(flags)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  if (int fd = openSimulated(path, flags); fd != -2) return fd;
  QVSIM_NEXT(openat);
  return nextFunction(directory, path, flags, mode);
}

QVSIM_EXPORT int openat64(int directory, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (needsMode(flags)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  if (int fd = openSimulated(path, flags); fd != -2) return fd;
  QVSIM_NEXT(openat64);
  return nextFunction(directory, path, flags, mode);
}

// Fortified builds call these when the flags are known at compile time.
QVSIM_EXPORT int __open_2(const char* path, int flags) {
  // These entry points take no mode, so flags go straight to openSimulated.
  if (int fd = openSimulated(path, flags); fd != -2) return fd;
  using Function = int (*)(const char*, int);
  static auto nextFunction = next<Function>("__open_2");
  return nextFunction(path, flags);
}

QVSIM_EXPORT int __open64_2(const char* path, int flags) {
  if (int fd = openSimulated(path, flags); fd != -2) return fd;
  using Function = int (*)(const char*, int);
  static auto nextFunction = next<Function>("__open64_2");
  return nextFunction(path, flags);
}

QVSIM_EXPORT FILE* fopen(const char* path, const char* mode) {
  if (std::optional<FILE*> stream = openStream(path, mode)) return *stream;
  QVSIM_NEXT(fopen);
  return nextFunction(path, mode);
}

QVSIM_EXPORT FILE* fopen64(const char* path, const char* mode) {
  if (std::optional<FILE*> stream = openStream(path, mode)) return *stream;
  QVSIM_NEXT(fopen64);
  return nextFunction(path, mode);
}

QVSIM_EXPORT int ioctl(int fd, unsigned long request, ...) {
  va_list arguments;
  va_start(arguments, request);
  // The third argument is always read as a pointer and forwarded as one to the next ioctl.
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  // The diagnostics program probes the full driver with a KFD request and a
  // null argument; the simulated full driver knows the request and refuses
  // the pointer as the real one does, an upstream driver does not know it.
  constexpr unsigned long kfdProbeRequest = 0xC0204B81;
  // isKfdDescriptor compares the /proc link target with the memfd name, so only descriptors made
  // by kfdDescriptor match; other requests on them reach the real ioctl on the memfd.
  if (request == kfdProbeRequest && isKfdDescriptor(fd)) {
    // Full driver with a null argument gives EFAULT; full driver with a non-null argument, or an
    // upstream driver, gives ENOTTY.
    errno = fullDriver() && !argument ? EFAULT : ENOTTY;
    return -1;
  }
  QVSIM_NEXT(ioctl);
  return nextFunction(fd, request, argument);
}
