#include "bitcode_stage.h"

#include <span>
#include <vector>

#include <nvrtc.h>
#include <quorvane/library_context.h>
#include <quorvane/toolchain.h>
#include <veldo/exception.h>
#include <veldo/rtc_exception.h>

#include "header_overlay.h"

namespace quorvane::rtc {

ExternalProgramExecution compileToBitcode(std::string_view text, const RtcOptions& options,
                                          const std::map<std::string, std::string>& headers,
                                          const std::string& name) {
  try {
    const Toolchain& toolchain = LibraryContext::get(true)->getToolchain();
    HeaderOverlay overlay(headers, toolchain.installRoot / "include");
    std::string overlayPath = overlay.overlayPath().string();
    std::string optimization = "-O" + std::to_string(options.optLevel);
    std::string cudaPath = "--cuda-path=" + toolchain.installPrefix.string();
    std::vector<const char*> arguments = {toolchain.compiler.c_str(),
                                          "-x",
                                          "cu",
                                          "--cuda-device-only",
                                          "-o",
                                          "-",
                                          "-emit-llvm",
                                          "-c",
                                          "-",
                                          "-ivfsoverlay",
                                          overlayPath.c_str(),
                                          "-Xclang",
                                          "-main-file-name",
                                          "-Xclang",
                                          name.c_str(),
                                          "-I",
                                          relativeIncludeMount,
                                          "-D__CUDACC_RTC__=1",
                                          "-D__CUDACC_RTC_INT128__=1",
                                          "-arch",
                                          options.getArch(),
                                          optimization.c_str(),
                                          "-flto",
                                          "-U__NVCC__",
                                          options.dlto ? "-rdc=true" : "-fcuda-rdv"};
    if (options.defaultDevice) arguments.push_back("-fcuda-device-side-default");
    if (!toolchain.installPrefix.empty()) arguments.push_back(cudaPath.c_str());
    arguments.insert(arguments.end(), options.passthrough.begin(), options.passthrough.end());
    std::string input = prependLineDirective(name, text);
    return ExternalProgramExecution(arguments, std::as_bytes(std::span(input.data(), input.size())));
  } catch (const veldo::Exception& error) {
    throw veldo::RtcException(NVRTC_ERROR_COMPILATION, error.what());
  }
}

} // namespace quorvane::rtc
