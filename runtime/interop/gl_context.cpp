#include "interop/gl_context.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "foundation/api_error.h"
#include "foundation/thread_state.h"
#include "interop/gl_context_probes.h"

namespace quorvane {
namespace {

using GetStringFunction = const char* (*)(std::uint32_t);
constexpr std::uint32_t glVendor = 0x1F00;

/// The OpenGL library, kept until the process exits.
SharedObjectHandle& openGlLibrary() {
  static SharedObjectHandle* library = new SharedObjectHandle();  // closed by the exit handler
  return *library;
}

/// glGetString, resolved on the first call of the process; null for the
/// rest of it when the library or the function is missing.
GetStringFunction resolveGetString() {
  try {
    SharedObjectHandle library = loadSharedObject("OpenGL");
    auto getString = reinterpret_cast<GetStringFunction>(dlsym(library.get(), "glGetString"));
    if (!getString) return nullptr;
    openGlLibrary() = std::move(library);
    std::atexit([] { openGlLibrary().reset(); });
    return getString;
  } catch (const ApiError&) {
    return nullptr;
  }
}

void checkVendor() {
  static const GetStringFunction getString = resolveGetString();
  if (!getString)
    throw ApiError(cudaErrorNotSupported, "%s",
                   "OpenGL runtime (libOpenGL.so.0) is not available; GL interop unsupported.");
  const char* vendor = getString(glVendor);
  if (!vendor) throw ApiError(cudaErrorInitializationError, "%s", "Could not glGetString(GL_VENDOR).");
  if (std::strcmp(vendor, "AMD") != 0)
    throw ApiError(cudaErrorInitializationError, "OpenGL vendor is %s, not AMD.", vendor);
}

} // namespace

std::shared_ptr<GlContext> GlContext::getCurrent() {
  checkVendor();
  // A machine may offer EGL and GLX side by side: whatever keeps EGL from
  // serving (no library, no current EGL context, no export function for it)
  // leaves GLX to be tried.
  EglProbe egl = probeEglContext();
  if (egl.context) return std::move(egl.context);
  if (std::shared_ptr<GlContext> glx = probeGlxContext()) return glx;
  if (egl.exportMissing) throw ApiError(cudaErrorInitializationError, "%s", eglExportMissingText);
  throw ApiError(cudaErrorInitializationError, "%s", "No OpenGL context found.");
}

bool MesaGlContext::isCurrent() {
  if (!currentDisplay_ || !currentContext_) return true;
  return currentDisplay_() == display && currentContext_() == context;
}

std::shared_ptr<GlContext> getThreadGlContext() {
  ThreadState& state = currentThreadState();
  if (state.glContext && state.glContext->isCurrent()) return state.glContext;
  state.glContext.reset();
  state.glContext = GlContext::getCurrent();
  return state.glContext;
}

} // namespace quorvane
