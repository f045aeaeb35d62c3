// Code-object registries: linking on first use, the parent chain and its
// snapshot import, explicit devices, the not-found message, managed-variable
// records, and move assignment.
#include <functional>
#include <list>
#include <set>

#include <gtest/gtest.h>

#include "../expect_code_error.h"
#include "code/code_object_registry.h"
#include "host_code_device.h"
#include "test_images.h"

namespace quorvane::test {
namespace {

// Builds the full text of a failed lookup's error. An empty kind drops both the kind word and its
// space: kind "" gives "No symbol \"x\"", while "kernel descriptor" gives "No kernel descriptor
// symbol \"x\"". The architecture in parentheses is the one of the device at the given ordinal.
std::string notFound(const std::string& kind, const std::string& name, unsigned scope, int ordinal,
                     const std::string& arch) {
  return "No " + kind + (kind.empty() ? "" : " ") + "symbol \"" + name + "\" (in scope " + std::to_string(scope) +
         ") for device " + std::to_string(ordinal) + " (" + arch +
         "). Possible causes include:\n - This program compiled for the wrong GPU architecture.\n"
         " - Macros (e.g: __CUDA_ARCH__) made the host and device versions of the TU different.\n"
         " - A needed RTC program has not been properly compiled and given to the library.\n";
}

/// The runtime registry provides `classify`; the application registry below
/// it gets the compiled sample kernels.
class CodeObjectRegistryTest : public testing::Test {
protected:
  // Two gfx90a devices make ordinals 0 and 1 valid, which is why the out-of-range messages say "(2
  // devices)". The assertion stops the test before any registration is handed an empty sample
  // image.
  void SetUp() override {
    environment.addDevice("gfx90a");
    environment.addDevice("gfx90a");
    runtimeImage = CodeImage().define("classify", elf::bindGlobal).writer.build();
    sample = readFile(compiledCodeObject("sample_kernels-gfx90a.o"));
    ASSERT_FALSE(sample.empty());
  }
  // With ordinal -1 an image joins no linker at once; linkers appear on the first lookup per
  // device. An explicit ordinal links at once instead.
  void registerRuntime() { runtime.registerImage(runtimeImage.data(), runtimeImage.size(), 0, -1); }
  void registerSample(std::uint32_t scope = 1, std::int32_t ordinal = -1) {
    application.registerImage(sample.data(), sample.size(), scope, ordinal);
  }

  /// Registered images stay valid as long as their registries.
  Bytes& keep(Bytes bytes) { return kept.emplace_back(std::move(bytes)); }

  // Members are built in this order and destroyed in reverse. Both registries hold a reference to
  // environment, and application holds &runtime, so both come later. The image bytes outlive both
  // registries because they are declared earlier.
  TestEnvironment environment;
  std::list<Bytes> kept;
  Bytes runtimeImage;
  Bytes sample;
  // The third argument is where the scope counter starts; nullptr makes runtime the top of the
  // parent chain.
  CodeObjectRegistry runtime{environment, nullptr, 0};
  CodeObjectRegistry application{environment, &runtime, 0};
};

// Only the first lookup on device 0 creates linkers, in the application and in its parent. Device
// 1 stays untouched. The imported classify has no section and carries the runtime's address.
TEST_F(CodeObjectRegistryTest, FirstLookupCreatesTheLinkerImportsTheParentAndLinks) {
  registerRuntime();
  registerSample();
  EXPECT_EQ(application.existingLinker(0), nullptr);
  EXPECT_EQ(runtime.existingLinker(0), nullptr);

  const LinkedSymbol* kernel = application.lookupSymbol(0, "countHits", 1, true);
  ASSERT_NE(kernel, nullptr);
  EXPECT_NE(application.existingLinker(0), nullptr);
  EXPECT_NE(runtime.existingLinker(0), nullptr);
  EXPECT_EQ(application.existingLinker(1), nullptr);
  // The runtime's function, imported into the application's linker.
  const LinkedSymbol* classify = application.lookupSymbol(0, "classify", 1, true);
  EXPECT_EQ(classify->section, nullptr);
  EXPECT_EQ(classify->address, runtime.lookupSymbol(0, "classify", 0, true)->address);
  EXPECT_EQ(application.lookupKernelInfo(0, "countHits.ki", 1)->maxThreadsPerBlock(), 512u);
}

// The lookup of vectorAdd.ki creates device 0's linker before the runtime is registered, so
// classify is never imported there. countHits then fails with the unresolved-reference code 302.
TEST_F(CodeObjectRegistryTest, ParentGlobalsAreASnapshotTakenWhenTheLinkerIsCreated) {
  registerSample();
  application.lookupKernelInfo(0, "vectorAdd.ki", 1);
  registerRuntime();
  EXPECT_EQ(codeErrorOf([&] { application.lookupSymbol(0, "countHits", 1, true); })->code, 302);
  // A device whose linker is created now sees it.
  EXPECT_NE(application.lookupSymbol(1, "countHits", 1, true), nullptr);
}

// A registry two levels below the runtime, with scope counter 7, still finds classify by walking
// module, then application, then runtime.
TEST_F(CodeObjectRegistryTest, LookupsWalkUpTheChain) {
  registerRuntime();
  CodeObjectRegistry module(environment, &application, 7);
  EXPECT_EQ(module.lookupSymbol(0, "classify", 1, false)->address,
            runtime.lookupSymbol(0, "classify", 0, false)->address);
}

// One failing lookup: its test name, the call to run, and the CodeError it must raise.
struct MissingCase {
  const char* name;
  std::function<void(CodeObjectRegistry&)> lookup;
  CodeError error;
};

// A plain symbol lookup never answers a ".kd" name, so its message names the kind
// "non-kernel-descriptor". Bad ordinals fail with 101 before any name is searched, whether too
// high (5) or negative (-1).
const MissingCase missingCases[] = {
    {"Symbol", [](CodeObjectRegistry& r) { r.lookupSymbol(1, "nothing", 3, true); },
     {200, notFound("", "nothing", 3, 1, "gfx90a")}},
    {"SymbolWithoutDescriptors", [](CodeObjectRegistry& r) { r.lookupSymbol(0, "vectorAdd.kd", 1, false); },
     {200, notFound("non-kernel-descriptor", "vectorAdd.kd", 1, 0, "gfx90a")}},
    {"KernelDescriptor", [](CodeObjectRegistry& r) { r.lookupKernelDescriptor(1, "nothing.kd", 3); },
     {200, notFound("kernel descriptor", "nothing.kd", 3, 1, "gfx90a")}},
    {"KernelInformation", [](CodeObjectRegistry& r) { r.lookupKernelInfo(0, "nothing.ki", 0); },
     {200, notFound("kernel information object", "nothing.ki", 0, 0, "gfx90a")}},
    {"OrdinalOutOfRange", [](CodeObjectRegistry& r) { r.lookupSymbol(5, "vectorAdd", 1, true); },
     {101, "Device ID 5 is out of range (2 devices)"}},
    {"NegativeOrdinal", [](CodeObjectRegistry& r) { r.lookupKernelInfo(-1, "vectorAdd.ki", 1); },
     {101, "Device ID -1 is out of range (2 devices)"}},
};

class MissingSymbol : public CodeObjectRegistryTest, public testing::WithParamInterface<MissingCase> {};

// Both images are registered, so each failure comes from the name or the ordinal alone.
TEST_P(MissingSymbol, FailsWithTheLookupsMessage) {
  registerRuntime();
  registerSample();
  EXPECT_EQ(codeErrorOf([&] { GetParam().lookup(application); }), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Cases, MissingSymbol, testing::ValuesIn(missingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A nullptr kind prints like an empty one. The architecture is taken from the device at the given
// ordinal, so ordinal 0 reports gfx1030 and ordinal 1 reports gfx90a.
TEST(SymbolNotFound, PrintsMinorAndSteppingAsOneDigitEach) {
  TestEnvironment environment;
  environment.addDevice("gfx1030");
  environment.addDevice("gfx90a");
  EXPECT_EQ(codeErrorOf([&] { throwSymbolNotFound(environment, "k", 3, 1, "kernel descriptor"); }),
            (CodeError{200, notFound("kernel descriptor", "k", 3, 1, "gfx90a")}));
  EXPECT_EQ(codeErrorOf([&] { throwSymbolNotFound(environment, "k", 0, 0, nullptr); }),
            (CodeError{200, notFound("", "k", 0, 0, "gfx1030")}));
}

// A gfx1030 image on gfx90a device 0 is refused with 101, as is ordinal 5. A valid explicit
// ordinal links at once, but only on that device.
TEST_F(CodeObjectRegistryTest, ExplicitDeviceRegistrationChecksTheDeviceAndLinksAtOnce) {
  const Bytes& other = keep(CodeImage(gfx1030).define("k", elf::bindGlobal).writer.build());
  EXPECT_EQ(codeErrorOf([&] { application.registerImage(other.data(), other.size(), 0, 0); }),
            (CodeError{101, "Wrong device code architecture for device."}));
  EXPECT_EQ(codeErrorOf([&] { application.registerImage(other.data(), other.size(), 0, 5); }),
            (CodeError{101, "Device ID 5 is out of range (2 devices)"}));

  registerRuntime();
  registerSample(1, 1);
  DeviceLinker* linker = application.existingLinker(1);
  ASSERT_NE(linker, nullptr);
  EXPECT_EQ(linker->linkedImages().size(), 1u) << "linked once, not by the creation and again";
  EXPECT_EQ(application.existingLinker(0), nullptr);
}

// The gfx1030 image skips device 0's gfx90a linker. The gfx90a image joins it, giving the two
// images sample and more.
TEST_F(CodeObjectRegistryTest, LaterImagesLinkIntoExistingLinkersOfTheirArchitecture) {
  registerRuntime();
  registerSample();
  application.lookupKernelInfo(0, "vectorAdd.ki", 1);
  const Bytes& other = keep(CodeImage(gfx1030).define("k", elf::bindGlobal).writer.build());
  application.registerImage(other.data(), other.size(), 0, -1);
  const Bytes& more = keep(CodeImage().define("extra", elf::bindGlobal).writer.build());
  application.registerImage(more.data(), more.size(), 0, -1);
  EXPECT_EQ(application.existingLinker(0)->linkedImages().size(), 2u);
  EXPECT_NE(application.lookupSymbol(0, "extra", 0, false), nullptr);
}

// The second image is linked into the existing linker at registration and fails there, yet it
// stays in images(). A linker created later on device 1 links both images and hits the same
// duplicate.
TEST_F(CodeObjectRegistryTest, DuplicateGlobalFailsAfterRegistrationAndAgainOnANewDevice) {
  registerRuntime();
  const Bytes& first = keep(CodeImage().define("twice", elf::bindGlobal).writer.build());
  const Bytes& second = keep(CodeImage().define("twice", elf::bindGlobal).writer.build());
  application.registerImage(first.data(), first.size(), 0, -1);
  application.lookupSymbol(0, "twice", 0, false);
  CodeError duplicate{200, "Duplicate global symbol: \"twice\""};
  EXPECT_EQ(codeErrorOf([&] { application.registerImage(second.data(), second.size(), 0, -1); }), duplicate);
  EXPECT_EQ(application.images().size(), 2u);
  EXPECT_EQ(codeErrorOf([&] { application.lookupSymbol(1, "twice", 0, false); }), duplicate);
}

// Pointing the symbol table's link field at section 99 makes the image fail with 200. A 10-byte
// buffer fails the size check. Neither failed image is kept.
TEST_F(CodeObjectRegistryTest, MalformedImageIsRefusedAndNotKept) {
  Bytes& broken = keep(CodeImage().define("k", elf::bindGlobal).writer.build());
  writeField<std::uint32_t>(broken, sectionHeaderAt(broken, ElfWriter::symbolsIndex) + elf::sectionLink, 99);
  EXPECT_EQ(codeErrorOf([&] { application.registerImage(broken.data(), broken.size(), 0, -1); })->code, 200);
  Bytes tiny(10);
  EXPECT_EQ(codeErrorOf([&] { application.registerImage(tiny.data(), tiny.size(), 0, -1); }),
            (CodeError{200, "Too small for 64 bit ELF image"}));
  EXPECT_TRUE(application.images().empty());
}

// Registration alone reports the managed variable, before any lookup. The variable lies in scope 0
// while the image's scope 4 is recorded separately.
TEST_F(CodeObjectRegistryTest, ManagedVariableInformationGoesToTheRuntime) {
  registerSample(4);
  ASSERT_EQ(environment.managedVariables.size(), 1u);
  const TestEnvironment::ManagedVariable& variable = environment.managedVariables[0];
  EXPECT_EQ(variable.scope, 0u) << "a global managed variable lives in scope 0";
  EXPECT_EQ(variable.name, "hitCount");
  EXPECT_EQ(variable.size, 4u);
  EXPECT_TRUE(variable.defines);
  EXPECT_TRUE(variable.hasInitialBytes);
  EXPECT_EQ(variable.imageScope, 4u);
  EXPECT_EQ(variable.ordinal, -1);
}

// The counter is incremented before it is returned: starting at 41, the first id is 42.
TEST_F(CodeObjectRegistryTest, ScopeIdsContinueTheCounter) {
  CodeObjectRegistry registry(environment, nullptr, 41);
  EXPECT_EQ(registry.nextScopeId(), 42u);
  EXPECT_EQ(registry.nextScopeId(), 43u);
}

// Before the move, device 0 holds three linkers: the runtime's, the application's and the
// target's. The move destroys the target's own linker and takes over the source's parent, counter,
// images, linker and symbol pointers unchanged. The emptied source then fails with not-found (200)
// rather than 101, because ordinal 0 is still valid.
TEST_F(CodeObjectRegistryTest, MoveAssignmentHandsOverEverythingAndLeavesTheSourceEmpty) {
  registerRuntime();
  registerSample();
  application.nextScopeId();
  application.nextScopeId();
  const LinkedSymbol* kernel = application.lookupSymbol(0, "countHits", 1, true);
  HostCodeDevice& device0 = *environment.owned[0];
  DeviceLinker* linker = application.existingLinker(0);

  CodeObjectRegistry target(environment, nullptr, 99);
  const Bytes& old = keep(CodeImage().define("old", elf::bindGlobal).writer.build());
  target.registerImage(old.data(), old.size(), 0, -1);
  target.lookupSymbol(0, "old", 0, false);
  EXPECT_EQ(device0.linkers().size(), 3u);

  target = std::move(application);
  EXPECT_EQ(target.parent(), &runtime);
  EXPECT_EQ(target.scopeCounter(), 2u);
  EXPECT_EQ(target.images().size(), 1u);
  EXPECT_EQ(target.existingLinker(0), linker);
  EXPECT_EQ(target.lookupSymbol(0, "countHits", 1, true), kernel);
  EXPECT_EQ(device0.linkers().size(), 2u) << "the target's old linker left its device";

  EXPECT_EQ(application.parent(), nullptr);
  EXPECT_EQ(application.scopeCounter(), 0u);
  EXPECT_TRUE(application.images().empty());
  EXPECT_EQ(application.existingLinker(0), nullptr);
  EXPECT_EQ(codeErrorOf([&] { application.lookupSymbol(0, "countHits", 1, true); }),
            (CodeError{200, notFound("", "countHits", 1, 0, "gfx90a")}));
}

// Only device 1 has an application linker, so the result holds one list, one per linker.
TEST_F(CodeObjectRegistryTest, CollectsReadyDescriptorsPerLinker) {
  registerRuntime();
  registerSample();
  application.lookupSymbol(1, "countHits", 1, true);
  auto descriptors = application.collectKernelDescriptors();
  ASSERT_EQ(descriptors.size(), 1u);
  // Weak descriptors of a scope sit in its table and in scope 0's: the
  // list names them twice.
  std::set<std::uint64_t> addresses;
  for (const KernelDescriptorSymbol* descriptor : descriptors[0])
    addresses.insert(descriptor->address);
  EXPECT_EQ(descriptors[0].size(), std::size(sampleKernelNames) + 2);
  EXPECT_EQ(addresses.size(), std::size(sampleKernelNames));
}

} // namespace
} // namespace quorvane::test
