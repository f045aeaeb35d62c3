// Attaching to the current GLX context, and the device behind its renderer.
#include <dirent.h>
#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "foundation/api_error.h"
#include "interop/gl_context_probes.h"

namespace quorvane {
namespace {

using ProcAddressFunction = void* (*)(const char*);
using CurrentFunction = void* (*)();
using QueryRendererFunction = int (*)(int, unsigned*);

// Attribute tokens for the renderer query in findDevice.
constexpr int glxRendererVendorIdMesa = 0x8183;
constexpr int glxRendererDeviceIdMesa = 0x8184;

class GlxContext final : public MesaGlContext {
public:
  GlxContext(void* display, void* context, SharedObjectHandle exportLibrary, MesaExportFunction exportFunction,
             SharedObjectHandle glxLibrary, ProcAddressFunction procAddress)
      : MesaGlContext(display, context, std::move(exportLibrary), exportFunction),
        glxLibrary_(std::move(glxLibrary)), procAddress_(procAddress) {
    // Resolved so that isCurrent can later compare the current display and context with those
    // captured at construction.
    currentDisplay_ = reinterpret_cast<CurrentFunction>(procAddress("glXGetCurrentDisplay"));
    currentContext_ = reinterpret_cast<CurrentFunction>(procAddress("glXGetCurrentContext"));
  }

  void* getProcAddress(const char* name) override { return procAddress_(name); }

  int findDevice() override {
    // The renderer gives only vendor and device IDs, so the DRM entries are scanned for one whose
    // sysfs IDs match and whose PCI address maps to a runtime device. The first such entry wins.
    auto query = reinterpret_cast<QueryRendererFunction>(procAddress_("glXQueryCurrentRendererIntegerMESA"));
    if (!query)
      throw ApiError(cudaErrorInitializationError, "%s",
                     "GLX_MESA_query_renderer not available; cannot identify GPU for GL context");
    unsigned vendor = 0;
    unsigned device = 0;
    // The query's return values are ignored, so an ID the query leaves unset stays 0.
    query(glxRendererVendorIdMesa, &vendor);
    query(glxRendererDeviceIdMesa, &device);
    // A listing failure is the standard library's error, reported by the
    // entry point's frame.
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(drmClassDirectory)) {
      const std::string node = entry.path().filename().string();
      // Entries named renderD... are skipped. Every other entry is checked, and one without vendor
      // or device files is compared as 0.
      if (node.size() >= 7 && node.compare(0, 7, "renderD") == 0) continue;
      if (readSysfsHexAttribute(node, "vendor") != vendor) continue;
      if (readSysfsHexAttribute(node, "device") != device) continue;
      std::string target;
      PciAddress address;
      // An entry whose link or address cannot be read is passed over rather than ending the
      // search.
      if (!readDrmDeviceLink(node, target) || !parsePciAddress(lastPathComponent(target), address)) continue;
      const int ordinal = findDeviceAtPci(address);
      if (ordinal >= 0) return ordinal;
    }
    throw ApiError(cudaErrorInitializationError, "No CUDA device found matching GLX renderer (PCI %u:%u)", vendor,
                   device);
  }

private:
  SharedObjectHandle glxLibrary_;
  ProcAddressFunction procAddress_;
};

} // namespace

// The Mesa export function must be found before GLX itself is opened. Any missing library, symbol,
// query or current context yields null, and an ApiError from loading is caught and handled the
// same way.
std::shared_ptr<GlContext> probeGlxContext() {
  try {
    SharedObjectHandle mesa = loadSharedObject("GLX_mesa");
    auto exportFunction = reinterpret_cast<MesaExportFunction>(dlsym(mesa.get(), "MesaGLInteropGLXExportObject"));
    if (!exportFunction) return nullptr;
    SharedObjectHandle glx = loadSharedObject("GLX");
    auto procAddress = reinterpret_cast<ProcAddressFunction>(dlsym(glx.get(), "glXGetProcAddress"));
    if (!procAddress) return nullptr;
    auto currentDisplay = reinterpret_cast<CurrentFunction>(procAddress("glXGetCurrentDisplay"));
    auto currentContext = reinterpret_cast<CurrentFunction>(procAddress("glXGetCurrentContext"));
    if (!currentDisplay || !currentContext) return nullptr;
    void* display = currentDisplay();
    void* context = currentContext();
    if (!display || !context) return nullptr;
    // The GLX_mesa handle becomes the context's exportLibrary. The GLX handle is kept beside
    // procAddress_, which was resolved from it.
    return std::make_shared<GlxContext>(display, context, std::move(mesa), exportFunction, std::move(glx),
                                        procAddress);
  } catch (const ApiError&) {
    return nullptr;
  }
}

} // namespace quorvane
