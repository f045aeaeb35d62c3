#include "core/cuda_context_streams.h"

#include <mutex>

namespace quorvane {
namespace {

/// Installed once at start-up by the engine (or by tests); read on stream
/// paths, which copy nothing from it but function pointers.
ContextStreamHooks installedHooks;
std::mutex installMutex;

} // namespace

const ContextStreamHooks& contextStreamHooks() { return installedHooks; }

ContextStreamHooks installContextStreamHooks(const ContextStreamHooks& hooks) {
  std::lock_guard<std::mutex> lock(installMutex);
  ContextStreamHooks previous = installedHooks;
  installedHooks = hooks;
  return previous;
}

} // namespace quorvane
