// A surfaceless EGL context of the system's Mesa.
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "gl_mesa_test_support.h"

namespace quorvane::test {
namespace {

TEST(MesaEglTest, ASurfacelessContextIsFoundAndItsVendorRefused) {
  expectRefused(3, "Could not glGetString(GL_VENDOR).");
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  ASSERT_NE(getPlatformDisplay, nullptr);
  EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  ASSERT_NE(display, EGL_NO_DISPLAY);
  ASSERT_TRUE(eglInitialize(display, nullptr, nullptr));
  ASSERT_TRUE(eglBindAPI(EGL_OPENGL_API));
  EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, nullptr);
  ASSERT_NE(context, EGL_NO_CONTEXT);
  ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context));
  const std::string refused = vendorText();
  expectRefused(3, refused);
  // Nothing is kept from a refused search: without the context the vendor
  // query fails again.
  ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
  expectRefused(3, "Could not glGetString(GL_VENDOR).");
  eglDestroyContext(display, context);
  eglTerminate(display);
}

} // namespace
} // namespace quorvane::test
