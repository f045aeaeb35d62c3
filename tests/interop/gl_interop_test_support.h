// Shared pieces of the OpenGL interop tests: a GL context of the stand-in
// driver made current on the test's thread, and failures checked by code
// and by the text the runtime logs for them.
#pragma once

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>

#include <cuda.h>
#include <cudaGL.h>
#include <cuda_gl_interop.h>
#include <cuda_runtime.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <quorvane/library_context.h>

#include "gl_standin.h"

namespace quorvane::test {

inline constexpr std::uint32_t glArrayBuffer = 0x8892;
inline constexpr std::uint32_t glTexture2D = 0x0DE1;
inline constexpr std::int32_t glRG8 = 0x822B;
inline constexpr std::int32_t glRGBA32F = 0x8814;
inline constexpr std::int32_t glR32F = 0x822E;
inline constexpr std::int32_t glR16 = 0x822A;

/// Distinct made-up display and context handles of the stand-in driver.
inline void* fakeHandle(std::uintptr_t value) { return reinterpret_cast<void*>(value); }

/// Runs `call`, expects `code` and a logged message containing `text`.
inline void expectFailure(const std::function<int()>& call, int code, const std::string& text) {
  ErrorLog& log = LibraryContext::get(false)->errorLog;
  const std::uint32_t position = log.current();
  EXPECT_EQ(call(), code);
  std::ostringstream out;
  log.dumpToStream(position, out);
  EXPECT_THAT(out.str(), ::testing::HasSubstr(text));
}

/// An EGL context of the stand-in current on the test's thread.
class StandinContextTest : public ::testing::Test {
protected:
  void SetUp() override {
    qvglSetVendor("AMD");
    qvglSetExportResult(0);
    qvglSetExportOffset(0);
    qvglMakeCurrent(QVGL_EGL, fakeHandle(0x1000), fakeHandle(0x2000));
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  }
  void TearDown() override { qvglMakeCurrent(QVGL_NONE, nullptr, nullptr); }

  cudaGraphicsResource_t registerBuffer(std::uint32_t name) {
    cudaGraphicsResource_t resource = nullptr;
    EXPECT_EQ(cudaGraphicsGLRegisterBuffer(&resource, name, cudaGraphicsRegisterFlagsNone), cudaSuccess);
    return resource;
  }
  cudaGraphicsResource_t registerImage(std::uint32_t name) {
    cudaGraphicsResource_t resource = nullptr;
    EXPECT_EQ(cudaGraphicsGLRegisterImage(&resource, name, glTexture2D, cudaGraphicsRegisterFlagsNone),
              cudaSuccess);
    return resource;
  }
};

} // namespace quorvane::test
