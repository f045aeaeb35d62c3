// The device library object that libquorvane binds for this architecture,
// and the launchers it offers: each fills a kernel call with its record and
// the chosen kernel and has the stream build the dispatch.
#include <quorvane/device_library.h>

#include <driver_types.h>

#include "architecture.h"
#include "engine/node.h"
#include "kernel_registration.h"
#include "launch_geometry.h"
#include "launch_kernel.h"
#include "tiled_copy_check.h"
#include "tiled_copy_plan.h"

struct CUstream_st;

namespace quorvane {
namespace {

/// The call of a launcher's kernel: its record on the launcher's frame, the
/// kernel of the chosen stub on the stream's device, the planned geometry.
KernelCall kernelCall(const void* record, std::uint64_t recordSize, const void* stub,
                      const devlib::LaunchDevice& device, const devlib::KernelLaunchPlan& plan) {
  KernelCall call;
  call.grid = {1, 1, 1};
  call.block = {1, 1, 1};
  call.argumentPointer = record;
  call.argumentSize = recordSize;
  call.setKernelSymbolFromHostFunction(stub, device.ordinal);
  call.grid = {plan.grid.x, plan.grid.y, plan.grid.z};
  call.block = {plan.block.x, plan.block.y, plan.block.z};
  return call;
}

devlib::KernelLaunchPlan launchPlan(const devlib::TiledCopyPlan& tiledPlan) {
  devlib::KernelLaunchPlan plan;
  plan.grid = tiledPlan.grid;
  plan.block = tiledPlan.block;
  return plan;
}

/// A tiled copy's record with the rectangle and the two buffers; the plan
/// adds the layout.
template <typename Record>
Record tiledCopyRecord(void* tiled, void* linear, std::uint64_t linearPitch, std::uint32_t width,
                       std::uint32_t height, std::uint32_t tiledX, std::uint32_t tiledY) {
  Record record{};
  record.tiled = reinterpret_cast<std::uint64_t>(tiled);
  record.linear = reinterpret_cast<std::uint64_t>(linear);
  record.linearPitch = linearPitch;
  record.width = width;
  record.height = height;
  record.tiledX = tiledX;
  record.tiledY = tiledY;
  return record;
}

} // namespace

class DeviceLibrary final : public DeviceLibraryBase {
public:
  constexpr DeviceLibrary() noexcept = default;
  ~DeviceLibrary() override = default;

  KernelLaunchNode copyMemory(Stream& stream, KernelArgsLoc argsLoc, void* dst, const void* src,
                              std::uint64_t width, std::uint64_t height, std::uint64_t depth,
                              std::uint64_t dstPitch, std::uint64_t srcPitch, std::uint64_t dstSlicePitch,
                              std::uint64_t srcSlicePitch, bool forceSystemAcquire,
                              bool forceSystemRelease) const override {
    if (width == 0 || height == 0 || depth == 0) return {};
    const devlib::CopyRecord record{reinterpret_cast<std::uint64_t>(dst), reinterpret_cast<std::uint64_t>(src),
                                    width, height, dstPitch, srcPitch, dstSlicePitch, srcSlicePitch, depth};
    const devlib::LaunchDevice device = devlib::streamLaunchDevice(stream);
    const devlib::KernelLaunchPlan plan = devlib::planCopy(record, device);
    KernelCall call = kernelCall(&record, sizeof record, devlib::copyStub(plan.kernelIndex()), device, plan);
    return devlib::buildStreamLaunchNode(stream, argsLoc, call, forceSystemAcquire, forceSystemRelease);
  }

  KernelLaunchNode tiledCopyMemory(Stream& stream, KernelArgsLoc argsLoc, void* tiled, void* linear,
                                   std::uint64_t linearPitch, std::uint32_t width, std::uint32_t height,
                                   std::uint32_t tiledX, std::uint32_t tiledY, std::uint32_t extent,
                                   std::uint64_t surfaceSize, std::uint8_t log2ElementSize, AmdSwizzleMode mode,
                                   bool toLinear) const override {
    if (width == 0 || height == 0) return {};
    const devlib::LaunchDevice device = devlib::streamLaunchDevice(stream);
    const devlib::TiledCopyDevice tiledDevice = devlib::streamTiledCopyDevice(stream);
    // The same refusals as a copy on the SDMA engine, and before anything
    // else: which engine a copy takes depends on its size, its refusals must
    // not.
    devlib::requireTiledCopyFits(tiledDevice, {width, height, tiledX, tiledY}, extent, surfaceSize, log2ElementSize,
                                 mode);
    // A per-mode kernel moves elements by the layout of the tile
    // configuration it was built for: it serves a device that reports that
    // one. Otherwise (another configuration, a mode without per-mode
    // kernels, the generic build) the generic kernel follows the device's
    // own layout. Without a kernel (in group D, a device whose layout is not
    // the built-in one) the lookup of the null stub fails with code 1.
    const void* perModeStub = devlib::perModeTiledCopyStub(mode, log2ElementSize, toLinear);
    const devlib::TiledLayout builtIn = devlib::perModeLayout(mode, log2ElementSize);
    const bool builtInServes =
        perModeStub && devlib::sameLayout(builtIn, devlib::deviceTiledLayout(tiledDevice, mode, log2ElementSize));
    if (!builtInServes) {
      auto record = tiledCopyRecord<devlib::TiledCopyRecord>(tiled, linear, linearPitch, width, height, tiledX, tiledY);
      const devlib::TiledCopyPlan plan = devlib::planTiledCopy(record, extent, log2ElementSize, mode, tiledDevice);
      KernelCall call = kernelCall(&record, sizeof record, devlib::tiledCopyStub(log2ElementSize, toLinear), device,
                                   launchPlan(plan));
      return devlib::buildStreamLaunchNode(stream, argsLoc, call, true, true);
    }
    auto record =
        tiledCopyRecord<devlib::PerModeTiledCopyRecord>(tiled, linear, linearPitch, width, height, tiledX, tiledY);
    const devlib::TiledCopyPlan plan = devlib::planPerModeTiledCopy(record, extent, builtIn);
    KernelCall call = kernelCall(&record, sizeof record, perModeStub, device, launchPlan(plan));
    return devlib::buildStreamLaunchNode(stream, argsLoc, call, true, true);
  }

  KernelLaunchNode fillMemory(Stream& stream, KernelArgsLoc argsLoc, void* dst, std::uint32_t value,
                              std::uint64_t width, std::uint64_t height, std::uint64_t depth, std::uint64_t pitch,
                              std::uint64_t slicePitch) const override {
    if (width == 0 || height == 0 || depth == 0) return {};
    const devlib::FillRecord record{reinterpret_cast<std::uint64_t>(dst), value, 0, width, height, pitch, depth,
                                    slicePitch};
    const devlib::LaunchDevice device = devlib::streamLaunchDevice(stream);
    const devlib::KernelLaunchPlan plan = devlib::planFill(record, device);
    KernelCall call = kernelCall(&record, sizeof record, devlib::fillStub(plan.kernelIndex()), device, plan);
    return devlib::buildStreamLaunchNode(stream, argsLoc, call, false, false);
  }

  TrapHandlerCode trapHandlerCode() const override { return devlib::architectureTrapHandler(); }

  bool checkTiledCopy(const Device& device, std::uint32_t width, std::uint32_t height, std::uint32_t tiledX,
                      std::uint32_t tiledY, std::uint32_t extent, std::uint64_t surfaceSize,
                      std::uint8_t log2ElementSize, AmdSwizzleMode mode) const override {
    const devlib::TiledCopyDevice tiledDevice = devlib::tiledCopyDevice(device);
    if (width != 0 && height != 0)
      devlib::requireTiledCopyFits(tiledDevice, {width, height, tiledX, tiledY}, extent, surfaceSize,
                                   log2ElementSize, mode);
    return devlib::dmaHasLayout(tiledDevice, mode);
  }

  std::uint64_t tiledSurfaceBytes(const Device& device, std::uint32_t width, std::uint32_t height,
                                  std::uint32_t extent, std::uint8_t log2ElementSize,
                                  AmdSwizzleMode mode) const override {
    return devlib::tiledSurfaceBytes(devlib::tiledCopyDevice(device), width, height, extent, log2ElementSize, mode);
  }
};

/// Launches the conversion kernel as one work-item: block and grid 1 x 1 x 1
/// in the launch-word packing, no dynamic shared memory.
QUORVANE_EXPORT cudaError deviceConvertToDouble(double* dst, const float* src, CUstream_st* stream) {
  const devlib::ConvertRecord record{reinterpret_cast<std::uint64_t>(dst), reinterpret_cast<std::uint64_t>(src)};
  return static_cast<cudaError>(
      devlib::launchKernel(stream, 0, 1, 1, 0, &record, sizeof record, devlib::convertHandleSlot()));
}

} // namespace quorvane

// Looked up by name with dlsym, hence the C name; constant-initialized, so it
// is complete before any initializer of this library runs.
extern "C" QUORVANE_EXPORT constinit quorvane::DeviceLibrary __quorvane_device_library_object;
constinit quorvane::DeviceLibrary __quorvane_device_library_object;
