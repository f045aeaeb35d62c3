// An OpenGL library without glGetString: interop is unsupported for the
// rest of the process.
#include "gl_interop_test_support.h"

namespace quorvane::test {
namespace {

TEST(OpenGlWithoutGetStringTest, InteropIsUnsupportedForGood) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    cudaGraphicsResource_t resource = nullptr;
    unsigned count = 0;
    expectFailure([&] { return cudaGraphicsGLRegisterBuffer(&resource, 1, 0); }, 801,
                  "OpenGL runtime (libOpenGL.so.0) is not available; GL interop unsupported.");
    expectFailure([&] { return cuGLGetDevices_v2(&count, nullptr, 0, CU_GL_DEVICE_LIST_ALL); }, 801,
                  "GL interop unsupported.");
  }
}

} // namespace
} // namespace quorvane::test
