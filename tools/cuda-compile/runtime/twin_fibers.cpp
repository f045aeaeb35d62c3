// Work-items that meet run as cooperative fibers of the thread that runs
// their group. Each runs until it finishes or waits (at __syncthreads, at a
// warp primitive or a tile's barrier, at a step between its shared memory
// loads and stores, for its warp's other lanes to converge, at the grid
// barrier) or yields; the scheduler resumes those that can go on, and when
// none can (or only yielding ones), settles what waits: items at steps all
// take their next step, else lanes waiting to converge learn who they are,
// else a barrier every unfinished item reached opens. The switches are
// Boost.Context's bare context jumps: they save no signal mask (ucontext's
// cost a system call each) and unwind nothing, so a group that ends through
// a trap or fault (the simulated GPU leaves its stacks behind) or a failure
// costs nothing. The scheduler state is per thread and reused.
#include <sys/mman.h>

#include <boost/context/detail/fcontext.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include "twin_grid.h"
#include "twin_runner.h"
#include "twin_tile.h"
#include "twin_warp.h"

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

/// What a fiber waits for when it gives the thread back to the scheduler.
enum class Wait { nothing, yield, step, barrier, warp, tile, convergence, grid };

struct Fiber {
  context::fcontext_t context = nullptr;
  bool finished = false;
  Wait wait = Wait::nothing;
  WarpMeeting* meeting = nullptr;
  TileMeeting* tile = nullptr;
};

struct FiberScheduler {
  /// Where a fiber that waits or finishes jumps back to.
  context::fcontext_t scheduler = nullptr;
  std::vector<Fiber> fibers;
  /// Kept across groups: a group needs one per item.
  std::vector<std::unique_ptr<FiberStack>> stacks;
  WarpMeetings warps;
  TileMeetings tiles;
  const TwinGroup* group = nullptr;
  size_t running = 0;
  /// Set by an item that cannot go on; the scheduler fails the group with
  /// it (exceptions do not cross from a fiber's stack).
  const char* failure = nullptr;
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

/// The running fiber, from a meeting primitive.
Fiber& runningFiber(const char* primitive) {
  if (!insideFiber) {
    // The compiler gives fibers to every kernel that can reach a meeting
    // point; reaching one without them is the compiler's fault.
    std::fprintf(stderr, "cuda-compile twin: %s in a kernel compiled to run without fibers\n", primitive);
    std::abort();
  }
  return fiberScheduler.fibers[fiberScheduler.running];
}

/// The running fiber waits: back to the scheduler until it may go on.
void waitFor(Fiber& fiber, Wait wait) {
  fiber.wait = wait;
  FiberScheduler& state = fiberScheduler;
  state.scheduler = context::jump_fcontext(state.scheduler, nullptr).fctx;
}

bool canRun(const Fiber& fiber) {
  switch (fiber.wait) {
  case Wait::nothing:
  case Wait::yield: return true;
  case Wait::warp: return fiber.meeting->complete;
  case Wait::tile: return fiber.tile->complete;
  default: return false;
  }
}

/// When no item can run: every unfinished item waits at the same barrier,
/// which opens, or the group is stuck.
void openBarrier(FiberScheduler& state) {
  Wait common = Wait::nothing;
  for (const Fiber& fiber : state.fibers) {
    if (fiber.finished) continue;
    if (common == Wait::nothing) common = fiber.wait;
    if (fiber.wait != common || (common != Wait::barrier && common != Wait::grid))
      throw std::runtime_error(
          "cuda-compile twin: the work-items of a group wait for each other at different places (a barrier "
          "some of them never reach, or a warp primitive naming lanes that never reach it)");
  }
  if (common == Wait::grid) state.group->grid->arriveAndWait();
  for (Fiber& fiber : state.fibers) fiber.wait = Wait::nothing;
}

/// Lets every item waiting at a step take it; false when none waited.
bool releaseSteps(FiberScheduler& state) {
  bool any = false;
  for (Fiber& fiber : state.fibers)
    if (fiber.wait == Wait::step) {
      fiber.wait = Wait::nothing;
      any = true;
    }
  return any;
}

void schedule(FiberScheduler& state) {
  const TwinGroup& group = *state.group;
  for (size_t live = group.count; live > 0;) {
    live = 0;
    bool ran = false, progressed = false;
    for (size_t i = 0; i < group.count; ++i) {
      Fiber& fiber = state.fibers[i];
      if (fiber.finished) continue;
      if (canRun(fiber)) {
        progressed = progressed || fiber.wait != Wait::yield;
        fiber.wait = Wait::nothing;
        state.running = i;
        __qvcc_twin_item = group.items[i];
        fiber.context = context::jump_fcontext(fiber.context, nullptr).fctx;
        if (state.failure != nullptr) throw std::runtime_error(state.failure);
        ran = true;
        if (fiber.finished) {
          state.warps.finished(i);
          state.tiles.finished(i);
        }
      }
      if (!fiber.finished) ++live;
    }
    if (progressed || live == 0) continue;
    if (releaseSteps(state) || ran) continue;
    if (state.warps.resolveConvergence()) {
      for (Fiber& fiber : state.fibers)
        if (fiber.wait == Wait::convergence) fiber.wait = Wait::nothing;
      continue;
    }
    openBarrier(state);
  }
}

} // namespace

void runGroupAsFibers(const TwinGroup& group) {
  FiberScheduler& state = fiberScheduler;
  state.group = &group;
  state.failure = nullptr;
  state.fibers.assign(group.count, Fiber{});
  state.warps.reset(group.count);
  state.tiles.reset(group.count);
  while (state.stacks.size() < group.count) state.stacks.push_back(std::make_unique<FiberStack>());
  for (size_t i = 0; i < group.count; ++i)
    state.fibers[i].context = context::make_fcontext(state.stacks[i]->top(), fiberStackSize, fiberMain);
  insideFiber = true;
  try {
    schedule(state);
  } catch (...) {
    insideFiber = false;
    throw;
  }
  insideFiber = false;
}

} // namespace qvcc

extern "C" void qvccTwinBarrier() {
  qvcc::Fiber& fiber = qvcc::runningFiber("a barrier");
  qvcc::waitFor(fiber, qvcc::Wait::barrier);
}

extern "C" unsigned qvccTwinWarpGather(unsigned mask, unsigned long long value, unsigned long long* values) {
  qvcc::Fiber& fiber = qvcc::runningFiber("a warp primitive");
  qvcc::FiberScheduler& state = qvcc::fiberScheduler;
  const size_t item = state.running;
  qvcc::WarpMeeting* meeting = state.warps.arrive(item, mask, value);
  if (!meeting->complete) {
    fiber.meeting = meeting;
    qvcc::waitFor(fiber, qvcc::Wait::warp);
  }
  uint64_t gathered[32];
  const unsigned participants = state.warps.read(meeting, item, gathered);
  std::copy(gathered, gathered + 32, values);
  return participants;
}

extern "C" void qvccTwinTileSync(unsigned first, unsigned size) {
  qvcc::Fiber& fiber = qvcc::runningFiber("a tile barrier");
  qvcc::FiberScheduler& state = qvcc::fiberScheduler;
  qvcc::TileMeeting* meeting = state.tiles.arrive(first, size);
  if (!meeting->complete) {
    fiber.tile = meeting;
    qvcc::waitFor(fiber, qvcc::Wait::tile);
  }
  state.tiles.leave(meeting);
}

extern "C" unsigned qvccTwinWarpActiveMask() {
  qvcc::Fiber& fiber = qvcc::runningFiber("__activemask");
  qvcc::FiberScheduler& state = qvcc::fiberScheduler;
  const size_t item = state.running;
  state.warps.awaitConvergence(item);
  qvcc::waitFor(fiber, qvcc::Wait::convergence);
  return state.warps.convergedLanes(item);
}

extern "C" void qvccTwinYield() { qvcc::waitFor(qvcc::runningFiber("a yield"), qvcc::Wait::yield); }

extern "C" void qvccTwinStep() { qvcc::waitFor(qvcc::runningFiber("a shared memory step"), qvcc::Wait::step); }

extern "C" void qvccTwinGridSync() {
  qvcc::Fiber& fiber = qvcc::runningFiber("a grid barrier");
  qvcc::FiberScheduler& state = qvcc::fiberScheduler;
  // Outside a cooperative launch the grid need not be resident at once: on
  // the GPU such a barrier may never open.
  if (state.group->grid == nullptr) state.failure = "cuda-compile twin: grid.sync() outside a cooperative launch";
  qvcc::waitFor(fiber, qvcc::Wait::grid);
}
