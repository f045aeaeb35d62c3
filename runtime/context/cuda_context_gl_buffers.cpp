// The OpenGL buffers registered with a context.
#include <mutex>

#include "foundation/api_error.h"
#include "context/cuda_context.h"

namespace quorvane {
namespace {

// Shared by lookup and unregister: an unknown name raises cudaErrorInvalidResourceHandle (code
// 400).
[[noreturn]] void throwNotRegistered() {
  throw ApiError(cudaErrorInvalidResourceHandle, "%s", "GL buffer not registered");
}

} // namespace

void* CUDAContext::getGlBuffer(std::uint32_t name) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  auto entry = glBuffers.find(name);
  if (entry == glBuffers.end()) throwNotRegistered();
  return entry->second;
}

// Finding, reading and erasing happen under one hold of `mutex`, so of two unregisters of one name
// one gets the object and the other throws.
void* CUDAContext::unregisterGlBuffer(std::uint32_t name) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  auto entry = glBuffers.find(name);
  if (entry == glBuffers.end()) throwNotRegistered();
  void* object = entry->second;
  glBuffers.erase(entry);
  return object;
}

} // namespace quorvane
