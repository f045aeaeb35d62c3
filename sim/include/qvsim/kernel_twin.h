// Kernels of the simulated GPU run as CPU twins: host functions registered
// for a kernel and found from the kernel object of a dispatch packet.
//
// A twin is registered either for one kernel-object address (the device
// address of a loaded kernel descriptor) or for a key computed from the
// kernel's code, so that a twin registered once matches the kernel wherever a
// loader places it. The key hashes the 64-byte kernel descriptor with its
// code-entry offset (bytes 16-23, which relocation changes) masked out, plus
// up to QVSIM_KERNEL_TWIN_MAX_CODE_BYTES bytes of the code at the entry point.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hsa/aql_packet.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QVSIM_KERNEL_DESCRIPTOR_SIZE 64
#define QVSIM_KERNEL_TWIN_MAX_CODE_BYTES 256

/// Runs a whole dispatch: every work-item of the packet's grid, on one of the
/// queue's dispatch workers (the packet processor itself in serial order);
/// twins of dispatches without the barrier bit may run at the same time, so
/// a twin must not rely on running alone. Throwing reports a fault: the queue's
/// error callback gets HSA_STATUS_ERROR_EXCEPTION (an HSA status carried by
/// the exception of qvsimRunGrid for a malformed grid) and the queue stops.
typedef void (*qvsim_kernel_twin_t)(const void* kernarg, const hsa_kernel_dispatch_packet_t* packet,
                                    void* user_data);

typedef struct qvsim_kernel_twin_key_s {
  uint64_t hash;
  uint32_t code_bytes;  // how many code bytes the hash covers
} qvsim_kernel_twin_key_t;

/// Key of a kernel from its descriptor and the code at its entry point;
/// `code_bytes` is clamped to QVSIM_KERNEL_TWIN_MAX_CODE_BYTES. A loader
/// passes the code it has (the entry symbol's size, say); the simulation
/// reads the same number of bytes at dispatch, so they must not include bytes
/// that loading changes (relocated literals). 0 keys the descriptor alone.
qvsim_kernel_twin_key_t qvsimKernelTwinKey(const void* kernel_descriptor, const void* code, size_t code_bytes);

/// Key of a loaded kernel: the descriptor at `kernel_object` and the code at
/// its entry (the descriptor's address plus its code-entry byte offset).
qvsim_kernel_twin_key_t qvsimKernelTwinKeyOfObject(uint64_t kernel_object, size_t code_bytes);

/// Key of the kernel `kernel_name` from an AMDGPU code object image (ELF64,
/// relocatable or linked): its "<name>.kd" descriptor and up to
/// `max_code_bytes` of its code symbol "<name>", ending before the first byte
/// a relocation patches so that the key of an unlinked object matches the
/// kernel once loaded. Returns 0, or -1 when the image is not an ELF64 object
/// or lacks either symbol.
int qvsimKernelTwinKeyFromCodeObject(const void* image, size_t size, const char* kernel_name, size_t max_code_bytes,
                                     qvsim_kernel_twin_key_t* key);

/// Registering for an object replaces its earlier twin. Registering a
/// different twin for a key that already has one makes the key ambiguous:
/// its kernels then have no twin (dispatches fault) until it is unregistered.
/// A twin registered for the object wins over one registered for the key.
void qvsimRegisterKernelTwinForObject(uint64_t kernel_object, qvsim_kernel_twin_t twin, void* user_data);
void qvsimRegisterKernelTwinForKey(qvsim_kernel_twin_key_t key, qvsim_kernel_twin_t twin, void* user_data);
void qvsimUnregisterKernelTwinForObject(uint64_t kernel_object);
void qvsimUnregisterKernelTwinForKey(qvsim_kernel_twin_key_t key);

/// The twin a dispatch of `kernel_object` runs, or null (then the dispatch
/// raises a queue error).
qvsim_kernel_twin_t qvsimFindKernelTwin(uint64_t kernel_object, void** user_data);

/// Ids of the work-item a twin body is running, valid inside qvsimRunGrid
/// and qvsimRunWorkGroups on the calling thread.
typedef struct qvsim_work_item_s {
  uint32_t global_id[3];
  uint32_t local_id[3];
  uint32_t group_id[3];
  uint32_t group_size[3];      // size of the current work-group (smaller at the grid's edge)
  uint32_t workgroup_size[3];  // the packet's work-group size
  uint32_t grid_size[3];       // work-items
  uint32_t num_groups[3];
  void* group_segment;         // this work-group's group memory (the packet's group_segment_size bytes)
  const hsa_kernel_dispatch_packet_t* packet;
} qvsim_work_item_t;

typedef void (*qvsim_work_item_fn_t)(const void* kernarg, void* user_data);

/// The current work-item of this thread, or null outside a grid run.
const qvsim_work_item_t* qvsimCurrentWorkItem(void);

/// Calls `fn` once per work-item of the packet's grid, work-group by
/// work-group, with qvsimCurrentWorkItem() describing the item. Work-items
/// run one after the other, so a body must not wait for its group's others.
void qvsimRunGrid(const hsa_kernel_dispatch_packet_t* packet, const void* kernarg, qvsim_work_item_fn_t fn,
                  void* user_data);

/// Calls `fn` once per work-group (local ids 0, group_size set): for bodies
/// that loop over their group's items themselves, e.g. around a barrier.
void qvsimRunWorkGroups(const hsa_kernel_dispatch_packet_t* packet, const void* kernarg, qvsim_work_item_fn_t fn,
                        void* user_data);

/// Runs `body(group, user_data)` for every group below `group_count`, each
/// call on one thread, spread over the simulated GPU's compute threads (one
/// per host core, or QVSIM_COMPUTE_THREADS in all) with the calling thread
/// among them; returns when all have run. Inside a twin's dispatch, an
/// invalid access of twin code on any of these threads, or qvsimTwinTrap,
/// ends the dispatch as the GPU's fault: groups not yet started are skipped,
/// a memory fault reaches the system-event handlers and a trap fills the
/// trap buffer of the handler installed for the GPU; an exception a body
/// throws skips the groups not yet started too and is rethrown here once
/// every thread left, unless a fault ended the dispatch. Outside a dispatch
/// the groups run on the calling thread.
typedef void (*qvsim_work_group_body_t)(uint64_t group, void* user_data);
void qvsimRunWorkGroupsSpread(uint64_t group_count, qvsim_work_group_body_t body, void* user_data);
/// Runs `body(group, user_data)` for every group below `group_count` at
/// once, each on a thread of its own (the calling thread runs group 0), for
/// groups that wait for each other, as at the grid barrier of a cooperative
/// launch. A group that ends through a fault, a trap or an exception calls
/// `stop(user_data)`, which must release the groups waiting for it. Faults
/// and traps end the dispatch as in qvsimRunWorkGroupsSpread. The first
/// exception a body threw is rethrown once every group ended; so is a
/// failure to start every group's thread (then none runs).
typedef void (*qvsim_work_groups_stop_t)(void* user_data);
void qvsimRunWorkGroupsResident(uint64_t group_count, qvsim_work_group_body_t body, qvsim_work_groups_stop_t stop,
                                void* user_data);
/// Threads qvsimRunWorkGroupsSpread uses, the calling one included.
unsigned qvsimComputeThreadCount(void);
/// Later dispatches use at most `threads` of them (at least 1): for
/// measurements on fewer cores.
void qvsimSetComputeThreadLimit(unsigned threads);

/// A trap instruction of twin code (trap id as s_trap's, the trapping lanes
/// as the wave's exec mask): the trap handler installed for the GPU in front
/// of HSA's own stores the wave into its trap buffer, and the wave, and with
/// it the dispatch, ends; with only HSA's handler the queue reports
/// HSA_STATUS_ERROR_EXCEPTION. Does not return; only inside a dispatch.
void qvsimTwinTrap(uint32_t trap_id, uint64_t exec);

#ifdef __cplusplus
}
#endif
