// The process's one toolchain and the symbolizer lookup built on it.
#include <exception>
#include <memory>
#include <mutex>

#include <quorvane/library_context.h>
#include <quorvane/toolchain.h>

#include "foundation/api_error.h"

namespace quorvane {

namespace {

/// Never replaced once set; kept out of the context object, whose layout
/// the sibling libraries share.
std::unique_ptr<Toolchain> processToolchain;

} // namespace

Toolchain& LibraryContext::getToolchain() {
  std::lock_guard<std::mutex> lock(mutex);
  if (!processToolchain) processToolchain = std::make_unique<Toolchain>();
  return *processToolchain;
}

std::filesystem::path getLlvmSymbolizerPath() {
  try {
    return LibraryContext::get(false)->getToolchain().llvmSymbolizer;
  } catch (const std::exception&) {
    // No installation: fall back to the search path.
  }
  const char* name = "llvm-symbolizer";
  std::filesystem::path found = searchExecutablePath(&name, 1);
  if (found.empty()) throw ApiError(cudaErrorJitCompilerNotFound, "%s", "Could not find llvm-symbolizer.");
  return found;
}

} // namespace quorvane
