// An EGL library without eglGetProcAddress is no EGL: GLX is tried.
#include "gl_interop_test_support.h"

namespace quorvane::test {
namespace {

class EglWithoutProcAddressTest : public StandinContextTest {};

TEST_F(EglWithoutProcAddressTest, GlxIsTried) {
  cudaGraphicsResource_t resource = nullptr;
  expectFailure([&] { return cudaGraphicsGLRegisterBuffer(&resource, 1, 0); }, 3, "No OpenGL context found.");
  qvglMakeCurrent(QVGL_GLX, fakeHandle(0x3000), fakeHandle(0x4000));
  const std::uint32_t buffer = qvglCreateBuffer(4096);
  resource = registerBuffer(buffer);
  ASSERT_EQ(cudaGraphicsMapResources(1, &resource, 0), cudaSuccess);
  EXPECT_EQ(cudaGraphicsUnregisterResource(resource), cudaSuccess);
  qvglDeleteObject(buffer);
}

} // namespace
} // namespace quorvane::test
