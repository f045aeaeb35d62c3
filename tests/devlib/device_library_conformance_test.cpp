// Every built device library, loaded as the runtime loads it: the code
// objects it registers and their kernels (names, descriptors, kernel
// information), the kernels' registration, and its trap-handler code.
#include <dlfcn.h>
#include <elf.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvane/device_library.h>
#include <quorvane/library_context.h>

#include "built_libraries.h"
#include "code/elf_image.h"
#include "code/elf_kinds.h"
#include "code/host_symbol_registry.h"
#include "code/registered_symbols.h"
#include "foundation/isa_table.h"
#include "engine/kernel_launch_node.h"
#include "engine/node.h"

namespace quorvane {
namespace {

// rfind with position 0 works as a prefix test: "gfx90a" and "gfx942" give 64, while "gfx1030"
// gives 32.
unsigned waveSize(const std::string& arch) { return arch.rfind("gfx9", 0) == 0 ? 64 : 32; }

/// The names the kernels must carry, built here from their template
/// arguments independently of the library.
std::string kernelName(unsigned a, unsigned b, unsigned c, unsigned d, unsigned wave, const char* parameters) {
  // s is 1 and x is 1024 only when d is 1; otherwise s is 0 and x is the wave size. For example,
  // (16, 16, 16, 2) with a wave of 64 gives ...ELj2ELj0ELj0ELj1ELj64ELj0ELj1E...
  const unsigned s = d == 1 ? 1 : 0;
  const unsigned x = d == 1 ? 1024 : wave;
  std::ostringstream name;
  // Each unsigned template argument is mangled as Lj<value>E. The constant 0 and the 1s between
  // the arguments are fixed parts of every name.
  name << "_ZN12_GLOBAL__N_16kernelILj" << a << "ELj" << b << "ELj" << c << "ELj" << d << "ELj0ELj" << s
       << "ELj1ELj" << x << "ELj" << s << "ELj1EEEv" << parameters;
  return name.str();
}

// The record is copied straight into a vector of these, so the struct is two 32-bit words, 8 bytes
// per parameter. The defaulted == lets whole vectors be compared.
struct Parameter {
  std::uint32_t offset, size;
  bool operator==(const Parameter&) const = default;
};

// The kernels are listed in the order the names are built; each must be found in the object's
// symbols. maxBlock is compared with the value read from each kernel's information record.
struct ExpectedObject {
  const char* what;
  std::vector<std::string> kernels;
  std::vector<Parameter> parameters;
  std::uint32_t maxBlock;
  /// Kernels from this index on take `laterParameters` (the tiled copies'
  /// per-mode kernels after the generic ones).
  std::size_t firstLater = SIZE_MAX;
  std::vector<Parameter> laterParameters;

  // For example, in group B the ten generic kernels at indexes 0-9 take `parameters`, and index 10
  // onwards takes `laterParameters`.
  const std::vector<Parameter>& parametersOf(std::size_t kernel) const {
    return kernel >= firstLater ? laterParameters : parameters;
  }
};

/// The tiled-copy group of a library: B carries the generic build, A, C
/// and D per-mode kernels.
char tiledCopyGroup(const std::string& arch) {
  static const std::set<std::string> groupB = {"gfx908",  "gfx90a",  "gfx942",  "gfx950",  "gfx1010", "gfx1011",
                                               "gfx1012", "gfx1031", "gfx1032", "gfx1034", "gfx1101", "gfx1102",
                                               "gfx1103", "gfx1150", "gfx1151", "gfx1152", "gfx1153"};
  static const std::set<std::string> groupA = {"gfx900", "gfx902", "gfx906", "gfx909"};
  // Lookups go in the order B, then A; anything else is D when it starts with "gfx12" and C
  // otherwise.
  if (groupB.count(arch)) return 'B';
  if (groupA.count(arch)) return 'A';
  return arch.compare(0, 5, "gfx12") == 0 ? 'D' : 'C';
}

/// Bytes of trap-handler code per architecture: the runtime places the
/// platform's handler right after them.
std::uint64_t trapHandlerSize(const std::string& arch) {
  static const std::vector<std::pair<std::uint64_t, std::set<std::string>>> sizes = {
      {14136, {"gfx900", "gfx902", "gfx906", "gfx908", "gfx909", "gfx90a"}},
      {14120, {"gfx942", "gfx950"}},
      {14216,
       {"gfx1010", "gfx1011", "gfx1012", "gfx1013", "gfx1030", "gfx1031", "gfx1032", "gfx1033", "gfx1034", "gfx1035",
        "gfx1036"}},
      {14220, {"gfx1100", "gfx1101", "gfx1102", "gfx1103", "gfx1150", "gfx1151", "gfx1152", "gfx1153"}},
      {18776, {"gfx1200", "gfx1201"}},
  };
  for (const auto& [bytes, architectures] : sizes)
    if (architectures.count(arch)) return bytes;
  // An unlisted architecture is recorded as a failure, and 0 is returned so the rest of that
  // library's checks still run.
  ADD_FAILURE() << "no trap-handler size for " << arch;
  return 0;
}

/// The tiled-copy object: the generic kernels (groups A, B and C), with the
/// 136-byte record, then the per-mode kernels of the group's modes: A 1-11
/// and 16-31, B and C 20-31, D 1-7, with the 48-byte record but in group B.
ExpectedObject expectedTiledCopy(char group) {
  ExpectedObject tiled{"tiled copy", {}, {{0, 136u}}, 1024};
  // Group D has no generic kernels. Every other group gets 5 element sizes × 2 directions = 10.
  if (group != 'D')
    for (unsigned e = 0; e <= 4; ++e)
      for (unsigned toLinear = 0; toLinear <= 1; ++toLinear)
        tiled.kernels.push_back("_ZN12_GLOBAL__N_122tiledCopyKernelGenericILh" + std::to_string(e) + "ELb" +
                                std::to_string(toLinear) + "EEEvNS_18TiledCopyArgumentsE");
  // firstLater is 10 for groups A, B and C and 0 for group D, so in D every kernel takes the later
  // record.
  tiled.firstLater = tiled.kernels.size();
  tiled.laterParameters = {{0, group == 'B' ? 136u : 48u}};
  for (unsigned mode = 0; mode < 32; ++mode) {
    // Group A covers modes 1-11 and 16-31 (27 modes), B and C cover modes 20-31 (12), and D covers
    // modes 1-7 (7). Each mode adds 10 kernels.
    const bool has = group == 'A' ? (mode >= 1 && mode <= 11) || mode >= 16
                     : group == 'D' ? mode >= 1 && mode <= 7
                                    : mode >= 20;
    if (!has) continue;
    for (unsigned e = 0; e <= 4; ++e)
      for (unsigned toLinear = 0; toLinear <= 1; ++toLinear)
        tiled.kernels.push_back("_ZN12_GLOBAL__N_115tiledCopyKernelILh" + std::to_string(mode) + "ELh" +
                                std::to_string(e) + "ELb" + std::to_string(toLinear) +
                                "EEEvNS_18TiledCopyArgumentsE");
  }
  return tiled;
}

// The order copy, tiled copy, fill, convert must match the order in which a library registers its
// objects, because the test pairs them by index.
std::vector<ExpectedObject> expectedObjects(unsigned wave, char tiledGroup = 'B') {
  ExpectedObject copy{"copy", {}, {{0, 72}}, 1024};
  // 6 triples × d 1-3 gives 18 copy kernels. The fill triples below give 21, and the conversion is
  // a single kernel with maxBlock 1.
  for (auto [a, b, c] : {std::array{16u, 16u, 16u}, {16u, 16u, 4u}, {16u, 16u, 1u}, {4u, 4u, 4u}, {4u, 4u, 1u},
                         {1u, 1u, 1u}})
    for (unsigned d = 1; d <= 3; ++d) copy.kernels.push_back(kernelName(a, b, c, d, wave, "NS_9ArgumentsE"));
  ExpectedObject fill{"fill", {}, {{0, 8}, {8, 4}, {16, 8}, {24, 8}, {32, 8}, {40, 8}, {48, 8}}, 1024};
  for (auto [a, b, c] : {std::array{16u, 16u, 16u}, {16u, 16u, 1u}, {1u, 4u, 4u}, {1u, 4u, 1u}, {1u, 2u, 2u},
                         {1u, 2u, 1u}, {1u, 1u, 1u}})
    for (unsigned d = 1; d <= 3; ++d) fill.kernels.push_back(kernelName(a, b, c, d, wave, "PSt4bytejmmmmm"));
  ExpectedObject convert{"convert", {"_ZN12_GLOBAL__N_121convertToDoubleKernelEPdPKf"}, {{0, 8}, {8, 8}}, 1};
  return {copy, expectedTiledCopy(tiledGroup), fill, convert};
}

TEST(DeviceLibraryConformance, TiledCopyKernelCountsPerGroup) {
  // The counts follow from the mode ranges: 10 + 27×10 = 280 for A, 10 + 12×10 = 130 for B and C,
  // and 7×10 = 70 for D.
  EXPECT_EQ(expectedTiledCopy('A').kernels.size(), 280u);
  EXPECT_EQ(expectedTiledCopy('B').kernels.size(), 130u);
  EXPECT_EQ(expectedTiledCopy('C').kernels.size(), 130u);
  EXPECT_EQ(expectedTiledCopy('D').kernels.size(), 70u);
  // Index 10 is the first per-mode kernel in C: mode 20, e 0, direction 0. In D, index 0 is mode 1
  // because there are no generic kernels.
  EXPECT_EQ(expectedTiledCopy('C').kernels[10],
            "_ZN12_GLOBAL__N_115tiledCopyKernelILh20ELh0ELb0EEEvNS_18TiledCopyArgumentsE");
  EXPECT_EQ(expectedTiledCopy('D').kernels[0],
            "_ZN12_GLOBAL__N_115tiledCopyKernelILh1ELh0ELb0EEEvNS_18TiledCopyArgumentsE");
  // toLinear is the inner loop, so index 1 is e 0 with direction 1.
  EXPECT_EQ(expectedTiledCopy('B').kernels[1],
            "_ZN12_GLOBAL__N_122tiledCopyKernelGenericILh0ELb1EEEvNS_18TiledCopyArgumentsE");
}

TEST(DeviceLibraryConformance, NamesFollowTheTemplateArguments) {
  EXPECT_EQ(expectedObjects(64)[0].kernels[0],
            "_ZN12_GLOBAL__N_16kernelILj16ELj16ELj16ELj1ELj0ELj1ELj1ELj1024ELj1ELj1EEEvNS_9ArgumentsE");
  EXPECT_EQ(expectedObjects(64)[0].kernels[1],
            "_ZN12_GLOBAL__N_16kernelILj16ELj16ELj16ELj2ELj0ELj0ELj1ELj64ELj0ELj1EEEvNS_9ArgumentsE");
  EXPECT_EQ(expectedObjects(32)[0].kernels[1],
            "_ZN12_GLOBAL__N_16kernelILj16ELj16ELj16ELj2ELj0ELj0ELj1ELj32ELj0ELj1EEEvNS_9ArgumentsE");
  // Fill's third triple (1, 4, 4) starts at index 6, so index 7 is its d = 2 kernel.
  EXPECT_EQ(expectedObjects(64)[2].kernels[7],
            "_ZN12_GLOBAL__N_16kernelILj1ELj4ELj4ELj2ELj0ELj0ELj1ELj64ELj0ELj1EEEvPSt4bytejmmmmm");
}

std::vector<Parameter> kernelInformation(const ElfImage& image, const ElfImage::Symbol& symbol,
                                         std::uint32_t& maxBlock) {
  // The record holds an 8-byte header whose low 32 bits are the maximum block size, then a 4-byte
  // count at offset 8, then count offset/size pairs from offset 12.
  const std::byte* bytes = symbol.section->data + symbol.value;
  std::uint64_t header = 0;
  std::uint32_t count = 0;
  std::memcpy(&header, bytes, 8);
  std::memcpy(&count, bytes + 8, 4);
  maxBlock = static_cast<std::uint32_t>(header);
  std::vector<Parameter> parameters(count);
  std::memcpy(parameters.data(), bytes + 12, count * sizeof(Parameter));
  (void)image;
  return parameters;
}

// Loading a library registers its code objects, each under a scope of its
// own and in order, and one handle per kernel under the kernel's name.
TEST(DeviceLibraryConformance, EveryLibraryRegistersItsKernels) {
  LibraryContext& context = *LibraryContext::get(false);
  // The test depends on nothing being initialized yet, so each load only appends to
  // pendingCodeObjects and the test can inspect them.
  ASSERT_EQ(context.initialized, 0) << "images queue until the initialization";
  for (const std::string& arch : test::builtArchitectures()) {
    SCOPED_TRACE(arch);
    // Libraries loaded in earlier iterations stay in the same context, so indexes are taken
    // relative to the count before this load.
    const std::size_t before = context.pendingCodeObjects.size();
    void* handle = test::openBuiltLibrary(arch);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto* object = static_cast<DeviceLibraryBase*>(dlsym(handle, "__quorvane_device_library_object"));
    ASSERT_NE(object, nullptr);

    const std::vector<ExpectedObject> expected = expectedObjects(waveSize(arch), tiledCopyGroup(arch));
    // Loading must append exactly one pending object per expected object, neither more nor fewer.
    ASSERT_EQ(context.pendingCodeObjects.size(), before + expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(expected[i].what);
      const LibraryContext::PendingCodeObject& pending = context.pendingCodeObjects[before + i];
      if (i > 0) {
        // Scopes must increase strictly from one object to the next in registration order.
        EXPECT_GT(pending.scope, context.pendingCodeObjects[before + i - 1].scope);
      }
      ElfImage image(pending.image, pending.size, pending.scope);
      ASSERT_NO_THROW(image.parse());
      EXPECT_EQ(image.machineId(), getIsaByName(arch).elfMachine);

      unsigned descriptors = 0;
      for (const auto& [name, symbol] : image.symbols())
        if (symbol.kind == ElfSymbolKind::KernelDescriptor) ++descriptors;
      // Counting descriptors catches kernels that are present but not expected, which the name
      // lookups below would miss.
      EXPECT_EQ(descriptors, expected[i].kernels.size());
      for (std::size_t k = 0; k < expected[i].kernels.size(); ++k) {
        const std::string& name = expected[i].kernels[k];
        SCOPED_TRACE(name);
        // Each kernel needs three symbols: its name, its descriptor (.kd) and its information
        // record (.ki).
        auto kernel = image.symbols().find(name);
        auto descriptor = image.symbols().find(name + ".kd");
        auto information = image.symbols().find(name + ".ki");
        ASSERT_NE(kernel, image.symbols().end());
        ASSERT_NE(descriptor, image.symbols().end());
        ASSERT_NE(information, image.symbols().end());
        EXPECT_EQ(descriptor->second.kind, ElfSymbolKind::KernelDescriptor);
        std::uint32_t maxBlock = 0;
        EXPECT_EQ(kernelInformation(image, information->second, maxBlock), expected[i].parametersOf(k));
        EXPECT_EQ(maxBlock, expected[i].maxBlock);

        // The kernel is looked up under the pending object's scope, and the handle must carry a
        // host pointer.
        RegisteredKernel* registered =
            context.kernelRegistry->getOrCreate(name, pending.scope, context.applicationCodeObjects.get(), nullptr);
        EXPECT_NE(registered->hostPointer, nullptr) << "registered with its host stub";
      }
    }

    // An empty region launches nothing, before anything reads the stream.
    alignas(64) static unsigned char noStreamBytes[64];
    // This Stream is never constructed; it is zeroed static storage. Every call below must return
    // a null node without reading it.
    Stream& noStream = *reinterpret_cast<Stream*>(noStreamBytes);
    const KernelArgsLoc pooled{};
    EXPECT_EQ(object->copyMemory(noStream, pooled, nullptr, nullptr, 0, 1, 1, 0, 0, 0, 0, false, false).node, nullptr);
    EXPECT_EQ(object->copyMemory(noStream, pooled, nullptr, nullptr, 8, 1, 0, 0, 0, 0, 0, false, false).node, nullptr);
    EXPECT_EQ(object->fillMemory(noStream, pooled, nullptr, 0, 4, 0, 1, 0, 0).node, nullptr);
    EXPECT_EQ(object->tiledCopyMemory(noStream, pooled, nullptr, nullptr, 0, 0, 4, 0, 0, 0, 0, 2, 25, true).node,
              nullptr);

    // The conversion launches through the runtime's launch function (run on
    // a device by the on-device test; here the runtime has no platform).
    EXPECT_NE(dlsym(handle, "_ZN8quorvane21deviceConvertToDoubleEPdPKfP11CUstream_st"), nullptr) << "exported";

    // The trap handler begins with s_mov_b32 ttmp2, <literal> and s_mov_b32
    // ttmp3, <literal> (SOP1 opcode 3 on gfx10, 0 elsewhere), literals 0.
    const TrapHandlerCode trap = object->trapHandlerCode();
    EXPECT_EQ(trap.size, trapHandlerSize(arch));
    // At least four 32-bit words must be present before they are copied out.
    ASSERT_GE(trap.size, 16u);
    std::uint32_t words[4];
    std::memcpy(words, trap.code, sizeof words);
    // 0x300 is the opcode 3 from the comment above, placed at bit 8, and it is OR'd into both
    // words on gfx10.
    const std::uint32_t move = arch.rfind("gfx10", 0) == 0 ? 0x300 : 0;
    EXPECT_EQ(words[0], 0xBEEE00FFu | move);
    // Both literal words must be 0.
    EXPECT_EQ(words[1], 0u);
    EXPECT_EQ(words[2], 0xBEEF00FFu | move);
    EXPECT_EQ(words[3], 0u);
  }
}

/// The defined weak symbols of default visibility in a shared library's
/// dynamic symbol table.
std::set<std::string> weakExports(const std::string& path) {
  // The whole file is read into memory, and a file smaller than an ELF header yields an empty set.
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  if (bytes.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof header);
  // The section header at `index` is read from e_shoff + index × the header size.
  auto section = [&](unsigned index) {
    Elf64_Shdr shdr;
    std::memcpy(&shdr, bytes.data() + header.e_shoff + index * sizeof shdr, sizeof shdr);
    return shdr;
  };
  for (unsigned i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr symbols = section(i);
    // Only the dynamic symbol table is read, so symbols that appear only in the static table do
    // not count.
    if (symbols.sh_type != SHT_DYNSYM) continue;
    // The section's sh_link points to the string table that holds the names.
    const Elf64_Shdr strings = section(symbols.sh_link);
    // The loop bound keeps each whole entry inside the section, so a trailing partial entry is
    // skipped.
    for (std::uint64_t at = symbols.sh_offset; at + sizeof(Elf64_Sym) <= symbols.sh_offset + symbols.sh_size;
         at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, bytes.data() + at, sizeof symbol);
      // A symbol is kept only if it is weak, defined in this library, and of default visibility;
      // hidden or undefined weak symbols do not count.
      if (ELF64_ST_BIND(symbol.st_info) == STB_WEAK && symbol.st_shndx != SHN_UNDEF &&
          ELF64_ST_VISIBILITY(symbol.st_other) == STV_DEFAULT)
        names.insert(bytes.data() + strings.sh_offset + symbol.st_name);
    }
  }
  return names;
}

// Every library exports the swizzle-equation builders as weak symbols, so
// that several libraries loaded in one process each keep theirs.
TEST(DeviceLibraryConformance, TheBuildersAreExportedWeak) {
  const char* const builders[] = {
      "_ZN8quorvane20buildSwizzleEquationEjhhjjbj",  // buildSwizzleEquation
      "_ZN8quorvane24buildSwizzleEquationGfx9Ehhjjjj", // buildSwizzleEquationGfx9
      "_ZN8quorvane17buildGfx9Block256EhhRA40_m",      // buildGfx9Block256
      "_ZN8quorvane6detail15getPatInfoGfx10Ehjb",      // detail::getPatInfoGfx10
      "_ZN8quorvane6detail15getPatInfoGfx11Ehj",       // detail::getPatInfoGfx11
  };
  for (const std::string& arch : test::builtArchitectures()) {
    SCOPED_TRACE(arch);
    // The file is read directly from the build's library directory, without loading it.
    const std::set<std::string> weak = weakExports(test::buildPath("lib/libquorvane_" + arch + ".so"));
    // Each builder must appear in every library's weak exports.
    for (const char* name : builders) EXPECT_EQ(weak.count(name), 1u) << name;
  }
}

} // namespace
} // namespace quorvane
