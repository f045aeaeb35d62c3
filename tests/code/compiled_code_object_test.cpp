// Code objects compiled from CUDA-style sources by the LLVM toolchain, one
// per architecture family, read and decoded as the linker would.
#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "build_tree.h"
#include "code/elf_image.h"
#include "code/kernel_info.h"
#include "code/kernel_resource_usage.h"
#include "expect_code_error.h"

namespace quorvane::test {
namespace {

// A file that cannot be opened yields an empty vector, which SetUp treats as missing.
std::vector<char> readCodeObjectFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Names follow "<source>-<arch>.o", for example "sample_kernels-gfx90a.o", resolved through
// `compiledCodeObject`.
std::string objectPath(const std::string& source, const std::string& arch) {
  return compiledCodeObject(source + "-" + arch + ".o");
}

struct Architecture {
  const char* name;
  std::uint8_t machineId;
  bool wgpMode;
};

const Architecture architectures[] = {
    {"gfx906", 0x2f, false}, {"gfx90a", 0x3f, false},  {"gfx942", 0x4c, false},
    {"gfx1030", 0x36, true}, {"gfx1100", 0x41, true}, {"gfx1200", 0x48, true},
};

// `binding` uses ELF's numbers, 1 global and 2 weak; the template instances of fillValue are the
// weak ones.
struct ExpectedKernel {
  const char* name;
  std::uint32_t binding;
  std::uint32_t maxThreads;
  // Pairs are (offset, size) in the argument block. For scaleRecords, a 16-byte Record sits at 0,
  // a char at 16, and the double pointer at 24 after padding to 8.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> parameters;
};

/// The kernels of sample_kernels.cu with their parameters' (offset, size).
const ExpectedKernel sampleKernels[] = {
    {"vectorAdd", 1, 1024, {{0, 8}, {8, 8}, {16, 8}, {24, 4}}},
    {"_Z12scaleRecords6RecordcPd", 1, 256, {{0, 16}, {16, 1}, {24, 8}}},
    {"_Z9fillValueIiEvPT_S0_j", 2, 1024, {{0, 8}, {8, 4}, {12, 4}}},
    {"_Z9fillValueIdEvPT_S0_j", 2, 1024, {{0, 8}, {8, 8}, {16, 4}}},
    {"countHits", 1, 512, {{0, 8}, {8, 4}}},
};

// A symbol's value is its offset in its section's data, so this is only valid where the section
// has data; NOBITS sections have none.
const std::byte* bytesOf(const ElfImage::Symbol& symbol) { return symbol.section->data + symbol.value; }

class CompiledCodeObject : public testing::TestWithParam<Architecture> {
protected:
  // The ASSERT ends the test before the image is built, and `parse` must run before `symbols()` is
  // read.
  void SetUp() override {
    file = readCodeObjectFile(objectPath("sample_kernels", GetParam().name));
    ASSERT_FALSE(file.empty()) << "missing " << objectPath("sample_kernels", GetParam().name);
    image.emplace(file.data(), file.size(), 0);
    image->parse();
  }

  // Throws instead of failing quietly, so a missing symbol ends the test rather than handing back
  // a dangling reference.
  const ElfImage::Symbol& symbol(const std::string& name) {
    auto found = image->symbols().find(name);
    if (found == image->symbols().end())
      throw std::runtime_error("no symbol " + name);
    return found->second;
  }

  std::vector<char> file;
  // Optional because the image can only be built once the file has been read.
  std::optional<ElfImage> image;
};

TEST_P(CompiledCodeObject, HeaderNamesTheArchitectureAndTheImageItsSize) {
  EXPECT_EQ(image->machineId(), GetParam().machineId);
  // The size worked out from the header alone must match the whole file.
  EXPECT_EQ(ElfImage::computeSize(file.data()), file.size());
}

TEST_P(CompiledCodeObject, EveryKernelHasCodeDescriptorAndInformation) {
  for (const ExpectedKernel& kernel : sampleKernels) {
    SCOPED_TRACE(kernel.name);
    const ElfImage::Symbol& code = symbol(kernel.name);
    EXPECT_EQ(code.kind, ElfSymbolKind::Function);
    EXPECT_TRUE(code.section->exec);
    EXPECT_EQ(code.binding, kernel.binding);

    std::string descriptorName = std::string(kernel.name) + ".kd";
    const ElfImage::Symbol& descriptor = symbol(descriptorName);
    EXPECT_EQ(descriptor.kind, ElfSymbolKind::KernelDescriptor);
    EXPECT_EQ(descriptor.binding, kernel.binding);
    KernelResourceUsage usage =
        readKernelResourceUsage(bytesOf(descriptor), descriptor.size, image->machineId(), descriptorName);
    EXPECT_EQ(usage.wgpMode, GetParam().wgpMode);
    // Register counts vary with the architecture, so only lower bounds are checked.
    EXPECT_GE(usage.vgprCount, 4u);
    EXPECT_GE(usage.sgprCount, 16u);
    EXPECT_EQ(usage.privateSegmentSize, 0u);

    // The descriptor's code entry offset (byte 16) is patched to the kernel.
    bool entryPatched = false;
    // A relocation's name may be null, so it is tested before the comparison.
    for (const ElfImage::Relocation& relocation : descriptor.section->relocations)
      entryPatched |= relocation.name && relocation.name == std::string(kernel.name) &&
                      relocation.offset == descriptor.value + 16 && relocation.kind == RelocationKind::Rel64;
    EXPECT_TRUE(entryPatched);

    std::string infoName = std::string(kernel.name) + ".ki";
    const ElfImage::Symbol& infoSymbol = symbol(infoName);
    EXPECT_EQ(infoSymbol.kind, ElfSymbolKind::KernelInformation);
    KernelInfo info = readKernelInfo(bytesOf(infoSymbol), infoSymbol.size, infoName);
    EXPECT_EQ(info.maxThreadsPerBlock(), kernel.maxThreads);
    EXPECT_EQ(info.minimumGroupSegmentSize(), 0u);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> parameters;
    // Each parameter is packed into one 64-bit value and split by KernelInfo's accessors.
    for (std::uint64_t parameter : info.parameters)
      parameters.emplace_back(KernelInfo::parameterOffset(parameter), KernelInfo::parameterSize(parameter));
    EXPECT_EQ(parameters, kernel.parameters);
  }
}

TEST_P(CompiledCodeObject, VariablesAndManagedVariableInformation) {
  // The ".mi" symbol carries the managed variable's 4-byte initial value, here 7.
  const ElfImage::Symbol& managed = symbol("hitCount.mi");
  EXPECT_EQ(managed.kind, ElfSymbolKind::ManagedVariableInformation);
  ASSERT_EQ(managed.size, 4u);
  ASSERT_NE(managed.section->data, nullptr);
  std::int32_t initial;
  std::memcpy(&initial, bytesOf(managed), 4);
  EXPECT_EQ(initial, 7);

  const ElfImage::Symbol& counter = symbol("hitCount");
  EXPECT_EQ(counter.kind, ElfSymbolKind::Variable);
  EXPECT_EQ(counter.section->data, nullptr) << "zero-initialized variables live in NOBITS";
  EXPECT_EQ(symbol("bias").kind, ElfSymbolKind::Variable);
}

TEST_P(CompiledCodeObject, UndefinedFunctionIsReferencedButNotDefined) {
  // `classify` has no symbol of its own and appears only as a relocation name in countHits'
  // section.
  EXPECT_EQ(image->symbols().count("classify"), 0u);
  const ElfImage::Section* text = symbol("countHits").section;
  bool referenced = false;
  for (const ElfImage::Relocation& relocation : text->relocations)
    referenced |= relocation.name && std::string(relocation.name) == "classify";
  EXPECT_TRUE(referenced);
}

INSTANTIATE_TEST_SUITE_P(Architectures, CompiledCodeObject, testing::ValuesIn(architectures),
                         [](const testing::TestParamInfo<Architecture>& info) { return info.param.name; });

// Every ".kd" descriptor here must have a function named by dropping those 3 characters, and a
// ".ki" entry. `codeErrorOf` yields nullopt only when both readers finish without a code error.
TEST(CompiledLibrarySizedObject, EveryDescriptorHasItsKernelAndInformation) {
  std::vector<char> file = readCodeObjectFile(objectPath("many_kernels", "gfx90a"));
  ASSERT_GT(file.size(), 100000u);
  ElfImage image(file.data(), file.size(), 0);
  image.parse();

  std::size_t kernels = 0;
  for (const auto& [name, symbol] : image.symbols()) {
    if (symbol.kind != ElfSymbolKind::KernelDescriptor)
      continue;
    ++kernels;
    std::string base = name.substr(0, name.size() - 3);
    ASSERT_EQ(image.symbols().count(base), 1u) << base;
    const ElfImage::Symbol& info = image.symbols().at(base + ".ki");
    EXPECT_EQ(codeErrorOf([&] {
                readKernelResourceUsage(symbol.section->data + symbol.value, symbol.size, image.machineId(), name);
                readKernelInfo(info.section->data + info.value, info.size, base + ".ki");
              }),
              std::nullopt)
        << name;
  }
  // 15 × 5 + 8 = 83 descriptors are expected in this object.
  EXPECT_EQ(kernels, 15u * 5 + 8);
}

} // namespace
} // namespace quorvane::test
