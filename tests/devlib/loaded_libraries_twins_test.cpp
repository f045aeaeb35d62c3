// Every built device library loaded into one process with the simulated GPU,
// as on a machine with a GPU of each architecture: each kernel of each
// library must still find a CPU twin. Libraries of architectures the
// compiler treats alike (gfx900, gfx906 and gfx909; gfx1030, gfx1033, gfx1035
// and gfx1036; gfx1200 and gfx1201) embed kernels of identical code, which
// the simulator finds by one key; were their twins registered differently,
// the key would be ambiguous and every dispatch of such a kernel would fault.
#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qvsim/kernel_twin.h>
#include <quorvane/library_context.h>

#include "built_libraries.h"
#include "code/elf_image.h"
#include "code/elf_kinds.h"

namespace quorvane {
namespace {

struct LoadedImage {
  std::string arch;
  LibraryContext::PendingCodeObject object;
};

/// A kernel as a loader places it: its descriptor, whose code-entry offset
/// points at a copy of its code right behind it.
class PlacedKernel {
public:
  PlacedKernel(const std::byte* descriptor, const std::byte* code, std::uint64_t codeBytes)
      : bytes_(QVSIM_KERNEL_DESCRIPTOR_SIZE + codeBytes) {
    std::memcpy(bytes_.data(), descriptor, QVSIM_KERNEL_DESCRIPTOR_SIZE);
    const std::int64_t entryOffset = QVSIM_KERNEL_DESCRIPTOR_SIZE;
    std::memcpy(bytes_.data() + entryOffsetField, &entryOffset, sizeof entryOffset);
    std::memcpy(bytes_.data() + QVSIM_KERNEL_DESCRIPTOR_SIZE, code, codeBytes);
  }

  std::uint64_t object() const { return reinterpret_cast<std::uint64_t>(bytes_.data()); }

private:
  /// Where the descriptor keeps its code-entry byte offset.
  static constexpr std::size_t entryOffsetField = 16;
  std::vector<std::byte> bytes_;
};

// Load every library first, then look every kernel up: a key that a later
// library made ambiguous shows for the kernels of the earlier one too.
TEST(LoadedLibrariesTwins, EveryKernelOfEveryLibraryFindsItsTwin) {
  LibraryContext& context = *LibraryContext::get(false);
  std::vector<LoadedImage> images;
  for (const std::string& arch : test::builtArchitectures()) {
    const std::size_t before = context.pendingCodeObjects.size();
    ASSERT_NE(test::openBuiltLibrary(arch), nullptr) << dlerror();
    for (std::size_t i = before; i < context.pendingCodeObjects.size(); ++i)
      images.push_back({arch, context.pendingCodeObjects[i]});
  }
  ASSERT_GT(test::builtArchitectures().size(), 1u) << "libraries of several architectures";

  unsigned kernels = 0;
  for (const LoadedImage& loaded : images) {
    ElfImage image(loaded.object.image, loaded.object.size, loaded.object.scope);
    ASSERT_NO_THROW(image.parse()) << loaded.arch;
    for (const auto& [name, symbol] : image.symbols()) {
      if (symbol.kind != ElfSymbolKind::KernelDescriptor) continue;
      const std::string kernel = name.substr(0, name.size() - 3);
      const auto code = image.symbols().find(kernel);
      ASSERT_NE(code, image.symbols().end()) << loaded.arch << " " << kernel;
      const PlacedKernel placed(symbol.section->data + symbol.value, code->second.section->data + code->second.value,
                                code->second.size);
      void* data = nullptr;
      EXPECT_NE(qvsimFindKernelTwin(placed.object(), &data), nullptr) << loaded.arch << " " << kernel;
      ++kernels;
    }
  }
  EXPECT_GT(kernels, 0u);
}

} // namespace
} // namespace quorvane
