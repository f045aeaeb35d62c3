// Context discovery against the system's Mesa (llvmpipe): Mesa renders
// here without an AMD GPU, so the vendor check refuses its contexts.
#pragma once

#include <GL/gl.h>

#include <cstdint>
#include <sstream>
#include <string>

#include <cuda.h>
#include <cudaGL.h>
#include <cuda_gl_interop.h>
#include <cuda_runtime.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <quorvane/library_context.h>

namespace quorvane::test {

inline void expectFailure(int result, int code, const std::string& text, std::uint32_t position) {
  EXPECT_EQ(result, code);
  std::ostringstream out;
  LibraryContext::get(false)->errorLog.dumpToStream(position, out);
  EXPECT_THAT(out.str(), ::testing::HasSubstr(text));
}

/// Every entry point that needs the GL context fails alike.
inline void expectRefused(int code, const std::string& text) {
  ErrorLog& log = LibraryContext::get(false)->errorLog;
  cudaGraphicsResource_t resource = nullptr;
  unsigned count = 0;
  std::uint32_t position = log.current();
  expectFailure(cudaGraphicsGLRegisterBuffer(&resource, 1, 0), code, text, position);
  position = log.current();
  expectFailure(cuGraphicsGLRegisterImage(reinterpret_cast<CUgraphicsResource*>(&resource), 1, 0x0DE1, 0), code,
                text, position);
  position = log.current();
  expectFailure(cudaGLGetDevices(&count, nullptr, 0, cudaGLDeviceListAll), code, text, position);
  EXPECT_EQ(resource, nullptr);
}

inline std::string vendorText() {
  const char* vendor = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
  EXPECT_NE(vendor, nullptr);
  return std::string("OpenGL vendor is ") + (vendor ? vendor : "") + ", not AMD.";
}

} // namespace quorvane::test
