// The LLVM-built sample code object of each architecture family, registered
// through the library context and linked into device 0 of a simulated
// machine with one GPU of that architecture: the kernel descriptor and the
// variables must land in the device's code-object memory with their bytes,
// and the descriptor's entry offset must reach the kernel's code there.
// Each architecture runs in a child process, since the machine is chosen
// when the runtime initializes, once per process.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cuda.h>
#include <quorvane/library_context.h>

#include "../linker/test_images.h"
#include "code/code_object_registry.h"
#include "context/device.h"
#include "context/device_seams.h"
#include "memory/address_classifier.h"
#include "memory/allocation_registry.h"
#include "subprocess.h"

namespace quorvane::test {
namespace {

/// Where a kernel descriptor keeps kernel_code_entry_byte_offset: the signed
/// distance from the descriptor to the kernel's first instruction.
constexpr std::size_t entryOffsetField = 16;
constexpr std::size_t descriptorSize = 64;

const char* childArchitecture() { return std::getenv("QUORVANE_CODE_DEVICE_ARCH"); }

/// The bytes of a defined symbol inside its image.
std::vector<std::byte> symbolBytes(const ElfImage& image, const std::string& name) {
  auto found = image.symbols().find(name);
  if (found == image.symbols().end() || !found->second.section || !found->second.section->data)
    throw std::runtime_error("no bytes for " + name);
  const std::byte* start = found->second.section->data + found->second.value;
  return {start, start + found->second.size};
}

/// `bytes` of `symbol` with every place a relocation may patch (at most 8
/// bytes from its offset) zeroed, so that placed and object bytes compare.
std::vector<std::byte> withoutRelocatedBytes(const ElfImage::Symbol& symbol, std::vector<std::byte> bytes) {
  constexpr std::uint64_t widestPatch = 8;
  for (const ElfImage::Relocation& relocation : symbol.section->relocations) {
    if (!relocation.name || relocation.offset + widestPatch <= symbol.value ||
        relocation.offset >= symbol.value + bytes.size())
      continue;
    const std::uint64_t start = relocation.offset > symbol.value ? relocation.offset - symbol.value : 0;
    const std::uint64_t end = std::min<std::uint64_t>(relocation.offset + widestPatch - symbol.value, bytes.size());
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.begin() + static_cast<std::ptrdiff_t>(end),
              std::byte{0});
  }
  return bytes;
}

std::vector<std::byte> deviceBytes(std::uint64_t address, std::size_t size) {
  // On the simulated GPU a device address is the host address.
  const auto* start = reinterpret_cast<const std::byte*>(address);
  return {start, start + size};
}

/// `symbol`'s code, placed at `codeAddress`, reads `target` PC-relatively
/// (`references` patched halves): each half must hold its part of the
/// distance from its own place to the target's device address.
void expectPcRelativeReferences(const ElfImage& image, const std::string& symbol, std::uint64_t codeAddress,
                                const LinkedSymbol& target, int references) {
  const ElfImage::Symbol& code = image.symbols().at(symbol);
  const std::uint64_t sectionAddress = codeAddress - code.value;
  int found = 0;
  for (const ElfImage::Relocation& relocation : code.section->relocations) {
    if (!relocation.name || relocation.name != target.name) continue;
    ASSERT_TRUE(relocation.kind == RelocationKind::Rel32Lo || relocation.kind == RelocationKind::Rel32Hi);
    const std::uint64_t place = sectionAddress + relocation.offset;
    const std::uint64_t distance = target.address + static_cast<std::uint64_t>(relocation.addend) - place;
    const auto wanted =
        static_cast<std::uint32_t>(relocation.kind == RelocationKind::Rel32Lo ? distance : distance >> 32);
    std::uint32_t patched = 0;
    std::memcpy(&patched, reinterpret_cast<const void*>(place), sizeof patched);
    EXPECT_EQ(patched, wanted) << "at section offset " << relocation.offset;
    ++found;
  }
  EXPECT_EQ(found, references);
}

void expectOnDevice0(std::uint64_t address, AddressKind kind, const char* what) {
  const AddressClass addressClass = classifyAddress(address);
  EXPECT_EQ(addressClass.kind, kind) << what;
  EXPECT_EQ(addressClass.device, 0) << what;
}

QUORVANE_CHILD_TEST(CompiledCodeChild, LoadsLinksAndResolves) {
  const char* arch = childArchitecture();
  ASSERT_NE(arch, nullptr) << "the parent names the architecture";
  SCOPED_TRACE(arch);
  // Registered images must outlive the registry, as embedded code does.
  static std::unique_ptr<OwnedImage> sample = compiledImage("sample_kernels", arch);
  const std::uint8_t machine = sample->image.machineId();
  // countHits calls a function the object leaves to another one; every
  // kernel shares its text section, so nothing is ready until it exists.
  static const Bytes helper = CodeImage(machine).define("classify", elf::bindGlobal).writer.build();

  int count = 0;
  ASSERT_EQ(cuDeviceGetCount(&count), CUDA_SUCCESS);
  ASSERT_EQ(count, 1);
  LibraryContext& context = *LibraryContext::get(false);
  ASSERT_EQ(context.getInitError(), nullptr);

  CodeObjectRegistry& application = *context.applicationCodeObjects;
  const std::uint32_t scope = application.nextScopeId();
  context.registerKernelElf(helper.data(), helper.size(), scope);
  context.registerKernelElf(sample->bytes.data(), sample->bytes.size(), scope);
  ASSERT_EQ(application.images().size(), 2u);

  const std::lock_guard<std::recursive_mutex> lock(application.mutex());
  const KernelDescriptorSymbol* descriptor = application.lookupKernelDescriptor(0, "vectorAdd.kd", scope);
  ASSERT_NE(descriptor, nullptr);
  ASSERT_NE(application.existingLinker(0), nullptr) << "the lookup links device 0";
  ASSERT_EQ(descriptor->size, descriptorSize);
  expectOnDevice0(descriptor->address, AddressKind::DeviceData, "kernel descriptor");
  const PointerInfo info = context.allocationRegistry->getPointerInfo(descriptor->address);
  EXPECT_EQ(info.type, PointerMemoryType::RuntimeAllocation) << "an address in the runtime's device regions";
  EXPECT_EQ(info.deviceLocal, static_cast<MemoryDevice*>(context.devices[0]->memory.get()));

  std::vector<std::byte> expected = symbolBytes(*application.images()[1], "vectorAdd.kd");
  std::vector<std::byte> loaded = deviceBytes(descriptor->address, descriptorSize);
  std::int64_t entryOffset = 0;
  std::memcpy(&entryOffset, loaded.data() + entryOffsetField, sizeof entryOffset);
  const LinkedSymbol* code = application.lookupSymbol(0, "vectorAdd", scope, false);
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(descriptor->address + static_cast<std::uint64_t>(entryOffset), code->address)
      << "the entry offset reaches the kernel's code";
  expectOnDevice0(code->address, AddressKind::DeviceCode, "kernel code");
  EXPECT_EQ(withoutRelocatedBytes(application.images()[1]->symbols().at("vectorAdd"),
                                  deviceBytes(code->address, code->size)),
            withoutRelocatedBytes(application.images()[1]->symbols().at("vectorAdd"),
                                  symbolBytes(*application.images()[1], "vectorAdd")))
      << "the kernel's code, as the object has it where no relocation patches it";
  // Apart from the relocated entry offset, the descriptor is the object's.
  std::memset(expected.data() + entryOffsetField, 0, sizeof entryOffset);
  std::memset(loaded.data() + entryOffsetField, 0, sizeof entryOffset);
  EXPECT_EQ(loaded, expected);

  // The global variable vectorAdd reads, with its initial value 0.5.
  const LinkedSymbol* bias = application.lookupSymbol(0, "bias", scope, false);
  ASSERT_NE(bias, nullptr);
  expectPcRelativeReferences(*application.images()[1], "vectorAdd", code->address, *bias, 2);
  expectOnDevice0(bias->address, AddressKind::DeviceData, "global variable");
  ASSERT_EQ(bias->size, sizeof(float));
  float value = 0;
  std::memcpy(&value, reinterpret_cast<const void*>(bias->address), sizeof value);
  EXPECT_EQ(value, 0.5f);

  // The managed variable lives in managed memory, with the initial value
  // its information object gives.
  auto managed = context.managedVariables.find({0u, "hitCount"});
  ASSERT_NE(managed, context.managedVariables.end());
  EXPECT_EQ(classifyAddress(managed->second.address).kind, AddressKind::ManagedSmall);
  int hits = 0;
  std::memcpy(&hits, reinterpret_cast<const void*>(managed->second.address), sizeof hits);
  EXPECT_EQ(hits, 7);
}

class CompiledCodeOnDevice : public ::testing::TestWithParam<const char*> {};

TEST_P(CompiledCodeOnDevice, LoadsLinksAndResolves) {
  const std::string arch = GetParam();
  auto result = quorvane::testing::runSelf(
      "CompiledCodeChild.LoadsLinksAndResolves",
      {{"QUORVANE_CODE_DEVICE_ARCH", arch}, {"QVSIM_TOPOLOGY", "gpu name=" + arch}}, {"VELDO_AMD_XNACK", "QVSIM_FAIL"});
  quorvane::testing::expectChildPassed(result);
}

INSTANTIATE_TEST_SUITE_P(Architectures, CompiledCodeOnDevice,
                         ::testing::Values("gfx906", "gfx90a", "gfx942", "gfx1030", "gfx1100", "gfx1200"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace quorvane::test
