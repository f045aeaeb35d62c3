// Work-items that meet run as cooperative fibers of the thread that runs
// their group. The switches are Boost.Context's bare context jumps: they
// save no signal mask (ucontext's cost a system call each) and unwind
// nothing, so a group that ends through a trap or fault (the simulated GPU
// leaves its stacks behind) costs nothing. The scheduler state is per
// thread and reused.
#include <sys/mman.h>

#include <boost/context/detail/fcontext.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include "twin_runner.h"

namespace qvcc {
namespace {

namespace context = boost::context::detail;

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
  void* top() const { return static_cast<unsigned char*>(base_) + fiberStackSize; }

 private:
  void* base_;
};

struct Fiber {
  context::fcontext_t context = nullptr;
  bool finished = false;
};

struct FiberScheduler {
  /// Where a fiber that meets or finishes jumps back to.
  context::fcontext_t scheduler = nullptr;
  std::vector<Fiber> fibers;
  /// Kept across groups: a group needs one per item.
  std::vector<std::unique_ptr<FiberStack>> stacks;
  const TwinGroup* group = nullptr;
  size_t running = 0;
};

thread_local FiberScheduler fiberScheduler;
thread_local bool insideFiber = false;

[[noreturn]] void fiberMain(context::transfer_t from) {
  FiberScheduler& state = fiberScheduler;
  state.scheduler = from.fctx;
  state.group->kernel->invoke(state.group->kernarg);
  state.fibers[state.running].finished = true;
  context::jump_fcontext(state.scheduler, nullptr);
  std::abort();  // a finished fiber is never resumed
}

} // namespace

void runGroupAsFibers(const TwinGroup& group) {
  FiberScheduler& state = fiberScheduler;
  state.group = &group;
  state.fibers.assign(group.count, Fiber{});
  while (state.stacks.size() < group.count) state.stacks.push_back(std::make_unique<FiberStack>());
  for (size_t i = 0; i < group.count; ++i)
    state.fibers[i].context = context::make_fcontext(state.stacks[i]->top(), fiberStackSize, fiberMain);
  insideFiber = true;
  for (size_t live = group.count; live > 0;) {
    live = 0;
    for (size_t i = 0; i < group.count; ++i) {
      Fiber& fiber = state.fibers[i];
      if (fiber.finished) continue;
      state.running = i;
      __qvcc_twin_item = group.items[i];
      fiber.context = context::jump_fcontext(fiber.context, nullptr).fctx;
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
  state.scheduler = qvcc::context::jump_fcontext(state.scheduler, nullptr).fctx;
}
