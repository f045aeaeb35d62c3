// Work-items that meet run as cooperative fibers of the thread that runs
// their group. The scheduler state is per thread and reused, so a group
// that ends through a trap or fault (the simulated GPU leaves its stack
// behind) costs nothing.
#include <sys/mman.h>
#include <ucontext.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include "twin_runner.h"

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
  bool finished = false;
};

struct FiberScheduler {
  ucontext_t scheduler;
  std::vector<Fiber> fibers;
  /// Kept across groups: a group needs one per item.
  std::vector<std::unique_ptr<FiberStack>> stacks;
  const TwinGroup* group = nullptr;
  size_t running = 0;
};

thread_local FiberScheduler fiberScheduler;
thread_local bool insideFiber = false;

void fiberMain() {
  FiberScheduler& state = fiberScheduler;
  state.group->kernel->invoke(state.group->kernarg);
  state.fibers[state.running].finished = true;
  // Returning resumes uc_link, the scheduler.
}

} // namespace

void runGroupAsFibers(const TwinGroup& group) {
  FiberScheduler& state = fiberScheduler;
  state.group = &group;
  state.fibers.assign(group.count, Fiber{});
  while (state.stacks.size() < group.count) state.stacks.push_back(std::make_unique<FiberStack>());
  for (size_t i = 0; i < group.count; ++i) {
    Fiber& fiber = state.fibers[i];
    getcontext(&fiber.context);
    fiber.context.uc_stack.ss_sp = state.stacks[i]->base();
    fiber.context.uc_stack.ss_size = fiberStackSize;
    fiber.context.uc_link = &state.scheduler;
    makecontext(&fiber.context, fiberMain, 0);
  }
  insideFiber = true;
  for (size_t live = group.count; live > 0;) {
    live = 0;
    for (size_t i = 0; i < group.count; ++i) {
      Fiber& fiber = state.fibers[i];
      if (fiber.finished) continue;
      state.running = i;
      __qvcc_twin_item = group.items[i];
      swapcontext(&state.scheduler, &fiber.context);
      if (!fiber.finished) ++live;
    }
    // Every unfinished item now waits at the meeting point: it opens.
  }
  insideFiber = false;
}

} // namespace qvcc

extern "C" void qvccTwinBarrier() {
  qvcc::FiberScheduler& state = qvcc::fiberScheduler;
  if (!qvcc::insideFiber) {
    // The compiler gives fibers to every kernel that can reach a meeting
    // point; reaching one without them is the compiler's fault.
    std::fprintf(stderr, "cuda-compile twin: a barrier in a kernel compiled to run without fibers\n");
    std::abort();
  }
  swapcontext(&state.fibers[state.running].context, &state.scheduler);
  // Resumed: the record may have been another item's meanwhile.
  __qvcc_twin_item = state.group->items[state.running];
}
