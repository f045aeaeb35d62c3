// Attaching to the current EGL context, and the device behind its display.
#include <dlfcn.h>

#include "foundation/api_error.h"
#include "interop/gl_context_probes.h"

namespace quorvane {
namespace {

using ProcAddressFunction = void* (*)(const char*);
using CurrentFunction = void* (*)();
using QueryDisplayAttribFunction = unsigned (*)(void*, std::int32_t, std::intptr_t*);
using QueryDeviceStringFunction = const char* (*)(void*, std::int32_t);

// Attribute tokens passed to the EGL device queries in findDevice. The export name is looked up
// the same way in every place that findExportFunction searches.
constexpr std::int32_t eglDeviceExt = 0x322C;
constexpr std::int32_t eglDrmRenderNodeFileExt = 0x3377;
constexpr std::int32_t eglDrmDeviceFileExt = 0x3233;
constexpr const char* exportName = "MesaGLInteropEGLExportObject";

class EglContext final : public MesaGlContext {
public:
  // The probe has already checked that both current queries resolve. The constructor resolves them
  // again so that isCurrent can later compare what is current with the display and context
  // captured here.
  EglContext(void* display, void* context, SharedObjectHandle exportLibrary, MesaExportFunction exportFunction,
             SharedObjectHandle eglLibrary, ProcAddressFunction procAddress)
      : MesaGlContext(display, context, std::move(exportLibrary), exportFunction),
        eglLibrary_(std::move(eglLibrary)), procAddress_(procAddress) {
    currentDisplay_ = reinterpret_cast<CurrentFunction>(procAddress("eglGetCurrentDisplay"));
    currentContext_ = reinterpret_cast<CurrentFunction>(procAddress("eglGetCurrentContext"));
  }

  void* getProcAddress(const char* name) override { return procAddress_(name); }

  // Walks from the display to its EGL device, then to a DRM file path, then to that entry's sysfs
  // device link, whose last component is the PCI address. For example, a path ending in renderD128
  // leads to /sys/class/drm/renderD128/device. A link target ending in 0000:03:00.0 parses to
  // domain 0, bus 3, device 0, function 0, and that address selects the runtime ordinal.
  int findDevice() override {
    auto queryDisplay = reinterpret_cast<QueryDisplayAttribFunction>(procAddress_("eglQueryDisplayAttribEXT"));
    auto queryDevice = reinterpret_cast<QueryDeviceStringFunction>(procAddress_("eglQueryDeviceStringEXT"));
    if (!queryDisplay || !queryDevice)
      throw ApiError(cudaErrorInitializationError, "%s",
                     "EGL_EXT_device_query not supported; cannot identify CUDA device for GL context");
    std::intptr_t device = 0;
    if (!queryDisplay(display, eglDeviceExt, &device))
      throw ApiError(cudaErrorInitializationError, "%s", "eglQueryDisplayAttribEXT(EGL_DEVICE_EXT) failed");
    const char* path = queryDevice(reinterpret_cast<void*>(device), eglDrmRenderNodeFileExt);
    // The render node is tried first and the primary device file second. The lookup fails only
    // when neither is exposed.
    if (!path) path = queryDevice(reinterpret_cast<void*>(device), eglDrmDeviceFileExt);
    if (!path)
      throw ApiError(cudaErrorInitializationError, "%s",
                     "EGL device exposes no DRM device path; cannot identify CUDA device for GL context");
    std::string target;
    if (!readDrmDeviceLink(lastPathComponent(path), target))
      throw ApiError(cudaErrorInitializationError, "Cannot resolve sysfs DRM device link for %s", path);
    const std::string component = lastPathComponent(target);
    PciAddress address;
    if (!parsePciAddress(component, address))
      throw ApiError(cudaErrorInitializationError, "Cannot parse PCI address from sysfs: %s", component.c_str());
    const int ordinal = findDeviceAtPci(address);
    if (ordinal < 0)
      throw ApiError(cudaErrorInitializationError, "No CUDA device found for GL context (PCI %s)",
                     component.c_str());
    return ordinal;
  }

private:
  // Owned alongside procAddress_, which was resolved from this library and is called again for
  // every later lookup.
  SharedObjectHandle eglLibrary_;
  ProcAddressFunction procAddress_;
};

/// The export function and the library it came from, when opened for it.
struct ExportSource {
  MesaExportFunction function = nullptr;
  SharedObjectHandle library;
};

ExportSource findExportFunction(ProcAddressFunction procAddress) {
  // Search order: a symbol already loaded in the process, then eglGetProcAddress, then the
  // EGL_mesa library, then two versioned file names. Only the EGL_mesa case returns its library
  // handle, which the probe moves into the context's exportLibrary.
  if (void* found = dlsym(RTLD_DEFAULT, exportName)) return {reinterpret_cast<MesaExportFunction>(found), {}};
  if (void* found = procAddress(exportName)) return {reinterpret_cast<MesaExportFunction>(found), {}};
  try {
    SharedObjectHandle library = loadSharedObject("EGL_mesa");
    if (void* found = dlsym(library.get(), exportName))
      return {reinterpret_cast<MesaExportFunction>(found), std::move(library)};
  } catch (const ApiError&) {
    // Not there: the versioned names are tried next.
  }
  for (const char* file : {"libEGL_mesa.so.0", "libEGL_mesa.so.1"}) {
    void* library = dlopen(file, RTLD_LAZY | RTLD_GLOBAL);
    if (!library) continue;
    // A library that supplies the function stays loaded for the process.
    if (void* found = dlsym(library, exportName)) return {reinterpret_cast<MesaExportFunction>(found), {}};
    dlclose(library);
  }
  // A null function here is what makes the probe report a missing export.
  return {};
}

} // namespace

EglProbe probeEglContext() {
  SharedObjectHandle library;
  try {
    // Every failure up to the export search returns an empty probe with exportMissing false, so
    // GLX is tried without any EGL-specific error.
    library = loadSharedObject("EGL");
  } catch (const ApiError&) {
    return {};
  }
  auto procAddress = reinterpret_cast<ProcAddressFunction>(dlsym(library.get(), "eglGetProcAddress"));
  if (!procAddress) return {};
  auto currentDisplay = reinterpret_cast<CurrentFunction>(procAddress("eglGetCurrentDisplay"));
  auto currentContext = reinterpret_cast<CurrentFunction>(procAddress("eglGetCurrentContext"));
  if (!currentDisplay || !currentContext) return {};
  void* display = currentDisplay();
  void* context = currentContext();
  if (!display || !context) return {};
  ExportSource source = findExportFunction(procAddress);
  // An EGL context is current but cannot be exported. No context object is returned, but the flag
  // lets getCurrent report the export error if GLX also finds nothing.
  if (!source.function) return {nullptr, true};
  // The EGL library handle is moved into the context, which owns it from here on.
  return {std::make_shared<EglContext>(display, context, std::move(source.library), source.function,
                                       std::move(library), procAddress)};
}

} // namespace quorvane
