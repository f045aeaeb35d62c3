// The runtime's CUDA array entry points: creation on the current context's
// device, queries of live handles, and freeing after the context's streams.
#include "memory/api/array_operations.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "context/context_use.h"
#include "context/cuda_context.h"
#include "context/device.h"
#include "foundation/api_call.h"
#include "foundation/capture_guard.h"
#include "foundation/isa_table.h"
#include "foundation/library_context_access.h"
#include "foundation/thread_state.h"
#include "memory/allocation_registry.h"
#include "memory/device_allocators.h"
#include "memory/memory_allocator.h"

namespace veldo::cuda {
namespace {

// Same values as smallClassLimitLog2 and mediumClassLimitLog2 in allocation_bodies.h, written out
// again here: arrays and linear allocations share size classes only while the two pairs stay
// equal.
constexpr std::uint64_t smallLimitLog2 = 21;
constexpr std::uint64_t mediumLimitLog2 = 26;

/// A device's application allocators, recorded against the current context
/// like any allocation.
class DeviceArrayMemory final : public quorvane::ArrayMemory {
public:
  // Keeps a reference to the device, so the device must outlive this object, which lives in the
  // process-long deque of arrayMemoryOf.
  explicit DeviceArrayMemory(quorvane::Device& device) : device(device) {}
  // Identity is by object address: arrayMemoryOf finds a device's memory by comparing device
  // objects, not any value they hold.
  bool isOf(const quorvane::Device& other) const { return &device == &other; }

  std::uint64_t allocate(std::uint64_t size, std::uint64_t alignment) override {
    // Both set-up calls run on every allocation rather than in the constructor, so building a
    // DeviceArrayMemory touches nothing on the device.
    device.lazyInitialize();
    quorvane::DeviceAllocators& allocators = device.setUpAllocators();
    quorvane::AllocatorSizeClasses classes{&allocators.allocator(quorvane::AddressKind::DeviceSmall), smallLimitLog2,
                                           &allocators.allocator(quorvane::AddressKind::DeviceMedium),
                                           mediumLimitLog2};
    // The registry chooses among the size classes and the large allocator; the same call serves
    // linear allocations, so array storage is recorded in the same registry and given back by
    // address through free below.
    return registry().allocate(true, size, alignment, classes,
                               allocators.allocator(quorvane::AddressKind::DeviceLarge));
  }

  /// The memory may already have gone with its context; nothing is left to
  /// give back then.
  void free(std::uint64_t address) noexcept override {
    // Every exception is swallowed because the method is noexcept: one escaping would terminate
    // the process.
    try {
      registry().free(address);
    } catch (...) {
    }
  }

private:
  // Looked up through the library context on each call rather than stored, so the object holds
  // nothing but its device.
  static quorvane::AllocationRegistry& registry() { return *quorvane::libraryContext()->allocationRegistry; }
  quorvane::Device& device;
};

/// One per device, kept for the process: arrays refer to it until freed.
quorvane::ArrayMemory& arrayMemoryOf(quorvane::Device& device) {
  // The deque is made with new and never deleted, so no static destructor runs for it at exit; a
  // deque, unlike a vector, keeps existing elements in place on emplace_back, so references handed
  // out earlier stay valid.
  static std::mutex mutex;
  static auto* memories = new std::deque<DeviceArrayMemory>();
  std::lock_guard<std::mutex> lock(mutex);
  // Finding and adding happen under one lock, so two threads asking for the same device at once
  // still get one shared entry.
  for (DeviceArrayMemory& memory : *memories)
    if (memory.isOf(device)) return memory;
  return memories->emplace_back(device);
}

// Throws cudaErrorInvalidValue naming the given parameter, e.g. "`desc` is null".
void throwNull(const char* name) { throw quorvane::ApiError(cudaErrorInvalidValue, "`%s` is null", name); }

quorvane::Device& currentDevice() {
  quorvane::ContextUse context = quorvane::ContextUse::current(quorvane::currentThreadState());
  return *context->device;
}

/// Deletes an array taken from its handle once the current context's
/// streams are idle. The handle was taken first, so that no copy can start
/// after the wait, and the calls still using it had finished; the copies
/// they enqueued are waited for here. A failed wait gives the handle back.
template <class Object> void synchronizeBeforeDeleting(Object& taken, void (*giveBack)(const Object&)) {
  try {
    quorvane::ContextUse context = quorvane::ContextUse::current(quorvane::currentThreadState());
    context->synchronize();
  } catch (...) {
    // Re-registers the object, so the handle the caller passed is live again and a retried free
    // can find it; the exception then goes on to the caller.
    giveBack(taken);
    throw;
  }
  // Reached only after a successful wait; the objects come from make_unique in mallocArray and
  // mallocMipmappedArray, so plain delete matches.
  delete &taken;
}

} // namespace

void mallocArray(cudaArray_t* array, const cudaChannelFormatDesc* desc, std::uint64_t width, std::uint64_t height,
                 std::uint64_t depth, unsigned flags, const char* apiName) {
  // checkNotCapturing runs before the null checks, so its error takes precedence over theirs.
  quorvane::checkNotCapturing(apiName);
  if (!array) throwNull("array");
  if (!desc) throwNull("desc");
  quorvane::Device& device = currentDevice();
  // Held in a unique_ptr until the end: if init or registerArray throws, the array is deleted and
  // *array is left untouched.
  auto created = std::make_unique<quorvane::CUDAArray>();
  // init gets the device's ISA limits and the shared per-device array memory from arrayMemoryOf,
  // which provides the storage.
  created->init(*device.isa->limits, arrayMemoryOf(device), flags, width, height, depth, *desc);
  // Registered before the handle is written out, so the caller never receives a handle the
  // registry does not know.
  quorvane::registerArray(*created);
  *array = reinterpret_cast<cudaArray_t>(created.release());
}

void freeArray(cudaArray_t array) {
  quorvane::checkNotCapturing("cudaFreeArray");
  // A null handle returns without effect, but only after the capture check has run.
  if (!array) return;
  // Taken before the wait; registerArray is passed as the give-back that restores it if the wait
  // fails.
  quorvane::CUDAArray* taken = quorvane::takeArray(array);
  synchronizeBeforeDeleting(*taken, quorvane::registerArray);
}

void mallocMipmappedArray(cudaMipmappedArray_t* mipmappedArray, const cudaChannelFormatDesc* desc,
                          const cudaExtent& extent, unsigned numLevels, unsigned flags) {
  quorvane::checkNotCapturing("cudaMallocMipmappedArray");
  if (!mipmappedArray) throwNull("array");
  if (!desc) throwNull("desc");
  quorvane::Device& device = currentDevice();
  auto created = std::make_unique<quorvane::MipmappedArray>();
  created->init(*device.isa->limits, arrayMemoryOf(device), flags, numLevels, extent.width, extent.height,
                extent.depth, *desc);
  quorvane::registerMipmappedArray(*created);
  *mipmappedArray = reinterpret_cast<cudaMipmappedArray_t>(created.release());
}

void getMipmappedArrayLevel(cudaArray_t* levelArray, const void* mipmappedArray, unsigned level) {
  if (!levelArray) throwNull("out");
  if (!mipmappedArray) throwNull("array");
  const quorvane::MipmappedArrayUse mipmapped = quorvane::useMipmappedArray(mipmappedArray);
  // Levels are indexed from 0: with 3 levels, level 2 is the last accepted and level 3 is refused;
  // the handle returned points into mipmapped->levels, so no object is created here.
  if (level >= mipmapped->levels.size())
    throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "mip level out of bounds");
  *levelArray = reinterpret_cast<cudaArray_t>(const_cast<quorvane::CUDAArray*>(&mipmapped->levels[level]));
}

void freeMipmappedArray(const void* mipmappedArray) {
  quorvane::checkNotCapturing("cudaFreeMipmappedArray");
  if (!mipmappedArray) return;
  quorvane::MipmappedArray* taken = quorvane::takeMipmappedArray(mipmappedArray);
  synchronizeBeforeDeleting(*taken, quorvane::registerMipmappedArray);
}

// Throws for null, then lets useArray check the handle; the ArrayUse returned is what the query
// functions read through.
quorvane::ArrayUse liveArray(const void* array) {
  if (!array) throwNull("array");
  return quorvane::useArray(array);
}

void arrayPlane(void** pPlaneArray, const void* array, unsigned planeIdx) {
  if (!pPlaneArray) throwNull("pPlaneArray");
  // Validated before the index, so a dead handle reports that rather than the plane index.
  liveArray(array);
  // Only plane 0 exists and it is the array itself, so the output is the handle passed in.
  if (planeIdx != 0) throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "plane index out of range");
  *pPlaneArray = const_cast<void*>(array);
}

template <typename Requirements> void arrayMemoryRequirements(Requirements* out, const void* array, int device) {
  if (!out) throwNull("memoryRequirements");
  const quorvane::ArrayUse live = liveArray(array);
  quorvane::Device* target = quorvane::libraryContext()->getDevice(device);
  Requirements result{};
  // Depth 0 counts as one slice: with slicePitch 4096, depth 0 or 1 gives 4096 and depth 8 gives
  // 32768.
  result.size = live->slicePitch * std::max<std::uint64_t>(live->depth, 1);
  // Alignment comes from the device asked about, which need not be the device the array was
  // created on.
  result.alignment = target->isa->limits->arrayMemoryAlignment;
  *out = result;
}

// Instantiated for the runtime and the driver struct, which both have size and alignment fields.
template void arrayMemoryRequirements(cudaArrayMemoryRequirements*, const void*, int);
template void arrayMemoryRequirements(CUDA_ARRAY_MEMORY_REQUIREMENTS*, const void*, int);

namespace {

quorvane::MipmappedArrayUse liveMipmappedArray(const void* mipmappedArray) {
  if (!mipmappedArray) throwNull("mipmap");
  return quorvane::useMipmappedArray(mipmappedArray);
}

// The sparse-property queries check the handle and then always end here.
[[noreturn]] void refuseNotSparse() {
  throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "array was not created sparse");
}

} // namespace

template <typename Requirements>
void mipmappedArrayMemoryRequirements(Requirements* out, const void* mipmappedArray, int device) {
  if (!out) throwNull("memoryRequirements");
  const quorvane::MipmappedArrayUse live = liveMipmappedArray(mipmappedArray);
  quorvane::Device* target = quorvane::libraryContext()->getDevice(device);
  Requirements result{};
  // Uses the size stored on the mipmapped array instead of a pitch product as for single arrays.
  result.size = live->size;
  result.alignment = target->isa->limits->arrayMemoryAlignment;
  *out = result;
}

template void mipmappedArrayMemoryRequirements(cudaArrayMemoryRequirements*, const void*, int);
template void mipmappedArrayMemoryRequirements(CUDA_ARRAY_MEMORY_REQUIREMENTS*, const void*, int);

void arrayChannelDesc(cudaChannelFormatDesc* desc, const void* array) {
  if (!desc) throwNull("desc");
  *desc = liveArray(array)->format;
}

// Both sparse queries validate their handle first, so an invalid handle reports that error rather
// than the not-sparse one; the output is never written.
void arraySparseProperties(const void* sparseProperties, const void* array) {
  if (!sparseProperties) throwNull("sparseProperties");
  liveArray(array);
  refuseNotSparse();
}

void mipmappedArraySparseProperties(const void* sparseProperties, const void* mipmappedArray) {
  if (!sparseProperties) throwNull("sparseProperties");
  liveMipmappedArray(mipmappedArray);
  refuseNotSparse();
}

} // namespace veldo::cuda

using namespace veldo::cuda;

extern "C" {

QUORVANE_EXPORT cudaError_t cudaMallocArray(cudaArray_t* array, const cudaChannelFormatDesc* desc, size_t width,
                                            size_t height, unsigned int flags) {
  // Captures by value, copying the arguments into the std::function; cudaMallocArray has no depth,
  // so 0 is passed.
  std::function<void()> body = [=] { mallocArray(array, desc, width, height, 0, flags, "cudaMallocArray"); };
  return quorvane::runApiCall("cudaMallocArray", body, 1);
}

QUORVANE_EXPORT cudaError_t cudaMalloc3DArray(cudaArray_t* array, const cudaChannelFormatDesc* desc,
                                              cudaExtent extent, unsigned int flags) {
  std::function<void()> body = [=] {
    mallocArray(array, desc, extent.width, extent.height, extent.depth, flags, "cudaMalloc3DArray");
  };
  return quorvane::runApiCall("cudaMalloc3DArray", body, 1);
}

QUORVANE_EXPORT cudaError_t cudaFreeArray(cudaArray_t array) {
  std::function<void()> body = [=] { freeArray(array); };
  return quorvane::runApiCall("cudaFreeArray", body, 1);
}

QUORVANE_EXPORT cudaError_t cudaArrayGetInfo(cudaChannelFormatDesc* desc, cudaExtent* extent, unsigned int* flags,
                                             cudaArray_t array) {
  // All three outputs are checked before the handle, and nothing is written until every check has
  // passed.
  std::function<void()> body = [=] {
    if (!desc) throwNull("desc");
    if (!extent) throwNull("extent");
    if (!flags) throwNull("flags");
    const quorvane::ArrayUse info = liveArray(array);
    *flags = info->flags;
    *extent = {info->width, info->height, info->depth};
    *desc = info->format;
  };
  return quorvane::runApiCall("cudaArrayGetInfo", body, 1);
}

QUORVANE_EXPORT cudaError_t cudaMallocMipmappedArray(cudaMipmappedArray_t* mipmappedArray,
                                                     const cudaChannelFormatDesc* desc, cudaExtent extent,
                                                     unsigned int numLevels, unsigned int flags) {
  // This and the entry points below use runApiCallInline with lambdas capturing by reference, so
  // no std::function is built for them.
  return quorvane::runApiCallInline("cudaMallocMipmappedArray",
                                    [&] { mallocMipmappedArray(mipmappedArray, desc, extent, numLevels, flags); });
}

QUORVANE_EXPORT cudaError_t cudaGetMipmappedArrayLevel(cudaArray_t* levelArray,
                                                       cudaMipmappedArray_const_t mipmappedArray,
                                                       unsigned int level) {
  return quorvane::runApiCallInline("cudaGetMipmappedArrayLevel",
                                    [&] { getMipmappedArrayLevel(levelArray, mipmappedArray, level); });
}

QUORVANE_EXPORT cudaError_t cudaFreeMipmappedArray(cudaMipmappedArray_t mipmappedArray) {
  return quorvane::runApiCallInline("cudaFreeMipmappedArray", [&] { freeMipmappedArray(mipmappedArray); });
}

QUORVANE_EXPORT cudaError_t cudaArrayGetPlane(cudaArray_t* pPlaneArray, cudaArray_t hArray, unsigned int planeIdx) {
  // arrayPlane hands out planes as void*, so the cudaArray_t* output is cast to match.
  return quorvane::runApiCallInline(
      "cudaArrayGetPlane", [&] { arrayPlane(reinterpret_cast<void**>(pPlaneArray), hArray, planeIdx); });
}

QUORVANE_EXPORT cudaError_t cudaArrayGetMemoryRequirements(cudaArrayMemoryRequirements* memoryRequirements,
                                                           cudaArray_t array, int device) {
  return quorvane::runApiCallInline("cudaArrayGetMemoryRequirements",
                                    [&] { arrayMemoryRequirements(memoryRequirements, array, device); });
}

QUORVANE_EXPORT cudaError_t cudaMipmappedArrayGetMemoryRequirements(cudaArrayMemoryRequirements* memoryRequirements,
                                                                    cudaMipmappedArray_t mipmap, int device) {
  return quorvane::runApiCallInline("cudaMipmappedArrayGetMemoryRequirements", [&] {
    mipmappedArrayMemoryRequirements(memoryRequirements, mipmap, device);
  });
}

QUORVANE_EXPORT cudaError_t cudaGetChannelDesc(cudaChannelFormatDesc* desc, cudaArray_const_t array) {
  return quorvane::runApiCallInline("cudaGetChannelDesc", [&] { arrayChannelDesc(desc, array); });
}

QUORVANE_EXPORT cudaError_t cudaArrayGetSparseProperties(cudaArraySparseProperties* sparseProperties,
                                                         cudaArray_t array) {
  return quorvane::runApiCallInline("cudaArrayGetSparseProperties",
                                    [&] { arraySparseProperties(sparseProperties, array); });
}

QUORVANE_EXPORT cudaError_t cudaMipmappedArrayGetSparseProperties(cudaArraySparseProperties* sparseProperties,
                                                                  cudaMipmappedArray_t mipmap) {
  return quorvane::runApiCallInline("cudaMipmappedArrayGetSparseProperties",
                                    [&] { mipmappedArraySparseProperties(sparseProperties, mipmap); });
}

} // extern "C"
