// Device libraries on a simulated machine of several architectures: the
// runtime loads them while it initializes, every registered kernel resolves
// on each device of its architecture once linked, and the simulator finds
// each loaded kernel's CPU twin by its code.
#include <dlfcn.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include <cuda.h>
#include <quorvane/library_context.h>

#include "code/code_object_registry.h"
#include "code/elf_image.h"
#include "code/elf_kinds.h"
#include "code/host_symbol_registry.h"
#include "code/linked_symbol.h"
#include "code/registered_symbols.h"
#include "core/device.h"
#include "core/foundation/isa_table.h"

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
  // gfx90a and gfx1101 carry the generic tiled copy, gfx1100 and gfx1201 not.
  EXPECT_EQ(kernels, 2 * (18u + 10u + 21u + 1u) + 2 * (18u + 21u + 1u));
}

} // namespace
} // namespace quorvane
