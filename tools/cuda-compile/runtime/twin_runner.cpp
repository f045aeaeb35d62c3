// Runs a kernel's CPU twin over a dispatch, one work-group at a time. The
// work-items of a group are cooperative fibers on the dispatching thread:
// each runs until it finishes or reaches __syncthreads, and the barrier
// opens once every unfinished item has reached it. Shared variables are
// thread-local in twins, so the items of a group share them and groups on
// other threads do not.
#include "twin_runner.h"

#include <sys/mman.h>
#include <ucontext.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
/// Dynamic shared memory of the group running on this thread; twins refer
/// to every `extern __shared__` array as this buffer.
alignas(16) thread_local unsigned char __qvcc_dynamic_shared[qvcc::twinGroupMemoryLimit];
/// The variable table of the code object whose dispatch runs on this
/// thread: twins take every device variable's address from it (see
/// ir/twin_rewrites.cpp).
thread_local void* const* __qvcc_twin_variables = nullptr;
}

namespace qvcc {
namespace {

constexpr size_t fiberStackSize = 256 * 1024;

/// A fiber stack, reserved without backing until used.
class FiberStack {
 public:
  FiberStack() {
    base_ = mmap(nullptr, fiberStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base_ == MAP_FAILED) throw std::runtime_error("cuda-compile twin: cannot reserve a fiber stack");
  }
  ~FiberStack() { munmap(base_, fiberStackSize); }
  FiberStack(const FiberStack&) = delete;
  FiberStack& operator=(const FiberStack&) = delete;
  void* base() const { return base_; }

 private:
  void* base_;
};

struct Fiber {
  ucontext_t context;
  qvccTwinItem item;
  bool finished = false;
  bool atBarrier = false;
};

struct GroupRun {
  ucontext_t scheduler;
  std::vector<Fiber> fibers;
  const TwinKernel* kernel = nullptr;
  const void* kernarg = nullptr;
};

thread_local GroupRun* currentRun = nullptr;
thread_local Fiber* currentFiber = nullptr;
/// Stacks are kept per thread across dispatches: a group needs one per item.
thread_local std::vector<std::unique_ptr<FiberStack>> stacks;

void fiberMain() {
  GroupRun& run = *currentRun;
  run.kernel->invoke(run.kernarg);
  currentFiber->finished = true;
  // Returning resumes uc_link, the scheduler.
}

void runGroup(GroupRun& run) {
  const size_t count = run.fibers.size();
  while (stacks.size() < count) stacks.push_back(std::make_unique<FiberStack>());
  for (size_t i = 0; i < count; ++i) {
    Fiber& fiber = run.fibers[i];
    getcontext(&fiber.context);
    fiber.context.uc_stack.ss_sp = stacks[i]->base();
    fiber.context.uc_stack.ss_size = fiberStackSize;
    fiber.context.uc_link = &run.scheduler;
    makecontext(&fiber.context, fiberMain, 0);
  }
  for (size_t live = count; live > 0;) {
    live = 0;
    for (Fiber& fiber : run.fibers) {
      if (fiber.finished) continue;
      currentFiber = &fiber;
      swapcontext(&run.scheduler, &fiber.context);
      if (!fiber.finished) ++live;
    }
    // Every unfinished item now waits at the barrier: open it.
    for (Fiber& fiber : run.fibers) fiber.atBarrier = false;
  }
  currentFiber = nullptr;
}

/// The dispatch's run and variable table for the thread while it runs.
class DispatchScope {
 public:
  DispatchScope(GroupRun& run, void* const* variables) : outerRun_(currentRun), outerVariables_(__qvcc_twin_variables) {
    currentRun = &run;
    __qvcc_twin_variables = variables;
  }
  ~DispatchScope() {
    currentRun = outerRun_;
    __qvcc_twin_variables = outerVariables_;
  }
  DispatchScope(const DispatchScope&) = delete;
  DispatchScope& operator=(const DispatchScope&) = delete;

 private:
  GroupRun* outerRun_;
  void* const* outerVariables_;
};

int waveSizeOf(const char* architecture) {
  // gfx10 and later run wave32 code objects; gfx9 and earlier wave64.
  return std::string(architecture).rfind("gfx1", 0) == 0 && std::string(architecture).size() >= 7 ? 32 : 64;
}

} // namespace

TwinRecord::TwinRecord(const TwinKernel* twinKernel, const char* architecture, uint64_t kernelId)
    : kernel(twinKernel), waveSize(waveSizeOf(architecture)), id(kernelId) {}

void TwinsOfKey::add(std::unique_ptr<TwinRecord> record) {
  std::unique_lock lock(mutex_);
  records_.push_back(std::move(record));
}

const TwinRecord* TwinsOfKey::find(uint64_t kernelId) const {
  std::shared_lock lock(mutex_);
  for (const auto& record : records_)
    if (record->id == kernelId) return record.get();
  return nullptr;
}

void runTwinDispatch(const void* kernarg, const hsa_kernel_dispatch_packet_t* packet, void* userData) {
  // The placed descriptor is followed by its TwinLink (see fatbin.h).
  TwinLink link;
  std::memcpy(&link, reinterpret_cast<const unsigned char*>(packet->kernel_object) + QVSIM_KERNEL_DESCRIPTOR_SIZE,
              sizeof link);
  const TwinRecord* found = static_cast<const TwinsOfKey*>(userData)->find(link.kernelId);
  if (found == nullptr)
    throw std::runtime_error("cuda-compile twin: the dispatched kernel is none of the kernels registered for its code");
  const TwinRecord& record = *found;
  if (packet->group_segment_size > twinGroupMemoryLimit)
    throw std::runtime_error("cuda-compile twin: group memory of " + std::to_string(packet->group_segment_size) +
                             " bytes exceeds the twin limit");
  const unsigned grid[3] = {packet->grid_size_x, packet->grid_size_y, packet->grid_size_z};
  const unsigned group[3] = {packet->workgroup_size_x, packet->workgroup_size_y, packet->workgroup_size_z};
  unsigned groups[3];
  for (int d = 0; d < 3; ++d) {
    if (grid[d] == 0 || group[d] == 0) throw std::runtime_error("cuda-compile twin: empty grid dimension");
    groups[d] = (grid[d] + group[d] - 1) / group[d];
  }
  GroupRun run;
  run.kernel = record.kernel;
  run.kernarg = kernarg;
  const DispatchScope scope(run, link.variables);
  for (unsigned gz = 0; gz < groups[2]; ++gz)
    for (unsigned gy = 0; gy < groups[1]; ++gy)
      for (unsigned gx = 0; gx < groups[0]; ++gx) {
        const unsigned id[3] = {gx, gy, gz};
        unsigned size[3];
        for (int d = 0; d < 3; ++d) size[d] = std::min(group[d], grid[d] - id[d] * group[d]);
        run.fibers.assign(size_t{size[0]} * size[1] * size[2], Fiber{});
        size_t i = 0;
        for (unsigned z = 0; z < size[2]; ++z)
          for (unsigned y = 0; y < size[1]; ++y)
            for (unsigned x = 0; x < size[0]; ++x) {
              qvccTwinItem& item = run.fibers[i++].item;
              item.threadIdx = uint3{x, y, z};
              item.blockIdx = uint3{gx, gy, gz};
              item.blockDim = dim3(group[0], group[1], group[2]);
              item.gridDim = dim3(groups[0], groups[1], groups[2]);
              item.warpSize = record.waveSize;
            }
        runGroup(run);
      }
}

} // namespace qvcc

extern "C" const qvccTwinItem* qvccTwinCurrentItem() { return &qvcc::currentFiber->item; }

extern "C" void qvccTwinBarrier() {
  qvcc::Fiber& fiber = *qvcc::currentFiber;
  fiber.atBarrier = true;
  swapcontext(&fiber.context, &qvcc::currentRun->scheduler);
}
