// The two ways of attaching to the current GL context, and how the runtime
// device behind it is found through the DRM entries of sysfs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "interop/gl_context.h"

namespace quorvane {

/// What the EGL probe found: a context object, or none with the reason.
struct EglProbe {
  std::shared_ptr<GlContext> context;
  /// An EGL context is current but no export function serves it: the error
  /// to report when GLX finds nothing either.
  bool exportMissing = false;
};

/// The EGL context current on this thread. A missing EGL library, one
/// without eglGetProcAddress and a thread without a current EGL context all
/// answer no context, so that GLX is tried next.
EglProbe probeEglContext();
/// The GLX context current on this thread, or null; raises nothing.
std::shared_ptr<GlContext> probeGlxContext();

/// The text of an EGL context without an export function.
inline constexpr const char* eglExportMissingText =
    "Could not locate MesaGLInteropEGLExportObject (tried RTLD_DEFAULT, eglGetProcAddress, libEGL_mesa.so, "
    "libEGL_mesa.so.0, libEGL_mesa.so.1).";

/// The directory of the DRM entries.
inline constexpr const char* drmClassDirectory = "/sys/class/drm/";

/// A PCI address read from the last component of a sysfs device link.
struct PciAddress {
  unsigned domain = 0;
  unsigned bus = 0;
  unsigned device = 0;
  unsigned function = 0;
};

/// The target of the `device` link of DRM entry `node`; false when unreadable.
bool readDrmDeviceLink(const std::string& node, std::string& target);
/// The last component of `target` parsed as "%x:%x:%x.%x"; false when fewer
/// fields are read.
bool parsePciAddress(const std::string& component, PciAddress& address);
/// The last component of a path.
std::string lastPathComponent(const std::string& path);
/// The ordinal of the runtime device at `address`, or -1.
int findDeviceAtPci(const PciAddress& address);
/// A hexadecimal attribute of the DRM entry's device; 0 when unreadable.
std::uint32_t readSysfsHexAttribute(const std::string& node, const char* attribute);

} // namespace quorvane
