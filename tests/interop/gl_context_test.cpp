// Finding the GL context of the stand-in AMD driver: the vendor check, EGL
// and GLX, the thread's context object following what is current, and
// objects that outlive the context object or the thread that made them.
#include <thread>
#include <vector>

#include "gl_interop_test_support.h"

namespace quorvane::test {
namespace {

class GlContextTest : public StandinContextTest {};

TEST_F(GlContextTest, OnlyTheVendorAmdIsAccepted) {
  qvglMakeCurrent(QVGL_NONE, nullptr, nullptr);
  cudaGraphicsResource_t resource = nullptr;
  expectFailure([&] { return cudaGraphicsGLRegisterBuffer(&resource, 1, 0); }, 3,
                "Could not glGetString(GL_VENDOR).");
  qvglMakeCurrent(QVGL_EGL, fakeHandle(0x1000), fakeHandle(0x2000));
  for (const char* vendor : {"AMD Radeon", " AMD", "Advanced Micro Devices, Inc.", "amd", ""}) {
    SCOPED_TRACE(vendor);
    qvglSetVendor(vendor);
    expectFailure([&] { return cudaGraphicsGLRegisterBuffer(&resource, 1, 0); }, 3,
                  std::string("OpenGL vendor is ") + vendor + ", not AMD.");
  }
  qvglSetVendor("AMD");
  ASSERT_EQ(cudaGraphicsGLRegisterBuffer(&resource, 1, 0), cudaSuccess);
  EXPECT_EQ(cudaGraphicsUnregisterResource(resource), cudaSuccess);
}

// The thread's context object is kept while its GL context stays current
// (no second vendor check) and replaced once another one is current.
TEST_F(GlContextTest, TheThreadsContextObjectFollowsTheCurrentContext) {
  cudaGraphicsResource_t resource = nullptr;
  ASSERT_EQ(cudaGraphicsGLRegisterBuffer(&resource, 1, 0), cudaSuccess);
  EXPECT_EQ(cudaGraphicsUnregisterResource(resource), cudaSuccess);
  qvglSetVendor("Other");
  ASSERT_EQ(cudaGraphicsGLRegisterBuffer(&resource, 1, 0), cudaSuccess);
  EXPECT_EQ(cudaGraphicsUnregisterResource(resource), cudaSuccess);
  qvglMakeCurrent(QVGL_EGL, fakeHandle(0x1000), fakeHandle(0x2100));
  expectFailure([&] { return cudaGraphicsGLRegisterBuffer(&resource, 1, 0); }, 3, "OpenGL vendor is Other, not AMD.");
  qvglSetVendor("AMD");
  ASSERT_EQ(cudaGraphicsGLRegisterBuffer(&resource, 1, 0), cudaSuccess);
  EXPECT_EQ(cudaGraphicsUnregisterResource(resource), cudaSuccess);
}

TEST_F(GlContextTest, GlxServesWhenNoEglContextIsCurrent) {
  qvglMakeCurrent(QVGL_GLX, fakeHandle(0x3000), fakeHandle(0x4000));
  const std::uint32_t buffer = qvglCreateBuffer(4096);
  cudaGraphicsResource_t resource = registerBuffer(buffer);
  ASSERT_EQ(cudaGraphicsMapResources(1, &resource, 0), cudaSuccess);
  void* display = nullptr;
  void* context = nullptr;
  qvglLastExport(&display, &context);
  EXPECT_EQ(display, fakeHandle(0x3000));
  EXPECT_EQ(context, fakeHandle(0x4000));
  EXPECT_EQ(cudaGraphicsUnregisterResource(resource), cudaSuccess);
  qvglDeleteObject(buffer);
}

// An object exports through the context that registered it, also after its
// thread made another context current (which replaces the thread's context
// object) and after that thread ended.
TEST_F(GlContextTest, ObjectsKeepTheirContext) {
  const std::uint32_t buffer = qvglCreateBuffer(4096);
  cudaGraphicsResource_t first = registerBuffer(buffer);
  qvglMakeCurrent(QVGL_EGL, fakeHandle(0x1100), fakeHandle(0x2200));
  cudaGraphicsResource_t second = registerBuffer(buffer);
  cudaGraphicsResource_t fromThread = nullptr;
  std::thread([&] {
    qvglMakeCurrent(QVGL_GLX, fakeHandle(0x5000), fakeHandle(0x6000));
    EXPECT_EQ(cudaGraphicsGLRegisterBuffer(&fromThread, buffer, 0), cudaSuccess);
  }).join();

  struct Case {
    cudaGraphicsResource_t resource;
    void* display;
    void* context;
  };
  for (const Case& c : {Case{first, fakeHandle(0x1000), fakeHandle(0x2000)},
                        Case{second, fakeHandle(0x1100), fakeHandle(0x2200)},
                        Case{fromThread, fakeHandle(0x5000), fakeHandle(0x6000)}}) {
    ASSERT_EQ(cudaGraphicsMapResources(1, const_cast<cudaGraphicsResource_t*>(&c.resource), 0), cudaSuccess);
    void* display = nullptr;
    void* context = nullptr;
    qvglLastExport(&display, &context);
    EXPECT_EQ(display, c.display);
    EXPECT_EQ(context, c.context);
    EXPECT_EQ(cudaGraphicsUnregisterResource(c.resource), cudaSuccess);
  }
  qvglDeleteObject(buffer);
}

TEST_F(GlContextTest, TheRenderingDeviceIsLookedUpInSysfs) {
  unsigned count = 0;
  int devices[2] = {-1, -1};
  // The stand-in's EGL device names a render node this machine's sysfs does
  // not describe as a simulated GPU.
  const CUresult result = cuGLGetDevices_v2(&count, devices, 2, CU_GL_DEVICE_LIST_ALL);
  EXPECT_EQ(result, CUDA_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(devices[0], -1);
}

// Map, unmap and unregister of one resource from several threads at once:
// every call either acts or is refused, and the object is never used after
// it was destroyed.
TEST_F(GlContextTest, ConcurrentMapsUnmapsAndUnregistrationsAreSafe) {
  const std::uint32_t buffer = qvglCreateBuffer(1 << 16);
  for (int round = 0; round < 20; ++round) {
    cudaGraphicsResource_t resource = registerBuffer(buffer);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
        for (int i = 0; i < 25; ++i) {
          cudaGraphicsResource_t copy = resource;
          const cudaError_t result = (i + t) % 2 ? cudaGraphicsMapResources(1, &copy, 0)
                                                 : cudaGraphicsUnmapResources(1, &copy, 0);
          EXPECT_TRUE(result == cudaSuccess || result == cudaErrorAlreadyMapped || result == cudaErrorNotMapped ||
                      result == cudaErrorInvalidResourceHandle)
              << result;
          if (t == 3 && i == 12) cudaGraphicsUnregisterResource(copy);
        }
      });
    for (std::thread& thread : threads) thread.join();
    cudaGetLastError();
  }
  EXPECT_EQ(qvglOpenExports(), 0);
  qvglDeleteObject(buffer);
}

} // namespace
} // namespace quorvane::test
