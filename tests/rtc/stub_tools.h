// The tools of the stub installation (see CMakeLists.txt): each test writes
// the scripts its tools run into a HOME of its own, and reads back what
// they recorded there.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cuda.h>
#include <nvrtc.h>
#include <quorvane/library_context.h>
#include <veldo/rtc_exception.h>

#include "build_tree.h"

namespace quorvane::test {

class StubTools : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-rtc-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    setenv("HOME", home_.c_str(), 1);
    // The driver records its arguments, input and overlay; the others pass
    // their input on; code generation gives a fixed object.
    tool("tessacc", recordDriver() + "printf BITCODE\n");
    tool("llvm-dis", "cat >/dev/null\ncat \"$HOME/ir\"\n");
    text("ir", "define amdgpu_kernel void @k() {\n  ret void\n}\n");
    tool("opt", "cat\n");
    tool("llc", "cat >/dev/null\nprintf OBJECT\n");
    LibraryContext::get(false)->exceptionMode.store(0);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  /// The stub installation, which the runtime passes to the driver as its
  /// CUDA path.
  static std::string stubPrefix() { return buildPath("tests/rtc/stub-installation"); }

  /// The part of a driver script that records its run.
  static std::string recordDriver() {
    return "for a in \"$QUORVANE_STUB_TOOL\" \"$@\"; do printf '%s\\n' \"$a\"; done > \"$HOME/arguments\"\n"
           "cat > \"$HOME/input\"\n"
           "next=0; for a in \"$@\"; do [ $next = 1 ] && cp \"$a\" \"$HOME/overlay\"; next=0; "
           "[ \"$a\" = -ivfsoverlay ] && next=1; done\n"
           "grep external-contents \"$HOME/overlay\" | sed 's/.*: \"//; s/\"$//' | while read f; do "
           "cat \"$f\" >> \"$HOME/mounted\"; done\n";
  }

  void tool(const std::string& name, const std::string& body) {
    text(name, "#!/bin/sh\n" + body);
    std::filesystem::permissions(home_ / name, std::filesystem::perms::owner_all);
  }
  void text(const std::string& name, const std::string& contents) { std::ofstream(home_ / name) << contents; }
  std::string read(const std::string& name) const {
    std::ifstream file(home_ / name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  std::vector<std::string> arguments() const {
    std::vector<std::string> lines;
    std::istringstream text(read("arguments"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

  /// A program of `source`, compiled with `options`; the compile's code.
  nvrtcResult compile(nvrtcProgram& program, const char* source, std::vector<const char*> options = {"-arch=gfx90a"},
                      const char* name = "main.cu") {
    EXPECT_EQ(nvrtcCreateProgram(&program, source, name, 0, nullptr, nullptr), NVRTC_SUCCESS);
    return nvrtcCompileProgram(program, static_cast<int>(options.size()), options.data());
  }

  /// Makes the first device's primary context current: a compile without
  /// -arch is for its architecture.
  static void useFirstDevice() {
    CUdevice device = 0;
    CUcontext context = nullptr;
    ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
    ASSERT_EQ(cuDeviceGet(&device, 0), CUDA_SUCCESS);
    ASSERT_EQ(cuDevicePrimaryCtxRetain(&context, device), CUDA_SUCCESS);
    ASSERT_EQ(cuCtxSetCurrent(context), CUDA_SUCCESS);
  }

  static std::string log(nvrtcProgram program) {
    size_t size = 0;
    EXPECT_EQ(nvrtcGetProgramLogSize(program, &size), NVRTC_SUCCESS);
    std::string text(size, '\0');
    EXPECT_EQ(nvrtcGetProgramLog(program, text.data()), NVRTC_SUCCESS);
    EXPECT_EQ(text.back(), '\0');
    text.pop_back();
    return text;
  }

  std::filesystem::path home_;
};

/// Destroys a program at the end of a test.
struct ProgramGuard {
  nvrtcProgram program = nullptr;
  ~ProgramGuard() { nvrtcDestroyProgram(&program); }
};

} // namespace quorvane::test
