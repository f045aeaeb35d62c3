// Device libraries on a simulated machine of several architectures: the
// runtime loads them while it initializes, every registered kernel resolves
// on each device of its architecture once linked, and the simulator finds
// each loaded kernel's CPU twin by its code.
#include <dlfcn.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/device_library.h>
#include <quorvane/library_context.h>

#include "build_tree.h"
#include "code/code_object_registry.h"
#include "code/elf_image.h"
#include "code/elf_kinds.h"
#include "code/host_symbol_registry.h"
#include "code/linked_symbol.h"
#include "code/registered_symbols.h"
#include "context/device.h"
#include "foundation/isa_table.h"
#include "engine/kernel_launch_node.h"
#include "engine/node.h"
#include "engine/stream.h"

namespace quorvane {
namespace {

using FindTwin = void* (*)(std::uint64_t kernelObject, void** userData);

TEST(DeviceLibraryOnDevice, EveryKernelResolvesAndHasItsTwin) {
  int count = 0;
  ASSERT_EQ(cuDeviceGetCount(&count), CUDA_SUCCESS);
  ASSERT_GE(count, 2);
  LibraryContext& context = *LibraryContext::get(false);
  auto findTwin = reinterpret_cast<FindTwin>(dlsym(RTLD_DEFAULT, "qvsimFindKernelTwin"));
  ASSERT_NE(findTwin, nullptr) << "runs on the simulated GPU";

  const auto& images = context.runtimeCodeObjects->images();
  ASSERT_GE(images.size(), 3u) << "copies, fills and the conversion at least";
  unsigned kernels = 0;
  for (const auto& image : images) {
    image->parse();
    for (const auto& [symbolName, symbol] : image->symbols()) {
      if (symbol.kind != ElfSymbolKind::KernelDescriptor) continue;
      const std::string name = symbolName.substr(0, symbolName.size() - 3);
      SCOPED_TRACE(name);
      RegisteredKernel* kernel =
          context.kernelRegistry->getOrCreate(name, image->scope(), context.applicationCodeObjects.get(), nullptr);
      ASSERT_NE(kernel->hostPointer, nullptr) << "registered by the library with its stub";
      for (const auto& device : context.devices) {
        if (device->isa->elfMachine != image->machineId()) continue;
        DeviceKernel* onDevice = kernel->getDeviceKernel(static_cast<int>(device->ordinal));
        ASSERT_NE(onDevice, nullptr);
        EXPECT_NE(findTwin(onDevice->descriptor->address, nullptr), nullptr)
            << "the twin matches the code loaded for " << getIsaName(*device->isa);
        ++kernels;
      }
    }
  }
  // gfx90a and gfx1101 carry the generic tiled copy (10 kernels and 120
  // per-mode ones), gfx1100 the generic kernels and the per-mode kernels of
  // modes 20-31, and gfx1201 the per-mode kernels of modes 1-7.
  EXPECT_EQ(kernels, 2 * (18u + 130u + 21u + 1u) + (18u + 130u + 21u + 1u) + (18u + 70u + 21u + 1u));
}

// The libraries' launchers reach the runtime: the conversion through the
// registration ABI's launch function, the fill through the stream's launch
// node; both run on the device's twins.
TEST(DeviceLibraryOnDevice, LaunchersRunTheirKernelsThroughTheRuntime) {
  cudaStream_t handle = nullptr;
  ASSERT_EQ(cudaStreamCreate(&handle), cudaSuccess);
  Stream& stream = *reinterpret_cast<Stream*>(handle);
  Device& device = *stream.getDevice();
  ASSERT_NE(device.deviceLibrary, nullptr);
  const std::string path = test::buildPath("lib/libquorvane_" + device.agentName + ".so");
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr) << dlerror();
  using Convert = int (*)(double*, const float*, void*);
  auto convert =
      reinterpret_cast<Convert>(dlsym(library, "_ZN8quorvane21deviceConvertToDoubleEPdPKfP11CUstream_st"));
  ASSERT_NE(convert, nullptr);
  double converted = 0;
  const float value = 1.5f;
  EXPECT_EQ(convert(&converted, &value, handle), 0);

  std::vector<std::uint32_t> words(1000, 0);
  KernelLaunchNode fill = device.deviceLibrary->fillMemory(stream, KernelArgsLoc::streamPools, words.data(),
                                                           0xA5A5A5A5u, 4 * 999, 1, 1, 0, 0);
  ASSERT_NE(fill.node, nullptr);
  StreamWork work;
  work.entry = fill.node.get();
  work.exit = fill.node;
  work.ticket = std::move(fill.ticket);
  work.addNode(std::move(fill.node));
  stream.enqueue(work);
  EXPECT_EQ(cudaStreamSynchronize(handle), cudaSuccess);
  EXPECT_EQ(converted, 1.5);
  EXPECT_EQ(words[0], 0xA5A5A5A5u);
  EXPECT_EQ(words[998], 0xA5A5A5A5u);
  EXPECT_EQ(words[999], 0u) << "nothing past the fill";
  EXPECT_EQ(cudaStreamDestroy(handle), cudaSuccess);
  dlclose(library);
}

} // namespace
} // namespace quorvane
