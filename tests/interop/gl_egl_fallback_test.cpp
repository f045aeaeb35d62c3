// EGL that cannot serve leaves the search to GLX: here the EGL library of
// the test's library path has no export function anywhere it is looked for.
#include "gl_interop_test_support.h"

namespace quorvane::test {
namespace {

class EglWithoutExportTest : public StandinContextTest {};

TEST_F(EglWithoutExportTest, AnEglContextAloneIsRefusedNamingWhereTheExportWasSought) {
  cudaGraphicsResource_t resource = nullptr;
  expectFailure([&] { return cudaGraphicsGLRegisterBuffer(&resource, 1, 0); }, 3,
                "Could not locate MesaGLInteropEGLExportObject (tried RTLD_DEFAULT, eglGetProcAddress, "
                "libEGL_mesa.so, libEGL_mesa.so.0, libEGL_mesa.so.1).");
  qvglMakeCurrent(QVGL_NONE, nullptr, nullptr);
}

TEST_F(EglWithoutExportTest, GlxIsUsedWhenItsContextIsCurrent) {
  // The stand-in answers one current context per thread; its GLX side
  // stands for the GLX context of a thread with both.
  qvglMakeCurrent(QVGL_GLX, fakeHandle(0x3000), fakeHandle(0x4000));
  const std::uint32_t buffer = qvglCreateBuffer(4096);
  cudaGraphicsResource_t resource = registerBuffer(buffer);
  ASSERT_EQ(cudaGraphicsMapResources(1, &resource, 0), cudaSuccess);
  EXPECT_EQ(cudaGraphicsUnregisterResource(resource), cudaSuccess);
  qvglDeleteObject(buffer);
}

} // namespace
} // namespace quorvane::test
