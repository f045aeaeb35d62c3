// Test control of the GL stand-in: a small OpenGL, EGL and GLX of an AMD
// driver for the interop tests. It keeps GL buffers and textures in memfds,
// which its Mesa-style export hands out as dma-buf descriptors; the
// simulated HSAKMT imports them (qvsim/control.h, graphics buffers). Each
// thread has its own current context, made current here. Test tooling only:
// nothing installed loads it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { QVGL_NONE = 0, QVGL_EGL = 1, QVGL_GLX = 2 };

/// Makes (display, context) current on the calling thread through EGL or
/// GLX; QVGL_NONE makes nothing current.
void qvglMakeCurrent(int api, void* display, void* context);
/// The GL_VENDOR answer while a context is current (default "AMD").
void qvglSetVendor(const char* vendor);

/// A new buffer of `size` zero bytes; its name, never 0.
uint32_t qvglCreateBuffer(uint64_t size);
/// A new level-0 texture of `target`, its rows `pitch` bytes apart.
uint32_t qvglCreateTexture(uint32_t target, int32_t internalFormat, uint32_t width, uint32_t height,
                           uint64_t pitch);
/// Sets the metadata the driver attaches to the object's buffer.
void qvglSetMetadata(uint32_t name, const uint32_t* words, uint32_t count);
/// Changes a buffer's size, keeping its leading bytes.
void qvglResizeBuffer(uint32_t name, uint64_t size);
/// The bytes of a buffer or texture as GL sees them (a mapping of its store).
void* qvglData(uint32_t name);
void qvglDeleteObject(uint32_t name);

/// The export's next results: a Mesa interop error code (0 succeeds), and the
/// object's offset in its exported buffer.
void qvglSetExportResult(int result);
void qvglSetExportOffset(uint64_t offset);
/// Descriptors handed out by exports and not closed yet.
int qvglOpenExports(void);
/// The display and context the last successful export was given.
void qvglLastExport(void** display, void** context);

/// The export itself, behind both Mesa export entry points.
int qvglExport(void* display, void* context, void* input, void* output);

#ifdef __cplusplus
}
#endif
