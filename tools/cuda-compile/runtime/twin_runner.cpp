// Runs a kernel's CPU twin over a dispatch. The work-groups spread over the
// simulated GPU's compute threads, one group at a time per thread; shared
// variables are thread-local in twins, so the items of a group share them
// and groups on other threads do not. Items of a kernel that cannot reach a
// meeting point run one after the other in a plain loop; the others run as
// fibers (twin_fibers.cpp). A kernel that can reach the grid barrier, in a
// launch that may meet there, runs every group at once, each keeping a
// thread of its own while it waits (twin_grid.h).
#include "twin_runner.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "twin_grid.h"
#include "twin_texture.h"

extern "C" {
/// Dynamic shared memory of the group running on this thread; twins refer
/// to every `extern __shared__` array as this buffer.
alignas(16) thread_local unsigned char __qvcc_dynamic_shared[qvcc::twinGroupMemoryLimit];
/// The variable table of the code object whose dispatch runs on this
/// thread: twins take every device variable's address from it (see
/// ir/twin_rewrites.cpp).
thread_local void* const* __qvcc_twin_variables = nullptr;
constinit thread_local qvccTwinItem __qvcc_twin_item{};
}

namespace qvcc {
namespace {

using SpreadFunction = void (*)(uint64_t, qvsim_work_group_body_t, void*);
using ResidentFunction = void (*)(uint64_t, qvsim_work_group_body_t, qvsim_work_groups_stop_t, void*);
using TrapFunction = void (*)(uint32_t, uint64_t);

/// The simulated GPU's services, found where its runtime is loaded.
template <typename Function> Function simulatorFunction(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

struct Dispatch {
  const TwinRecord* record;
  const void* kernarg;
  void* const* variables;
  unsigned grid[3];
  unsigned group[3];
  unsigned groups[3];
  GridMeeting* gridMeeting = nullptr;
};

/// Each thread keeps its group's item records across groups.
thread_local std::vector<qvccTwinItem> groupItems;
thread_local const Dispatch* currentDispatch = nullptr;

void runGroup(uint64_t index, void* data) {
  const Dispatch& dispatch = *static_cast<const Dispatch*>(data);
  const unsigned id[3] = {static_cast<unsigned>(index % dispatch.groups[0]),
                          static_cast<unsigned>(index / dispatch.groups[0] % dispatch.groups[1]),
                          static_cast<unsigned>(index / dispatch.groups[0] / dispatch.groups[1])};
  unsigned size[3];
  for (int d = 0; d < 3; ++d) size[d] = std::min(dispatch.group[d], dispatch.grid[d] - id[d] * dispatch.group[d]);
  currentDispatch = &dispatch;
  __qvcc_twin_variables = dispatch.variables;
  qvccTwinItem item{};
  item.blockIdx = uint3{id[0], id[1], id[2]};
  item.blockDim = dim3(dispatch.group[0], dispatch.group[1], dispatch.group[2]);
  item.gridDim = dim3(dispatch.groups[0], dispatch.groups[1], dispatch.groups[2]);
  item.warpSize = dispatch.record->waveSize;
  const TwinKernel& kernel = *dispatch.record->kernel;
  if ((kernel.flags & twinKernelMeets) == 0) {
    __qvcc_twin_item = item;
    kernel.runItems(dispatch.kernarg, size);
    return;
  }
  groupItems.assign(size_t{size[0]} * size[1] * size[2], item);
  size_t i = 0;
  for (unsigned z = 0; z < size[2]; ++z)
    for (unsigned y = 0; y < size[1]; ++y)
      for (unsigned x = 0; x < size[0]; ++x) groupItems[i++].threadIdx = uint3{x, y, z};
  runGroupAsFibers(TwinGroup{&kernel, dispatch.kernarg, groupItems.data(), groupItems.size(), dispatch.gridMeeting});
  if (dispatch.gridMeeting != nullptr) dispatch.gridMeeting->groupFinished();
}

/// Runs every group at once, for a kernel whose groups meet at the grid
/// barrier: a group that fails releases those waiting there.
void runResident(uint64_t groups, Dispatch& dispatch) {
  static const auto resident = simulatorFunction<ResidentFunction>("qvsimRunWorkGroupsResident");
  if (resident == nullptr)
    throw std::runtime_error("cuda-compile twin: a grid barrier needs the simulated GPU to run the grid's groups at once");
  GridMeeting meeting(groups);
  dispatch.gridMeeting = &meeting;
  resident(groups, runGroup, [](void* data) { static_cast<Dispatch*>(data)->gridMeeting->fail(); }, &dispatch);
}

int waveSizeOf(const char* architecture) {
  // gfx10 and later run wave32 code objects; gfx9 and earlier wave64.
  return std::string(architecture).rfind("gfx1", 0) == 0 && std::string(architecture).size() >= 7 ? 32 : 64;
}

/// The kernel's own arguments end at the largest parameter end of its
/// information object; the runtime's hidden arguments follow at the next
/// multiple of 8.
uint32_t hiddenOffsetOf(const unsigned char* information) {
  uint32_t count = 0, end = 0;
  std::memcpy(&count, information + 8, sizeof count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t place[2];
    std::memcpy(place, information + 12 + 8 * i, sizeof place);
    end = std::max(end, place[0] + place[1]);
  }
  return (end + 7) / 8 * 8;
}

} // namespace

TwinRecord::TwinRecord(const TwinKernel* twinKernel, const char* architecture, uint64_t kernelId)
    : kernel(twinKernel), waveSize(waveSizeOf(architecture)), imageUnit(qvcc::imageUnit(architecture)),
      id(kernelId),
      hiddenOffset(hiddenOffsetOf(twinKernel->information)) {}

const void* TwinRecord::gridBarrierWord(const void* kernarg) const {
  constexpr uint32_t gridBarrierWordAt = 32;  // in the hidden arguments
  void* word = nullptr;
  std::memcpy(&word, static_cast<const unsigned char*>(kernarg) + hiddenOffset + gridBarrierWordAt, sizeof word);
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

void runTwinDispatch(const void* kernarg, const hsa_kernel_dispatch_packet_t* packet, void* userData) {
  // The placed descriptor is followed by its TwinLink (see fatbin.h).
  TwinLink link;
  std::memcpy(&link, reinterpret_cast<const unsigned char*>(packet->kernel_object) + QVSIM_KERNEL_DESCRIPTOR_SIZE,
              sizeof link);
  const TwinRecord* record = static_cast<const TwinsOfKey*>(userData)->find(link.kernelId);
  if (record == nullptr)
    throw std::runtime_error("cuda-compile twin: the dispatched kernel is none of the kernels registered for its code");
  runTwin(*record, link.variables, kernarg, packet);
}

void runTwin(const TwinRecord& twin, void* const* variables, const void* kernarg,
             const hsa_kernel_dispatch_packet_t* packet) {
  const TwinRecord* record = &twin;
  if (packet->group_segment_size > twinGroupMemoryLimit)
    throw std::runtime_error("cuda-compile twin: group memory of " + std::to_string(packet->group_segment_size) +
                             " bytes exceeds the twin limit");
  Dispatch dispatch{record, kernarg, variables, {packet->grid_size_x, packet->grid_size_y, packet->grid_size_z},
                    {packet->workgroup_size_x, packet->workgroup_size_y, packet->workgroup_size_z}, {}};
  uint64_t groups = 1;
  for (int d = 0; d < 3; ++d) {
    if (dispatch.grid[d] == 0 || dispatch.group[d] == 0)
      throw std::runtime_error("cuda-compile twin: empty grid dimension");
    dispatch.groups[d] = (dispatch.grid[d] + dispatch.group[d] - 1) / dispatch.group[d];
    groups *= dispatch.groups[d];
  }
  if ((record->kernel->flags & twinKernelMeetsGrid) != 0 && record->gridBarrierWord(kernarg) != nullptr) {
    runResident(groups, dispatch);
    return;
  }
  static const auto spread = simulatorFunction<SpreadFunction>("qvsimRunWorkGroupsSpread");
  if (spread != nullptr) {
    spread(groups, runGroup, &dispatch);
  } else {
    for (uint64_t group = 0; group < groups; ++group) runGroup(group, &dispatch);
  }
}

} // namespace qvcc

extern "C" const qvccTwinItem* qvccTwinCurrentItem() { return &__qvcc_twin_item; }

extern "C" const unsigned char* qvccTwinHiddenArguments() {
  const qvcc::Dispatch& dispatch = *qvcc::currentDispatch;
  return static_cast<const unsigned char*>(dispatch.kernarg) + dispatch.record->hiddenOffset;
}

extern "C" const void* qvccTwinGridBarrierWord() {
  const qvcc::Dispatch& dispatch = *qvcc::currentDispatch;
  return dispatch.record->gridBarrierWord(dispatch.kernarg);
}

extern "C" void qvccTwinTrap(uint32_t trapId) {
  static const auto trap = qvcc::simulatorFunction<qvcc::TrapFunction>("qvsimTwinTrap");
  const qvccTwinItem& item = __qvcc_twin_item;
  const uint64_t local = item.threadIdx.x + item.blockDim.x * (item.threadIdx.y + uint64_t{item.blockDim.y} * item.threadIdx.z);
  if (trap == nullptr) {
    std::fprintf(stderr, "cuda-compile twin: a kernel trapped outside the simulated GPU\n");
    std::abort();
  }
  trap(trapId, uint64_t{1} << (local % item.warpSize));
}

namespace {

/// s_trap's id for a trap the program raised: a fetch the texture unit
/// cannot run ends the wave as a failed program would.
constexpr uint32_t fetchTrapId = 2;

/// A fetch that cannot run traps the wave after saying why: exceptions do
/// not cross a fiber's stack, and the trap ends the dispatch from anywhere.
template <typename Fetch> void runFetch(Fetch&& fetch) {
  try {
    fetch(qvcc::currentDispatch->record->imageUnit);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    qvccTwinTrap(fetchTrapId);
  }
}

} // namespace

extern "C" void qvccTwinTextureSample(const quorvane_device::TextureRequest* request, unsigned* texel) {
  runFetch([&](const qvcc::ImageUnit& unit) { qvcc::sampleTexture(unit, *request, texel); });
}

extern "C" void qvccTwinTextureFetch(unsigned long long handle, int index, unsigned* texel) {
  runFetch([&](const qvcc::ImageUnit& unit) { qvcc::fetchLinearTexture(unit, handle, index, texel); });
}
