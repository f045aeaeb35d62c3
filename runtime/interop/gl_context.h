// The OpenGL context current on the calling thread, as graphics interop
// attaches to it: found through EGL or else GLX, rendered by an AMD driver,
// with Mesa's interop export function for its objects.
//
// Nothing is linked against OpenGL, EGL or GLX; every library is opened at
// run time. Interop objects hold their context object by shared ownership,
// so a context object replaced on its thread (or left behind by an exiting
// thread) lives on for as long as a registered object may still export
// through it.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/shared_object.h"

namespace quorvane {

class InteropObject;

class GlContext : public std::enable_shared_from_this<GlContext> {
public:
  virtual ~GlContext() = default;

  /// Attaches to the GL context current on the calling thread; code 801
  /// without an OpenGL library, code 3 for a missing context, a vendor other
  /// than "AMD" or no export function.
  static std::shared_ptr<GlContext> getCurrent();

  /// A new interop object for a GL buffer or image (code 801 for an image
  /// interop cannot describe).
  virtual InteropObject* registerBuffer(std::uint32_t name) = 0;
  virtual InteropObject* registerImage(std::uint32_t name, std::uint32_t target) = 0;
  /// The ordinal of the runtime device that renders the context; code 3
  /// when it cannot be told.
  virtual int findDevice() = 0;
  /// The GL context this object attached to is still current on this thread.
  virtual bool isCurrent() = 0;
  virtual void* getProcAddress(const char* name) = 0;
};

/// Mesa's GL interop export: (display, context, input record, output record),
/// 0 on success.
using MesaExportFunction = int (*)(void*, void*, void*, void*);

/// A context whose objects are exported through Mesa's interop interface.
class MesaGlContext : public GlContext {
public:
  MesaGlContext(void* display, void* context, SharedObjectHandle exportLibrary, MesaExportFunction exportFunction)
      : display(display), context(context), exportLibrary(std::move(exportLibrary)),
        exportFunction(exportFunction) {}

  InteropObject* registerBuffer(std::uint32_t name) override;
  InteropObject* registerImage(std::uint32_t name, std::uint32_t target) override;
  /// Compares what is current now with the captured display and context;
  /// true when the queries are missing.
  bool isCurrent() override;

  /// glGetNamedBufferParameteri64v, asked for on the first buffer export.
  using BufferParameterFunction = void (*)(std::uint32_t, std::uint32_t, std::int64_t*);
  BufferParameterFunction bufferParameter = nullptr;
  void* display;
  void* context;
  /// The library that supplied the export function, when it was opened for it.
  SharedObjectHandle exportLibrary;
  MesaExportFunction exportFunction;

protected:
  /// The API's current-display and current-context queries.
  using CurrentFunction = void* (*)();
  CurrentFunction currentDisplay_ = nullptr;
  CurrentFunction currentContext_ = nullptr;
};

/// The calling thread's context object: the one it holds while its GL
/// context stays current, else a new one (which replaces it). A failure
/// leaves the thread without one, so the next call searches again.
std::shared_ptr<GlContext> getThreadGlContext();

} // namespace quorvane
