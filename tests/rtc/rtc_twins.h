// Twins for kernels compiled at run time (tools/cuda-compile/rtc_twin.py):
// the simulated GPU runs a loaded kernel through the twin registered for
// its code, so a test builds the same source again as twins and registers
// them for the code object NVRTC produced before loading it.
#pragma once

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cuda.h>

#include <quorvane/external_program_execution.h>

namespace quorvane::test {

struct RtcTwinSource {
  std::string source;
  /// Include name to text, as given to nvrtcCreateProgram.
  std::map<std::string, std::string> headers;
  /// Kernels the name expressions instantiate.
  std::vector<std::string> instances;
  /// Macros the compile options define (NAME=VALUE).
  std::vector<std::string> defines;
  /// The device variables the kernels use, by their names in the twins'
  /// IR (mangled), with the addresses of the loaded module's copies.
  std::vector<std::pair<std::string, CUdeviceptr>> variables = {};
};

/// Builds `program`'s twins and registers those of the kernels `image`
/// defines; the number registered.
inline int registerRtcTwins(const RtcTwinSource& program, const std::string& image, const std::string& arch) {
  namespace fs = std::filesystem;
  const char* binary = std::getenv("QUORVANE_TEST_BINARY_DIR");
  const char* source = std::getenv("QUORVANE_TEST_SOURCE_DIR");
  if (!binary || !source) {
    ADD_FAILURE() << "the test's build and source folders are not set";
    return -1;
  }
  std::string pattern = (fs::temp_directory_path() / "quorvane-rtc-twin-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return -1;
  fs::path work = pattern;
  std::ofstream(work / "program.cu") << program.source;
  for (const auto& [name, text] : program.headers) {
    fs::create_directories((work / "include" / name).parent_path());
    std::ofstream(work / "include" / name) << text;
  }
  std::string tool = (fs::path(source) / "tools/cuda-compile/rtc_twin.py").string();
  std::string output = (work / "twin.so").string();
  std::string includes = (work / "include").string();
  std::string input = (work / "program.cu").string();
  std::vector<std::string> arguments = {"/usr/bin/python3", tool, input, "-o", output, "-I", includes,
                                        "--arch", arch, "--build-dir", binary};
  for (const std::string& instance : program.instances) arguments.insert(arguments.end(), {"--instantiate", instance});
  for (const std::string& define : program.defines) arguments.insert(arguments.end(), {"-D", define});
  std::vector<void*> addresses;
  for (const auto& [name, address] : program.variables) {
    arguments.insert(arguments.end(), {"--variable", name});
    addresses.push_back(reinterpret_cast<void*>(address));
  }
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  ExternalProgramExecution run(pointers, {});
  int registered = -1;
  if (run.exitStatus != 0) {
    ADD_FAILURE() << "building the twins failed:\n" << run.standardError;
  } else if (void* library = dlopen(output.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    // Kept loaded: the simulated GPU calls into it for the rest of the run.
    using Unit = const void* (*)();
    using Register = int (*)(const void*, const void*, size_t, const char*, void* const*, size_t);
    auto unit = reinterpret_cast<Unit>(dlsym(library, "qvccRtcTwinUnit"));
    auto registerTwins = reinterpret_cast<Register>(dlsym(library, "qvccRegisterRtcTwins"));
    if (unit && registerTwins)
      registered = registerTwins(unit(), image.data(), image.size(), arch.c_str(), addresses.data(), addresses.size());
  } else {
    ADD_FAILURE() << "loading the twins failed: " << dlerror();
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return registered;
}

} // namespace quorvane::test
