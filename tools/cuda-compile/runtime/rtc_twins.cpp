// CPU twins of kernels compiled at run time, for tests on the simulated GPU.
// rtc_twin.py builds a run-time compiled source again as twins into a shared
// library with this file; the test hands it the code object the compile
// produced, and each kernel's twin is registered for the key of that
// kernel's code, which the loaded module keeps. Such a code object carries
// no twin links (nothing rewrites what the runtime compiled), so each twin
// is found by its key alone, and the addresses of the device variables its
// kernels use come with the registration: the test looks them up in the
// loaded module.
#include <dlfcn.h>
#include <stdio.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "qvcc/fatbin.h"
#include "twin_runner.h"

namespace qvcc {
namespace {

/// A registered twin with the device variables of its module.
struct RtcTwin {
  TwinRecord record;
  std::vector<void*> variables;
};

void runSoleTwin(const void* kernarg, const hsa_kernel_dispatch_packet_t* packet, void* userData) {
  const auto& twin = *static_cast<const RtcTwin*>(userData);
  runTwin(twin.record, twin.variables.empty() ? nullptr : twin.variables.data(), kernarg, packet);
}

} // namespace
} // namespace qvcc

/// Registers the twin of every kernel of `unit` that `image` (a code object
/// for `architecture`) defines; returns how many. `variables` holds the
/// device addresses of the `variableCount` variables the twins were built to
/// use (rtc_twin.py --variable), in order. A key registered before (the same
/// kernel compiled again) keeps its first twin.
extern "C" __attribute__((visibility("default"))) int qvccRegisterRtcTwins(const qvcc::TwinUnit* unit,
                                                                          const void* image, size_t size,
                                                                          const char* architecture,
                                                                          void* const* variables,
                                                                          size_t variableCount) {
  using KeyFromObject = int (*)(const void*, size_t, const char*, size_t, qvsim_kernel_twin_key_t*);
  using RegisterForKey = void (*)(qvsim_kernel_twin_key_t, qvsim_kernel_twin_t, void*);
  auto keyFromObject = reinterpret_cast<KeyFromObject>(dlsym(RTLD_DEFAULT, "qvsimKernelTwinKeyFromCodeObject"));
  auto registerForKey = reinterpret_cast<RegisterForKey>(dlsym(RTLD_DEFAULT, "qvsimRegisterKernelTwinForKey"));
  if (keyFromObject == nullptr || registerForKey == nullptr) return -1;
  static std::mutex mutex;
  static auto* registered = new std::map<std::pair<uint64_t, uint32_t>, std::unique_ptr<qvcc::RtcTwin>>();
  std::lock_guard lock(mutex);
  int count = 0;
  for (uint32_t k = 0; k < unit->kernelCount; ++k) {
    const qvcc::TwinKernel& kernel = unit->kernels[k];
    qvsim_kernel_twin_key_t key{};
    if (keyFromObject(image, size, kernel.name, QVSIM_KERNEL_TWIN_MAX_CODE_BYTES, &key) != 0) continue;
    auto& record = (*registered)[{key.hash, key.code_bytes}];
    if (!record) {
      record = std::make_unique<qvcc::RtcTwin>(qvcc::RtcTwin{qvcc::TwinRecord(&kernel, architecture, 0),
                                                             std::vector<void*>(variables, variables + variableCount)});
      registerForKey(key, qvcc::runSoleTwin, record.get());
    }
    ++count;
  }
  return count;
}
