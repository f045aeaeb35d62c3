// The host side of programs built by cuda-compile. The front end's CUDA host
// code generation registers each translation unit's embedded binary, kernels
// and variables and launches kernels through a small set of functions; this
// adapter implements them over libquorvane's registration and launch
// functions, and registers the units' CPU twins with the simulated GPU when
// the program runs on it.
#include <dlfcn.h>
#include <stdio.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qvcc/fatbin.h"
#include "qvcc/registration.h"
#include "twin_runner.h"

namespace qvcc {
namespace {

/// cudaErrorInvalidValue, cudaErrorInvalidDeviceFunction, cudaErrorMissingConfiguration.
constexpr int invalidValue = 1;
constexpr int invalidDeviceFunction = 98;
constexpr int missingConfiguration = 52;

/// A kernel as its launches need it: the runtime's handle and where each
/// argument goes in the parameter block.
struct KernelRecord {
  void* handle = nullptr;
  std::vector<std::pair<uint32_t, uint32_t>> parameters;  // offset, size
  uint64_t blockSize = 0;
};

struct Unit {
  const Fatbin* fatbin;
  uint32_t scope;
};

class KernelTable {
 public:
  static KernelTable& instance() {
    static KernelTable* table = new KernelTable();  // used by static destructors' launches too
    return *table;
  }
  KernelRecord* add(const void* hostFunction) {
    std::unique_lock lock(mutex_);
    auto& record = records_[hostFunction];
    if (!record) record = std::make_unique<KernelRecord>();
    return record.get();
  }
  KernelRecord* find(const void* hostFunction) const {
    std::shared_lock lock(mutex_);
    auto found = records_.find(hostFunction);
    return found == records_.end() ? nullptr : found->second.get();
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<const void*, std::unique_ptr<KernelRecord>> records_;
};

void report(uint32_t status, const char* call, std::string_view what) {
  if (status != 0)
    fprintf(stderr, "cuda-compile: %s(%.*s) failed with error %u\n", call, static_cast<int>(what.size()),
            what.data(), status);
}

/// Every unit of a program registers in one scope, so that device code of
/// one unit may refer to symbols another defines.
uint32_t programScope() {
  static const uint32_t scope = [] {
    uint32_t id = 0;
    report(__quorvaneGetLocalScopeId(&id), "__quorvaneGetLocalScopeId", "");
    return id;
  }();
  return scope;
}

uint64_t readLittleEndian(const unsigned char* bytes, unsigned width) {
  uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) value |= uint64_t{bytes[i]} << (8 * i);
  return value;
}

void fillLayout(KernelRecord& record, const unsigned char* information) {
  const auto count = static_cast<uint32_t>(readLittleEndian(information + 8, 4));
  for (uint32_t i = 0; i < count; ++i) {
    const auto offset = static_cast<uint32_t>(readLittleEndian(information + 12 + 8 * i, 4));
    const auto size = static_cast<uint32_t>(readLittleEndian(information + 16 + 8 * i, 4));
    record.parameters.emplace_back(offset, size);
    record.blockSize = std::max<uint64_t>(record.blockSize, uint64_t{offset} + size);
  }
}

using RegisterForKey = void (*)(qvsim_kernel_twin_key_t, qvsim_kernel_twin_t, void*);

/// The twins of each code key, registered with the simulated GPU once per
/// key (after the table's lock is let go: the simulator has its own). They
/// live as long as the process, as the registrations do.
TwinsOfKey& twinsOfKey(qvsim_kernel_twin_key_t key, RegisterForKey registerForKey) {
  static std::mutex mutex;
  static auto* keys = new std::map<std::pair<uint64_t, uint32_t>, TwinsOfKey*>();
  TwinsOfKey* twins = nullptr;
  bool created = false;
  {
    std::lock_guard lock(mutex);
    TwinsOfKey*& entry = (*keys)[{key.hash, key.code_bytes}];
    created = entry == nullptr;
    if (created) entry = new TwinsOfKey();
    twins = entry;
  }
  if (created) registerForKey(key, runTwinDispatch, twins);
  return *twins;
}

/// Twins are registered only where the simulated GPU's runtime is loaded.
void registerTwins(const Fatbin& fatbin) {
  using KeyFromObject = int (*)(const void*, size_t, const char*, size_t, qvsim_kernel_twin_key_t*);
  auto keyFromObject = reinterpret_cast<KeyFromObject>(dlsym(RTLD_DEFAULT, "qvsimKernelTwinKeyFromCodeObject"));
  auto registerForKey = reinterpret_cast<RegisterForKey>(dlsym(RTLD_DEFAULT, "qvsimRegisterKernelTwinForKey"));
  if (keyFromObject == nullptr || registerForKey == nullptr || fatbin.twins == nullptr) return;
  for (uint32_t i = 0; i < fatbin.imageCount; ++i) {
    const EmbeddedImage& image = fatbin.images[i];
    for (uint32_t k = 0; k < fatbin.twins->kernelCount; ++k) {
      const TwinKernel& kernel = fatbin.twins->kernels[k];
      qvsim_kernel_twin_key_t key{};
      if (keyFromObject(image.begin, static_cast<size_t>(image.end - image.begin), kernel.name,
                        QVSIM_KERNEL_TWIN_MAX_CODE_BYTES, &key) != 0) {
        fprintf(stderr, "cuda-compile: kernel %s is missing from its %s code object\n", kernel.name,
                image.architecture);
        continue;
      }
      twinsOfKey(key, registerForKey)
          .add(std::make_unique<TwinRecord>(&kernel, image.architecture, image.kernelIds[k]));
    }
  }
}

const TwinKernel* findTwin(const Fatbin& fatbin, std::string_view name) {
  if (fatbin.twins == nullptr) return nullptr;
  for (uint32_t k = 0; k < fatbin.twins->kernelCount; ++k)
    if (name == fatbin.twins->kernels[k].name) return &fatbin.twins->kernels[k];
  return nullptr;
}

/// The units of a program share its code objects: each is registered once,
/// by the first unit whose constructor runs.
bool firstRegistration(const unsigned char* image) {
  static std::mutex mutex;
  static auto* registered = new std::set<const unsigned char*>();
  std::lock_guard lock(mutex);
  return registered->insert(image).second;
}

struct LaunchConfiguration {
  dim3 grid;
  dim3 block;
  size_t sharedMem;
  void* stream;
};
thread_local std::vector<LaunchConfiguration> pendingConfigurations;


} // namespace
} // namespace qvcc

using namespace qvcc;

extern "C" {

/// The runtime's own launch, which takes the whole launch configuration;
/// weak, since the twin test runtime has none.
__attribute__((weak)) int cudaLaunchKernel(const void* function, dim3 grid, dim3 block, void** args, size_t sharedMem,
                                           void* stream);

void** __hipRegisterFatBinary(const void* wrapper) {
  const Fatbin* fatbin = static_cast<const FatbinWrapper*>(wrapper)->binary;
  auto* unit = new Unit{fatbin, programScope()};
  for (uint32_t i = 0; i < fatbin->imageCount; ++i) {
    const EmbeddedImage& image = fatbin->images[i];
    if (!firstRegistration(image.begin)) continue;
    report(__quorvaneRegisterKernelElf(image.begin, static_cast<uint64_t>(image.end - image.begin), unit->scope),
           "__quorvaneRegisterKernelElf", image.architecture);
  }
  registerTwins(*fatbin);
  return reinterpret_cast<void**>(unit);
}

/// Registrations live as long as the process: the runtime keeps references.
void __hipUnregisterFatBinary(void**) {}

int __hipRegisterFunction(void** handle, const void* hostFunction, char*, const char* deviceName, int, void*, void*,
                          void*, void*, int*) {
  const Unit& unit = *reinterpret_cast<const Unit*>(handle);
  KernelRecord* record = KernelTable::instance().add(hostFunction);
  if (const TwinKernel* twin = findTwin(*unit.fatbin, deviceName)) fillLayout(*record, twin->information);
  report(__quorvaneGetKernelSymbolHandle(&record->handle, hostFunction, deviceName, unit.scope),
         "__quorvaneGetKernelSymbolHandle", deviceName);
  return 0;
}

void __hipRegisterVar(void** handle, void* hostVariable, char*, const char* deviceName, int, size_t, int, int) {
  const Unit& unit = *reinterpret_cast<const Unit*>(handle);
  report(__quorvaneRegisterVariableSymbol(hostVariable, deviceName, unit.scope), "__quorvaneRegisterVariableSymbol",
         deviceName);
}

/// The host shadow of a managed variable holds its managed address; the
/// runtime fills it when it sets the variable up.
void __hipRegisterManagedVar(void** handle, void* hostPointer, void*, const char* name, size_t, unsigned) {
  const Unit& unit = *reinterpret_cast<const Unit*>(handle);
  report(__quorvaneRegisterManagedVariable(hostPointer, name, unit.scope), "__quorvaneRegisterManagedVariable", name);
}

int __hipPushCallConfiguration(dim3 grid, dim3 block, size_t sharedMem, void* stream) {
  pendingConfigurations.push_back({grid, block, sharedMem, stream});
  return 0;
}

int __hipPopCallConfiguration(dim3* grid, dim3* block, size_t* sharedMem, void** stream) {
  if (pendingConfigurations.empty()) return missingConfiguration;
  const LaunchConfiguration configuration = pendingConfigurations.back();
  pendingConfigurations.pop_back();
  *grid = configuration.grid;
  *block = configuration.block;
  *sharedMem = configuration.sharedMem;
  *stream = configuration.stream;
  return 0;
}

/// Packs the arguments as the kernel's information lays them out and
/// launches with the packed launch words. Their word of dynamic shared
/// memory holds 32 bits: a larger size goes to the runtime's own launch,
/// which refuses it as it refuses any launch asking for more than a device
/// has, where the words would launch with its low bits.
int hipLaunchKernel(const void* hostFunction, dim3 grid, dim3 block, void** args, size_t sharedMem, void* stream) {
  if (sharedMem > UINT32_MAX)
    return cudaLaunchKernel ? cudaLaunchKernel(hostFunction, grid, block, args, sharedMem, stream) : invalidValue;
  KernelRecord* record = KernelTable::instance().find(hostFunction);
  if (record == nullptr) return invalidDeviceFunction;
  alignas(16) unsigned char small[4096];
  std::vector<unsigned char> large;
  unsigned char* argumentBlock = small;
  if (record->blockSize > sizeof small) {
    large.resize(record->blockSize);
    argumentBlock = large.data();
  }
  std::memset(argumentBlock, 0, record->blockSize);
  for (size_t i = 0; i < record->parameters.size(); ++i)
    std::memcpy(argumentBlock + record->parameters[i].first, args[i], record->parameters[i].second);
  const uint64_t w1 = sharedMem;
  const uint64_t w2 = block.x | (uint64_t{block.z - 1} << 32);
  const uint64_t w3 = grid.x | (uint64_t{grid.z - 1} << 32);
  const uint64_t w4 = uint64_t{block.y - 1} | (uint64_t{grid.y - 1} << 32);
  return static_cast<int>(__quorvaneLaunchKernel(stream, w1, w2, w3, w4, argumentBlock, record->blockSize, &record->handle));
}

}  // extern "C"
