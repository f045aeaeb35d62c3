/*
 * Runs the first compile stage. It takes the toolchain from the library context, plans and writes
 * the header overlay, and assembles the driver's command line. It then runs the driver with '-' as
 * both input and output, so the source goes in through standard input. Any veldo::Exception raised
 * on the way is rethrown as an RtcException with NVRTC_ERROR_COMPILATION.
 */
#include "bitcode_stage.h"

#include <span>
#include <vector>

#include <nvrtc.h>
#include <quorvane/library_context.h>
#include <quorvane/toolchain.h>
#include <veldo/exception.h>
#include <veldo/rtc_exception.h>

#include "header_overlay.h"
#include "line_directive.h"
#include "tessacc/driver_interface.h"

namespace quorvane::rtc {

ExternalProgramExecution compileToBitcode(std::string_view text, const RtcOptions& options,
                                          const std::map<std::string, std::string>& headers,
                                          const std::string& name) {
  try {
    const Toolchain& toolchain = LibraryContext::get(true)->getToolchain();
    HeaderMountPlan plan(headers, toolchain.installRoot / "include");
    // The overlay must outlive the driver run, because its temporary files are removed with it; it
    // is destroyed only after the run has been returned.
    HeaderOverlay overlay(plan);
    // These strings are kept in locals because the argument vector holds pointers into them until
    // the driver has run.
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
                                          plan.includeDirectory().c_str(),
                                          tessacc::runtimeCompilationMacros[0],
                                          tessacc::runtimeCompilationMacros[1],
                                          "-arch",
                                          options.getArch(),
                                          optimization.c_str(),
                                          "-flto",
                                          tessacc::runtimeCompilationMacros[2],
                                          options.dlto ? "-rdc=true" : "-fcuda-rdv"};
    if (options.defaultDevice) arguments.push_back("-fcuda-device-side-default");
    if (!toolchain.installPrefix.empty()) arguments.push_back(cudaPath.c_str());
    // The caller's pass-through options go last, after every built-in one.
    arguments.insert(arguments.end(), options.passthrough.begin(), options.passthrough.end());
    // The line directive makes diagnostics report the source under the program's name rather than
    // as standard input.
    std::string input = prependLineDirective(name, text);
    return ExternalProgramExecution(arguments, std::as_bytes(std::span(input.data(), input.size())));
  } catch (const veldo::Exception& error) {
    throw veldo::RtcException(NVRTC_ERROR_COMPILATION, error.what());
  }
}

} // namespace quorvane::rtc
