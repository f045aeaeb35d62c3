// How the per-device linker resolves names across images: pending
// references and the readiness walk, weak and duplicate definitions, scopes,
// imports and exports, waiting for uploads, and the program-counter lookup.
#include <stdexcept>

#include <gtest/gtest.h>

#include "../expect_code_error.h"
#include "code/device_linker.h"
#include "host_code_device.h"
#include "test_images.h"

namespace quorvane::test {
namespace {

// Uploads are deferred (third argument true), so copies happen only when something waits for them.
// images owns the built ELF data the linker refers to; it is declared first, so it is destroyed
// after the linker and the device.
class DeviceLinkerTest : public testing::Test {
protected:
  ElfImage& keep(std::unique_ptr<OwnedImage> image) {
    images.push_back(std::move(image));
    return images.back()->image;
  }
  // Builds the image in the given scope, keeps it alive in the fixture, then links it.
  ElfImage& link(const CodeImage& code, std::uint32_t scope = 0) {
    ElfImage& image = keep(code.build(scope));
    linker.link(image);
    return image;
  }
  // Expected 302 text: each name is quoted on its own line, indented four spaces, in the order
  // given.
  std::string unresolvedMessage(const std::string& symbol, std::initializer_list<const char*> names) {
    std::string message = "Section containing symbol \"" + symbol + "\" reaches unresolved symbols: ";
    for (const char* name : names)
      message += std::string("\n    \"") + name + "\"";
    return message;
  }

  std::vector<std::unique_ptr<OwnedImage>> images;
  HostCodeDevice device{0, "gfx90a", true};
  DeviceLinker linker{device};
};

// Linking starts one deferred upload; the lookup waits for it, which copies the bytes and marks
// the section ready.
TEST_F(DeviceLinkerTest, UnrelocatedTextIsUploadedAtLinkAndReadyAfterTheWait) {
  link(CodeImage().define("kernel", elf::bindGlobal));
  EXPECT_EQ(device.uploadsInFlight(), 1u);
  const LinkedSymbol* kernel = linker.lookupSymbol("kernel", 0, false);
  ASSERT_NE(kernel, nullptr);
  EXPECT_TRUE(kernel->section->ready);
  EXPECT_EQ(device.uploadsInFlight(), 0u);
  EXPECT_EQ(device.read(kernel->address, 4), Bytes(4, std::byte{0xEE}));
  // The event was waited for once and let go; a second lookup waits for
  // nothing.
  EXPECT_EQ(device.waits, 1u);
  EXPECT_EQ(device.releases, 1u);
  linker.lookupSymbol("kernel", 0, false);
  EXPECT_EQ(device.waits, 1u);
}

// An upload that fails leaves the section's bytes unwritten: the lookup that
// waits for it fails rather than hand out a symbol nothing may run, and the
// next lookup waits for the upload started again.
TEST_F(DeviceLinkerTest, AFailedUploadFailsItsLookupAndIsStartedAgain) {
  link(CodeImage().define("kernel", elf::bindGlobal));
  // Makes the next wait on an unfinished upload fail once. The upload stays unfinished, so the
  // second lookup waits again and completes it.
  device.failingUploads = 1;
  EXPECT_THROW(linker.lookupSymbol("kernel", 0, false), std::runtime_error);
  EXPECT_EQ(device.releases, 1u) << "the failed upload was let go";
  const LinkedSymbol* kernel = linker.lookupSymbol("kernel", 0, false);
  ASSERT_NE(kernel, nullptr);
  EXPECT_EQ(device.read(kernel->address, 4), Bytes(4, std::byte{0xEE}));
  EXPECT_EQ(device.waits, 2u);
  // A linker that goes while an upload fails waits for it without throwing.
  link(CodeImage().define("other", elf::bindGlobal));
  // Set after the second link, so the failing wait is the one the linker's destructor makes at the
  // end of the test.
  device.failingUploads = 1;
}

TEST_F(DeviceLinkerTest, UndefinedCallStaysPendingUntilALaterImageDefinesIt) {
  // reference() without an offset patches the eight bytes at offset 48 of the section, which is
  // where the address of helper is read back below.
  link(CodeImage().define("kernel", elf::bindGlobal).reference("helper"));
  EXPECT_EQ(linker.pendingNames(), std::vector<std::string>{"helper"});
  EXPECT_EQ(codeErrorOf([&] { linker.lookupSymbol("kernel", 0, false); }),
            (CodeError{302, unresolvedMessage("kernel", {"helper"})}));

  link(CodeImage().define("helper", elf::bindGlobal));
  EXPECT_TRUE(linker.pendingNames().empty());
  const LinkedSymbol* kernel = linker.lookupSymbol("kernel", 0, false);
  const LinkedSymbol* helper = linker.lookupSymbol("helper", 0, false);
  EXPECT_EQ(device.readValue<std::uint64_t>(kernel->section->address() + 48), helper->address);
  EXPECT_EQ(kernel->section->dependencies.size(), 0u) << "the walk clears what it proved";
}

TEST_F(DeviceLinkerTest, ReadinessWalkReportsEveryUnresolvedNameItReaches) {
  // "kernel" reaches "middle" (resolved), which still waits for two names.
  link(CodeImage().define("middle", elf::bindGlobal).reference("zeta", 40).reference("alpha", 48));
  link(CodeImage().define("kernel", elf::bindGlobal).reference("middle"));
  // Although middle references zeta first, the message lists alpha before zeta.
  EXPECT_EQ(codeErrorOf([&] { linker.lookupSymbol("kernel", 0, false); }),
            (CodeError{302, unresolvedMessage("kernel", {"alpha", "zeta"})}));
}

TEST_F(DeviceLinkerTest, DescriptorSectionWalksToTheCodeItPointsAt) {
  // With no runtime linked, classify stays pending, so the descriptors cannot be ready while
  // kernel information still can be read.
  auto owned = compiledImage("sample_kernels", "gfx90a");
  linker.link(owned->image);
  EXPECT_EQ(linker.pendingNames(), std::vector<std::string>{"classify"});
  // The descriptors' section is complete itself but reaches the text.
  EXPECT_EQ(codeErrorOf([&] { linker.lookupKernelDescriptor("vectorAdd.kd", 0); }),
            (CodeError{302, unresolvedMessage("vectorAdd.kd", {"classify"})}));
  // Kernel information is not checked.
  const KernelInfo* info = linker.lookupKernelInfo("vectorAdd.ki", 0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->maxThreadsPerBlock(), 1024u);
}

// A scope-0 local is not offered to other images' pending references, and it cannot be found once
// its image is linked.
TEST_F(DeviceLinkerTest, LocalDefinitionDoesNotResolveAnotherImagesReference) {
  link(CodeImage().define("kernel", elf::bindGlobal).reference("helper"));
  link(CodeImage().define("helper", elf::bindLocal));
  EXPECT_EQ(linker.pendingNames(), std::vector<std::string>{"helper"});
  EXPECT_EQ(linker.lookupSymbol("helper", 0, false), nullptr) << "scope-0 locals are dropped after their link";
  link(CodeImage().define("helper", elf::bindGlobal));
  EXPECT_NE(linker.lookupSymbol("kernel", 0, false), nullptr);
}

// other is weak in scope 5, yet it resolves scope 2's reference, because a scope's weak
// definitions also enter the global table.
TEST_F(DeviceLinkerTest, WeakDefinitionResolvesEarlierImagesReferences) {
  // Template instances are weak: a later image's instance must serve the
  // calls of an earlier one, in scope 0 and in a scope of its own.
  link(CodeImage().define("kernel", elf::bindGlobal).reference("instance"));
  link(CodeImage().define("scoped", elf::bindGlobal).reference("other"), 2);
  link(CodeImage().define("instance", elf::bindWeak));
  link(CodeImage().define("other", elf::bindWeak), 5);
  EXPECT_TRUE(linker.pendingNames().empty());
  const LinkedSymbol* kernel = linker.lookupSymbol("kernel", 0, false);
  EXPECT_EQ(device.readValue<std::uint64_t>(kernel->section->address() + 48),
            linker.lookupSymbol("instance", 0, false)->address);
  EXPECT_NE(linker.lookupSymbol("scoped", 2, false), nullptr);
}

// The local helper sits at offset 16 of the same section, so the slot at 48 receives the section
// address plus 16.
TEST_F(DeviceLinkerTest, LocalDefinitionResolvesItsOwnImage) {
  CodeImage code;
  code.define("kernel", elf::bindGlobal).define("helper", elf::bindLocal, 16, 16).reference("helper");
  link(code);
  const LinkedSymbol* kernel = linker.lookupSymbol("kernel", 0, false);
  EXPECT_EQ(device.readValue<std::uint64_t>(kernel->section->address() + 48), kernel->section->address() + 16);
}

// Each row links "f" twice, first at section offset 0 and then at offset 8, so the offset of the
// found symbol tells whose definition a lookup returns.
struct DefinitionCase {
  const char* name;
  std::uint8_t firstBinding;
  std::uint32_t firstScope;
  std::uint8_t secondBinding;
  std::uint32_t secondScope;
  /// Empty when both link.
  const char* error;
  /// Whose definition a scope-0 lookup finds: 1, 2, or 0 for none.
  int winner;
};

// Rows to note: a global after a weak one is refused, scope-0 locals are never found, and a global
// beside another scope's local wins with winner 2.
const DefinitionCase definitionCases[] = {
    {"GlobalTwice", elf::bindGlobal, 0, elf::bindGlobal, 0, "Duplicate global symbol: \"f\"", 1},
    {"GlobalAfterWeak", elf::bindWeak, 0, elf::bindGlobal, 0, "Duplicate global symbol: \"f\"", 1},
    {"WeakAfterGlobalIsDropped", elf::bindGlobal, 0, elf::bindWeak, 0, "", 1},
    {"WeakTwiceKeepsTheFirst", elf::bindWeak, 0, elf::bindWeak, 0, "", 1},
    {"LocalTwiceInScopeZero", elf::bindLocal, 0, elf::bindLocal, 0, "", 0},
    {"LocalTwiceInOneScope", elf::bindLocal, 3, elf::bindLocal, 3, "Duplicate local symbol: \"f\"", 0},
    {"LocalsOfTwoScopes", elf::bindLocal, 3, elf::bindLocal, 4, "", 0},
    {"GlobalBesideAnotherScopesLocal", elf::bindLocal, 2, elf::bindGlobal, 0, "", 2},
};

class DefinitionRule : public DeviceLinkerTest, public testing::WithParamInterface<DefinitionCase> {};

TEST_P(DefinitionRule, SecondDefinitionFollowsTheRule) {
  const DefinitionCase& row = GetParam();
  link(CodeImage().define("f", row.firstBinding, 0, 8), row.firstScope);
  std::optional<CodeError> error =
      codeErrorOf([&] { link(CodeImage().define("f", row.secondBinding, 8, 8), row.secondScope); });
  // An empty error string has a zero first character, so this branch expects no error.
  if (*row.error)
    EXPECT_EQ(error, (CodeError{200, row.error}));
  else
    EXPECT_EQ(error, std::nullopt);
  const LinkedSymbol* found = linker.lookupSymbol("f", 0, false);
  if (row.winner == 0) {
    EXPECT_EQ(found, nullptr);
    return;
  }
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->address - found->section->address(), row.winner == 1 ? 0u : 8u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DefinitionRule, testing::ValuesIn(definitionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Linking in scope 3 makes four scopes, 0 to 3. Scope 7 is beyond them, yet it still falls back to
// scope 0 for "shared", but it never sees scope 3's local.
TEST_F(DeviceLinkerTest, LookupsFallBackFromTheirScopeToScopeZero) {
  link(CodeImage().define("helper", elf::bindLocal, 0, 8).define("shared", elf::bindGlobal, 8, 8), 3);
  EXPECT_EQ(linker.scopeCount(), 4u);
  EXPECT_NE(linker.lookupSymbol("helper", 3, false), nullptr);
  EXPECT_EQ(linker.lookupSymbol("helper", 0, false), nullptr);
  EXPECT_EQ(linker.lookupSymbol("helper", 2, false), nullptr);
  EXPECT_EQ(linker.lookupSymbol("shared", 7, false), linker.lookupSymbol("shared", 0, false));
  EXPECT_EQ(linker.lookupSymbol("helper", 7, false), nullptr);
}

TEST_F(DeviceLinkerTest, WeakDefinitionOfAScopeAlsoEntersTheGlobalTable) {
  link(CodeImage().define("w", elf::bindWeak), 2);
  const LinkedSymbol* inScope = linker.lookupSymbol("w", 2, false);
  ASSERT_NE(inScope, nullptr);
  EXPECT_TRUE(inScope->weak);
  EXPECT_EQ(linker.lookupSymbol("w", 0, false)->address, inScope->address);
}

// The imported classify completes the text the descriptors reach. ".kd" names answer lookupSymbol
// only when its last argument is true.
TEST_F(DeviceLinkerTest, KernelDescriptorsAnswerSymbolLookupsOnlyWhenAsked) {
  auto owned = compiledImage("sample_kernels", "gfx90a");
  linker.link(owned->image);
  LinkedSymbol classify{"classify", 0x1000, 4, false, nullptr};
  const LinkedSymbol* imports[] = {&classify};
  linker.importGlobalSymbols(imports, 1);
  EXPECT_EQ(linker.lookupSymbol("vectorAdd.kd", 0, false), nullptr);
  const LinkedSymbol* descriptor = linker.lookupSymbol("vectorAdd.kd", 0, true);
  ASSERT_NE(descriptor, nullptr);
  EXPECT_EQ(descriptor, linker.lookupKernelDescriptor("vectorAdd.kd", 0));
  EXPECT_EQ(linker.collectKernelDescriptors().size(), std::size(sampleKernelNames));
}

// The imported address is written straight into the slot at 48. Having no section, the import adds
// no dependency to the kernel's section.
TEST_F(DeviceLinkerTest, ImportResolvesPendingSectionsWithoutADependency) {
  link(CodeImage().define("kernel", elf::bindGlobal).reference("external"));
  LinkedSymbol external{"external", 0x123456789a, 8, false, nullptr};
  const LinkedSymbol* imports[] = {&external};
  linker.importGlobalSymbols(imports, 1);
  const LinkedSymbol* kernel = linker.lookupSymbol("kernel", 0, false);
  EXPECT_EQ(device.readValue<std::uint64_t>(kernel->section->address() + 48), 0x123456789aull);
  const LinkedSymbol* imported = linker.lookupSymbol("external", 0, false);
  EXPECT_EQ(imported->section, nullptr);
  EXPECT_NE(imported, &external) << "the linker keeps its own copy";
}

// A weak import over a local weak definition is ignored, leaving the linked address. A strong
// import, or a weak one over a strong definition, fails as a duplicate.
TEST_F(DeviceLinkerTest, ImportClashesAreRefusedExceptWeakAgainstWeak) {
  link(CodeImage().define("strong", elf::bindGlobal, 0, 8).define("soft", elf::bindWeak, 8, 8));
  LinkedSymbol softImport{"soft", 0x1000, 8, true, nullptr};
  LinkedSymbol strongImport{"strong", 0x2000, 8, false, nullptr};
  LinkedSymbol weakOverStrong{"strong", 0x3000, 8, true, nullptr};
  const LinkedSymbol* soft[] = {&softImport};
  linker.importGlobalSymbols(soft, 1);
  EXPECT_NE(linker.lookupSymbol("soft", 0, false)->address, 0x1000u);
  const LinkedSymbol* strong[] = {&strongImport};
  EXPECT_EQ(codeErrorOf([&] { linker.importGlobalSymbols(strong, 1); }),
            (CodeError{200, "Duplicate global symbol: \"strong\""}));
  const LinkedSymbol* weak[] = {&weakOverStrong};
  EXPECT_EQ(codeErrorOf([&] { linker.importGlobalSymbols(weak, 1); }),
            (CodeError{200, "Duplicate global symbol: \"strong\""}));
}

// waiting still needs missing and local belongs to scope 1, so only the imported and the ready
// global are exported, in that order here.
TEST_F(DeviceLinkerTest, ExportOffersImportedAndReadyGlobalsOnly) {
  link(CodeImage().define("ready", elf::bindGlobal));
  link(CodeImage().define("waiting", elf::bindGlobal).reference("missing"));
  link(CodeImage().define("local", elf::bindLocal), 1);
  LinkedSymbol imported{"imported", 0x1000, 8, false, nullptr};
  const LinkedSymbol* imports[] = {&imported};
  linker.importGlobalSymbols(imports, 1);
  std::vector<std::string> names;
  for (const LinkedSymbol* symbol : linker.exportGlobalSymbols())
    names.push_back(symbol->name);
  EXPECT_EQ(names, (std::vector<std::string>{"imported", "ready"}));
}

// "second" spans offsets 16 to 48. sectionOffset reports where the symbol starts in its section
// (16), not where the program counter falls. The end is exclusive, so address + 32 matches
// nothing.
TEST_F(DeviceLinkerTest, ProgramCounterFindsSymbolImageAndSectionOffset) {
  CodeImage code;
  ElfImage& image = link(code.define("first", elf::bindGlobal, 0, 16).define("second", elf::bindGlobal, 16, 32));
  const LinkedSymbol* second = linker.lookupSymbol("second", 0, false);
  CodeSymbolInfo info = linker.findSymbolForPc(second->address + 5);
  EXPECT_EQ(info.symbol, second);
  EXPECT_EQ(info.offset, 5u);
  EXPECT_EQ(info.scope, 0u);
  EXPECT_EQ(info.image, &image);
  EXPECT_EQ(info.section, second->section->source);
  EXPECT_EQ(info.sectionOffset, 16u);
  CodeSymbolInfo past = linker.findSymbolForPc(second->address + 32);
  EXPECT_EQ(past.symbol, nullptr);
}

// The child linker imports a symbol covering the same addresses as the kernel. The device-wide
// search returns the image-backed kernel, while the child alone can only report the import, with
// no image or section.
TEST_F(DeviceLinkerTest, DeviceWideProgramCounterLookupPrefersAnImageSection) {
  LinkedSymbol imported{"imported", 0, 64, false, nullptr};
  link(CodeImage().define("kernel", elf::bindGlobal, 0, 64));
  const LinkedSymbol* kernel = linker.lookupSymbol("kernel", 0, false);
  imported.address = kernel->address;
  DeviceLinker child(device);
  const LinkedSymbol* imports[] = {&imported};
  child.importGlobalSymbols(imports, 1);

  CodeSymbolInfo info = findCodeSymbolForPc(kernel->address + 8, device);
  EXPECT_EQ(info.symbol, kernel);
  EXPECT_NE(info.image, nullptr);
  CodeSymbolInfo onlyImported = child.findSymbolForPc(kernel->address + 8);
  EXPECT_EQ(onlyImported.image, nullptr);
  EXPECT_EQ(onlyImported.section, nullptr);
  EXPECT_EQ(onlyImported.offset, 8u);
}

// The allocator fills new blocks with 0xCD, so reading 24 zero bytes shows the zeroing upload ran
// during the lookup's wait.
TEST_F(DeviceLinkerTest, NoBitsSectionIsZeroedOnTheDevice) {
  ElfWriter writer;
  std::uint32_t bss = writer.addNoBits(".bss", 24);
  writer.addSymbol({"counter", elf::typeObject, elf::bindGlobal, static_cast<std::uint16_t>(bss), 8, 16});
  ElfImage& image = keep(std::make_unique<OwnedImage>(writer.build(), 0));
  linker.link(image);
  const LinkedSymbol* counter = linker.lookupSymbol("counter", 0, false);
  EXPECT_EQ(device.read(counter->section->address(), 24), Bytes(24, std::byte{0}));
}

// A section without the alloc flag and without relocations needs no upload, so the lookup returns
// without error.
TEST_F(DeviceLinkerTest, SymbolInAnUnloadedSectionWithoutRelocationsIsReady) {
  ElfWriter writer;
  std::uint32_t note = writer.addSection(".note.extra", elf::sectionProgBits, 0, Bytes(16, std::byte{1}));
  writer.addSymbol({"marker", elf::typeObject, elf::bindGlobal, static_cast<std::uint16_t>(note), 0, 8});
  ElfImage& image = keep(std::make_unique<OwnedImage>(writer.build(), 0));
  linker.link(image);
  EXPECT_EQ(codeErrorOf([&] { EXPECT_NE(linker.lookupSymbol("marker", 0, false), nullptr); }), std::nullopt);
}

TEST_F(DeviceLinkerTest, KernelInformationWithoutFileBytesIsRefused) {
  ElfWriter writer;
  std::uint32_t bss = writer.addNoBits(".bss", 32);
  writer.addSymbol({"k.ki", elf::typeObject, elf::bindGlobal, static_cast<std::uint16_t>(bss), 0, 20});
  ElfImage& image = keep(std::make_unique<OwnedImage>(writer.build(), 0));
  EXPECT_EQ(codeErrorOf([&] { linker.link(image); }),
            (CodeError{200, "Symbol k.ki lies in a section without contents"}));
}

// The text goes to the code region at 16-byte alignment; the .rodata section asks the data region
// for its own 256.
TEST_F(DeviceLinkerTest, SectionsAskForTheirAlignmentFromTheirRegion) {
  ElfWriter writer;
  std::uint32_t data =
      writer.addSection(".rodata", elf::sectionProgBits, elf::flagAlloc, Bytes(8, std::byte{2}), 256);
  writer.addSymbol({"constant", elf::typeObject, elf::bindGlobal, static_cast<std::uint16_t>(data), 0, 8});
  link(CodeImage().define("kernel", elf::bindGlobal));
  linker.link(keep(std::make_unique<OwnedImage>(writer.build(), 0)));
  EXPECT_EQ(device.code.alignments, std::vector<std::uint64_t>{16});
  EXPECT_EQ(device.data.alignments, std::vector<std::uint64_t>{256});
}

// Leaving the inner scope destroys the linker, which waits for its pending uploads, unregisters
// from the device and frees its memory in both regions.
TEST(DeviceLinkerLifetime, DestructionWaitsForUploadsLeavesTheDeviceAndFreesMemory) {
  HostCodeDevice device(0, "gfx90a", true);
  auto owned = compiledImage("sample_kernels", "gfx90a");
  {
    DeviceLinker linker(device);
    EXPECT_EQ(device.linkers(), std::set<DeviceLinker*>{&linker});
    linker.link(owned->image);
    EXPECT_GT(device.uploadsInFlight(), 0u);
    EXPECT_FALSE(device.code.live.empty());
  }
  EXPECT_EQ(device.uploadsInFlight(), 0u);
  EXPECT_TRUE(device.linkers().empty());
  EXPECT_TRUE(device.code.live.empty());
  EXPECT_TRUE(device.data.live.empty());
}

} // namespace
} // namespace quorvane::test
