// Mesa's GL interop export entry points of the stand-in driver, in a
// library of their own so that a test chooses where they are found.
#include "gl_standin.h"

#define QVGL_EXPORT extern "C" __attribute__((visibility("default")))

QVGL_EXPORT int MesaGLInteropEGLExportObject(void* display, void* context, void* input, void* output) {
  return qvglExport(display, context, input, output);
}

QVGL_EXPORT int MesaGLInteropGLXExportObject(void* display, void* context, void* input, void* output) {
  return qvglExport(display, context, input, output);
}
