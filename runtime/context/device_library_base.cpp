// The device-library interface's out-of-line members: its type information
// and table live in libquorvane, which the library files link against.
#include <quorvane/device_library.h>

#include <cstdio>
#include <cstdlib>

namespace quorvane {

DeviceLibraryBase::~DeviceLibraryBase() = default;

void DeviceLibraryBase::operator delete(void*) noexcept {
  std::fputs("A device library object must never be deleted.\n", stderr);
  std::abort();
}

} // namespace quorvane
