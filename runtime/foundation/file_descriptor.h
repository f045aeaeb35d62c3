// An owned file descriptor.
#pragma once

#include <utility>

#include <unistd.h>

namespace quorvane {

/// Closes its descriptor when destroyed, so descriptors opened on the way to
/// a failure are never leaked. `close` reports failures; the destructor
/// cannot and ignores them.
class FileDescriptor {
public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) noexcept : fd(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd = std::exchange(other.fd, -1);
    }
    return *this;
  }
  ~FileDescriptor() { reset(); }

  int get() const noexcept { return fd; }
  bool isOpen() const noexcept { return fd >= 0; }

  /// Closes the descriptor; returns close's result (0, or -1 with errno). The
  /// descriptor is gone either way: Linux releases it even when close fails.
  int close() noexcept {
    if (fd < 0) return 0;
    return ::close(std::exchange(fd, -1));
  }

  void reset() noexcept { close(); }

private:
  int fd = -1;
};

} // namespace quorvane
