// C interface of the kernel-twin registry.
#include "compute_threads.h"
#include "kernel_twin_registry.h"
#include "resident_work_groups.h"
#include "twin_faults.h"

using qvsim::hsa::KernelTwinRegistry;

extern "C" {

// The descriptor's entry-offset bytes are zeroed before hashing, so the key stays the same
// wherever the kernel is loaded.
qvsim_kernel_twin_key_t qvsimKernelTwinKey(const void* kernel_descriptor, const void* code, size_t code_bytes) {
  return qvsim::hsa::computeTwinKey(kernel_descriptor, code, code_bytes);
}

// Uses the kernel object as the descriptor's address and finds the code through its entry offset,
// as the registry's lookup does.
qvsim_kernel_twin_key_t qvsimKernelTwinKeyOfObject(uint64_t kernel_object, size_t code_bytes) {
  return qvsim::hsa::computeTwinKey(reinterpret_cast<const void*>(kernel_object),
                                    qvsim::hsa::kernelEntry(kernel_object), code_bytes);
}

// Returns 0 with `key` filled, or -1 when `key` is null or the image gives no key.
int qvsimKernelTwinKeyFromCodeObject(const void* image, size_t size, const char* kernel_name, size_t max_code_bytes,
                                     qvsim_kernel_twin_key_t* key) {
  if (key == nullptr) return -1;
  return qvsim::hsa::twinKeyFromCodeObject(image, size, kernel_name, max_code_bytes, *key) ? 0 : -1;
}

// A twin registered for the object is found before any key match.
void qvsimRegisterKernelTwinForObject(uint64_t kernel_object, qvsim_kernel_twin_t twin, void* user_data) {
  KernelTwinRegistry::instance().registerForObject(kernel_object, {twin, user_data});
}

// Registering a different twin under an already registered key leaves that key with no twin, so
// dispatches of either kernel fault.
void qvsimRegisterKernelTwinForKey(qvsim_kernel_twin_key_t key, qvsim_kernel_twin_t twin, void* user_data) {
  KernelTwinRegistry::instance().registerForKey(key, {twin, user_data});
}

void qvsimUnregisterKernelTwinForObject(uint64_t kernel_object) {
  KernelTwinRegistry::instance().unregisterObject(kernel_object);
}

void qvsimUnregisterKernelTwinForKey(qvsim_kernel_twin_key_t key) { KernelTwinRegistry::instance().unregisterKey(key); }

// `user_data` may be null when only the function is wanted; a null result means no twin was found.
qvsim_kernel_twin_t qvsimFindKernelTwin(uint64_t kernel_object, void** user_data) {
  auto twin = KernelTwinRegistry::instance().find(kernel_object);
  if (user_data != nullptr) *user_data = twin.userData;
  return twin.run;
}

void qvsimRunWorkGroupsSpread(uint64_t group_count, qvsim_work_group_body_t body, void* user_data) {
  qvsim::hsa::DispatchFaults* faults = qvsim::hsa::currentDispatchFaults();
  // Outside a dispatch there is nothing to report faults to, so the groups run in order on the
  // calling thread.
  if (faults == nullptr) {
    for (uint64_t group = 0; group < group_count; ++group) body(group, user_data);
    return;
  }
  qvsim::hsa::ComputeThreads::instance().spread(group_count, body, user_data, *faults);
}

// Passes the current dispatch's faults, which are null outside a dispatch.
void qvsimRunWorkGroupsResident(uint64_t group_count, qvsim_work_group_body_t body, qvsim_work_groups_stop_t stop,
                                void* user_data) {
  qvsim::hsa::runResidentGroups(group_count, body, stop, user_data, qvsim::hsa::currentDispatchFaults());
}

// Counts the dispatch's own thread as well as the pool's helpers.
unsigned qvsimComputeThreadCount(void) { return qvsim::hsa::ComputeThreads::instance().threads(); }

// Values below 1 become 1, and only dispatches that start later see the new limit.
void qvsimSetComputeThreadLimit(unsigned threads) { qvsim::hsa::ComputeThreads::instance().limit(threads); }

}  // extern "C"
