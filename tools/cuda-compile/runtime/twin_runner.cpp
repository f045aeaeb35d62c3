// Runs a kernel's CPU twin over a dispatch, one work-group at a time. The
// work-items of a group are cooperative fibers on the dispatching thread:
// each runs until it finishes or waits (at __syncthreads, at a warp
// primitive, for its warp's other lanes to converge, at the grid barrier)
// or yields; the scheduler resumes those that can go on, and when none can,
// settles what waits: lanes waiting to converge learn who they are, else a
// barrier every unfinished item reached opens. Shared variables are
// thread-local in twins, so the items of a group share them and groups on
// other threads do not; a grid barrier therefore moves the groups not yet
// started to threads of their own (twin_grid.h).
#include "twin_runner.h"

#include <sys/mman.h>
#include <ucontext.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "twin_grid.h"
#include "twin_warp.h"

extern "C" {
/// Dynamic shared memory of the group running on this thread; twins refer
/// to every `extern __shared__` array as this buffer.
alignas(16) thread_local unsigned char __qvcc_dynamic_shared[qvcc::twinGroupMemoryLimit];
/// The variable table of the code object whose dispatch runs on this
/// thread: twins take every device variable's address from it (see
/// twin_variables.cpp).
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

/// What a fiber waits for when it gives the thread back to the scheduler.
enum class Wait { nothing, barrier, warp, convergence, grid };

struct Fiber {
  ucontext_t context;
  qvccTwinItem item;
  size_t index = 0;  // linear id in the group
  bool finished = false;
  Wait wait = Wait::nothing;
  WarpMeeting* meeting = nullptr;
};

struct GroupRun {
  ucontext_t scheduler;
  std::vector<Fiber> fibers;
  WarpMeetings warps;
  const TwinKernel* kernel = nullptr;
  const void* kernarg = nullptr;
  const void* gridBarrierWord = nullptr;
  GridMeeting* grid = nullptr;
  /// Set by an item that cannot go on; the scheduler fails the dispatch
  /// with it (exceptions do not cross from a fiber's stack).
  const char* failure = nullptr;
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

bool canRun(const Fiber& fiber) {
  switch (fiber.wait) {
  case Wait::nothing: return true;
  case Wait::warp: return fiber.meeting->complete;
  default: return false;
  }
}

/// When no item can run: every unfinished item waits at the same barrier,
/// which opens, or the group is stuck.
void openBarrier(GroupRun& run) {
  Wait common = Wait::nothing;
  for (const Fiber& fiber : run.fibers) {
    if (fiber.finished) continue;
    if (common == Wait::nothing) common = fiber.wait;
    if (fiber.wait != common || (common != Wait::barrier && common != Wait::grid))
      throw std::runtime_error(
          "cuda-compile twin: the work-items of a group wait for each other at different places (a barrier "
          "some of them never reach, or a warp primitive naming lanes that never reach it)");
  }
  if (common == Wait::grid) run.grid->arriveAndWait();
  for (Fiber& fiber : run.fibers) fiber.wait = Wait::nothing;
}

void runGroup(GroupRun& run) {
  const size_t count = run.fibers.size();
  while (stacks.size() < count) stacks.push_back(std::make_unique<FiberStack>());
  run.warps.reset(count);
  for (size_t i = 0; i < count; ++i) {
    Fiber& fiber = run.fibers[i];
    fiber.index = i;
    getcontext(&fiber.context);
    fiber.context.uc_stack.ss_sp = stacks[i]->base();
    fiber.context.uc_stack.ss_size = fiberStackSize;
    fiber.context.uc_link = &run.scheduler;
    makecontext(&fiber.context, fiberMain, 0);
  }
  for (size_t live = count; live > 0;) {
    live = 0;
    bool ran = false;
    for (Fiber& fiber : run.fibers) {
      if (fiber.finished) continue;
      if (canRun(fiber)) {
        fiber.wait = Wait::nothing;
        currentFiber = &fiber;
        swapcontext(&run.scheduler, &fiber.context);
        if (run.failure != nullptr) throw std::runtime_error(run.failure);
        ran = true;
        if (fiber.finished) run.warps.finished(fiber.index);
      }
      if (!fiber.finished) ++live;
    }
    if (ran || live == 0) continue;
    if (run.warps.resolveConvergence()) {
      for (Fiber& fiber : run.fibers)
        if (fiber.wait == Wait::convergence) fiber.wait = Wait::nothing;
      continue;
    }
    openBarrier(run);
  }
  currentFiber = nullptr;
}

/// The running fiber waits: back to the scheduler until it may go on.
void waitFor(Wait wait) {
  Fiber& fiber = *currentFiber;
  fiber.wait = wait;
  swapcontext(&fiber.context, &currentRun->scheduler);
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

uint32_t hiddenArgumentsOffset(const unsigned char* information) {
  // {u64 header, u32 count, count x {u32 offset, u32 size}} (kernel_information.h)
  uint32_t count = 0, end = 0;
  std::memcpy(&count, information + 8, 4);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t offset = 0, size = 0;
    std::memcpy(&offset, information + 12 + 8 * i, 4);
    std::memcpy(&size, information + 16 + 8 * i, 4);
    end = std::max(end, offset + size);
  }
  return (end + 7) / 8 * 8;
}

} // namespace

TwinRecord::TwinRecord(const TwinKernel* twinKernel, const char* architecture, uint64_t kernelId)
    : kernel(twinKernel), waveSize(waveSizeOf(architecture)), id(kernelId),
      hiddenOffset(hiddenArgumentsOffset(twinKernel->information)) {}

const void* TwinRecord::gridBarrierWord(const void* kernarg) const {
  constexpr uint32_t cooperativeWordAt = 32;  // in the hidden arguments
  void* word = nullptr;
  std::memcpy(&word, static_cast<const unsigned char*>(kernarg) + hiddenOffset + cooperativeWordAt, sizeof word);
  return word;
}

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

namespace {

/// A dispatch's groups, claimed in order by the threads that run them.
struct Dispatch {
  const TwinRecord* record;
  const void* kernarg;
  void* const* variables;
  unsigned grid[3];
  unsigned group[3];
  unsigned groups[3];
  std::atomic<unsigned> next{0};
  unsigned total = 0;
  std::unique_ptr<GridMeeting> gridMeeting;
  std::mutex helpersMutex;
  std::vector<std::thread> helpers;
  std::exception_ptr failure;
};

void runGroupAt(Dispatch& dispatch, unsigned linear) {
  const unsigned id[3] = {linear % dispatch.groups[0], linear / dispatch.groups[0] % dispatch.groups[1],
                          linear / (dispatch.groups[0] * dispatch.groups[1])};
  unsigned size[3];
  for (int d = 0; d < 3; ++d) size[d] = std::min(dispatch.group[d], dispatch.grid[d] - id[d] * dispatch.group[d]);
  GroupRun run;
  run.kernel = dispatch.record->kernel;
  run.kernarg = dispatch.kernarg;
  run.grid = dispatch.gridMeeting.get();
  run.gridBarrierWord = dispatch.record->gridBarrierWord(dispatch.kernarg);
  const DispatchScope scope(run, dispatch.variables);
  run.fibers.assign(size_t{size[0]} * size[1] * size[2], Fiber{});
  size_t i = 0;
  for (unsigned z = 0; z < size[2]; ++z)
    for (unsigned y = 0; y < size[1]; ++y)
      for (unsigned x = 0; x < size[0]; ++x) {
        qvccTwinItem& item = run.fibers[i++].item;
        item.threadIdx = uint3{x, y, z};
        item.blockIdx = uint3{id[0], id[1], id[2]};
        item.blockDim = dim3(dispatch.group[0], dispatch.group[1], dispatch.group[2]);
        item.gridDim = dim3(dispatch.groups[0], dispatch.groups[1], dispatch.groups[2]);
        item.warpSize = dispatch.record->waveSize;
      }
  runGroup(run);
  dispatch.gridMeeting->groupFinished();
}

/// Runs the groups not claimed yet, each on a thread of its own.
void startRest(Dispatch& dispatch) {
  std::lock_guard lock(dispatch.helpersMutex);
  for (unsigned g; (g = dispatch.next.fetch_add(1)) < dispatch.total;)
    dispatch.helpers.emplace_back([&dispatch, g] {
      try {
        runGroupAt(dispatch, g);
      } catch (...) {
        {
          std::lock_guard failureLock(dispatch.helpersMutex);
          if (!dispatch.failure) dispatch.failure = std::current_exception();
        }
        dispatch.gridMeeting->fail();
      }
    });
}

} // namespace

void runTwinDispatch(const void* kernarg, const hsa_kernel_dispatch_packet_t* packet, void* userData) {
  // The placed descriptor is followed by its TwinLink (see fatbin.h).
  TwinLink link;
  std::memcpy(&link, reinterpret_cast<const unsigned char*>(packet->kernel_object) + QVSIM_KERNEL_DESCRIPTOR_SIZE,
              sizeof link);
  const TwinRecord* found = static_cast<const TwinsOfKey*>(userData)->find(link.kernelId);
  if (found == nullptr)
    throw std::runtime_error("cuda-compile twin: the dispatched kernel is none of the kernels registered for its code");
  if (packet->group_segment_size > twinGroupMemoryLimit)
    throw std::runtime_error("cuda-compile twin: group memory of " + std::to_string(packet->group_segment_size) +
                             " bytes exceeds the twin limit");
  Dispatch dispatch;
  dispatch.record = found;
  dispatch.kernarg = kernarg;
  dispatch.variables = link.variables;
  const unsigned grid[3] = {packet->grid_size_x, packet->grid_size_y, packet->grid_size_z};
  const unsigned group[3] = {packet->workgroup_size_x, packet->workgroup_size_y, packet->workgroup_size_z};
  for (int d = 0; d < 3; ++d) {
    if (grid[d] == 0 || group[d] == 0) throw std::runtime_error("cuda-compile twin: empty grid dimension");
    dispatch.grid[d] = grid[d];
    dispatch.group[d] = group[d];
    dispatch.groups[d] = (grid[d] + group[d] - 1) / group[d];
  }
  dispatch.total = dispatch.groups[0] * dispatch.groups[1] * dispatch.groups[2];
  dispatch.gridMeeting = std::make_unique<GridMeeting>(dispatch.total, [&dispatch] { startRest(dispatch); });
  try {
    for (unsigned g; (g = dispatch.next.fetch_add(1)) < dispatch.total;) runGroupAt(dispatch, g);
  } catch (...) {
    // Groups not started stay so; those waiting at the grid barrier fail.
    dispatch.next.store(dispatch.total);
    dispatch.gridMeeting->fail();
    for (std::thread& helper : dispatch.helpers) helper.join();
    throw;
  }
  for (std::thread& helper : dispatch.helpers) helper.join();
  if (dispatch.failure) std::rethrow_exception(dispatch.failure);
}

} // namespace qvcc

extern "C" const qvccTwinItem* qvccTwinCurrentItem() { return &qvcc::currentFiber->item; }

extern "C" void qvccTwinBarrier() { qvcc::waitFor(qvcc::Wait::barrier); }

extern "C" unsigned qvccTwinWarpGather(unsigned mask, unsigned long long value, unsigned long long* values) {
  qvcc::Fiber& fiber = *qvcc::currentFiber;
  qvcc::WarpMeetings& warps = qvcc::currentRun->warps;
  qvcc::WarpMeeting* meeting = warps.arrive(fiber.index, mask, value);
  if (!meeting->complete) {
    fiber.meeting = meeting;
    qvcc::waitFor(qvcc::Wait::warp);
  }
  uint64_t gathered[32];
  const unsigned participants = warps.read(meeting, fiber.index, gathered);
  std::copy(gathered, gathered + 32, values);
  return participants;
}

extern "C" unsigned qvccTwinWarpActiveMask() {
  qvcc::Fiber& fiber = *qvcc::currentFiber;
  qvcc::currentRun->warps.awaitConvergence(fiber.index);
  qvcc::waitFor(qvcc::Wait::convergence);
  return qvcc::currentRun->warps.convergedLanes(fiber.index);
}

extern "C" void qvccTwinYield() { qvcc::waitFor(qvcc::Wait::nothing); }

extern "C" void qvccTwinGridSync() {
  // Outside a cooperative launch the grid need not be resident at once: on
  // the GPU such a barrier may never open.
  if (qvcc::currentRun->gridBarrierWord == nullptr)
    qvcc::currentRun->failure = "cuda-compile twin: grid.sync() outside a cooperative launch";
  qvcc::waitFor(qvcc::Wait::grid);
}

extern "C" const void* qvccTwinGridBarrierWord() { return qvcc::currentRun->gridBarrierWord; }
