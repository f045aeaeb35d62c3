// Host symbol registries: host pointers and names to registered entries,
// aliasing, removing an owner (and every alias of its entries), resolution
// per device, and the reverse lookup by kernel object.
#include <gtest/gtest.h>

#include "../expect_code_error.h"
#include "code/code_object_registry.h"
#include "code/host_symbol_registry.h"
#include "host_code_device.h"
#include "test_images.h"

namespace quorvane::test {
namespace {

// Three separate objects whose addresses serve as host stub pointers and variable addresses; only
// the addresses matter, so the values are all zero.
const char stubA = 0, stubB = 0, stubC = 0;

class HostSymbolRegistryTest : public testing::Test {
protected:
  // Two devices of the same ISA, so a test can compare ordinals 0 and 1 and expect separate
  // results that come from the same code.
  void SetUp() override {
    environment.addDevice("gfx90a");
    environment.addDevice("gfx90a");
    sample = readFile(compiledCodeObject("sample_kernels-gfx90a.o"));
    classify = CodeImage().define("classify", elf::bindGlobal).writer.build();
  }
  // The sample object goes in scope 1, which the lookups below use. The classify image goes in
  // scope 0 and defines the `classify` function that countHits calls but the sample object leaves
  // undefined.
  void registerCode() {
    application.registerImage(sample.data(), sample.size(), 1, -1);
    application.registerImage(classify.data(), classify.size(), 0, -1);
  }

  TestEnvironment environment;
  Bytes sample;
  Bytes classify;
  // `module` is built with `application` as its second argument. The tests use the two registries
  // as separate owners of entries.
  CodeObjectRegistry application{environment, nullptr, 0};
  CodeObjectRegistry module{environment, &application, 0};
  KernelRegistry kernels;
  VariableRegistry variables;
};

// Asking for the same name and scope with a second stub returns the existing entry and maps that
// stub to it too. `hostPointer` stays the first stub given.
TEST_F(HostSymbolRegistryTest, OneNameWithTwoStubsIsOneEntryReachedByBoth) {
  RegisteredKernel* first = kernels.getOrCreate("vectorAdd", 1, &application, &stubA);
  RegisteredKernel* second = kernels.getOrCreate("vectorAdd", 1, &application, &stubB);
  EXPECT_EQ(first, second);
  EXPECT_EQ(kernels.lookupHostStub(&stubA), first);
  EXPECT_EQ(kernels.lookupHostStub(&stubB), first);
  EXPECT_EQ(first->hostPointer, &stubA);
}

// An already registered stub wins over the name. The entry keeps its first name and scope, and
// afterwards `alias` in scope 2 leads to the same entry even when no stub is given.
TEST_F(HostSymbolRegistryTest, OneStubUnderTwoNamesKeepsTheFirstEntry) {
  RegisteredKernel* first = kernels.getOrCreate("vectorAdd", 1, &application, &stubA);
  RegisteredKernel* second = kernels.getOrCreate("alias", 2, &application, &stubA);
  EXPECT_EQ(first, second);
  EXPECT_EQ(second->name, "vectorAdd");
  EXPECT_EQ(second->scope, 1u);
  EXPECT_EQ(kernels.getOrCreate("alias", 2, &application, nullptr), first);
}

TEST_F(HostSymbolRegistryTest, NamesAreSeparatedByScope) {
  RegisteredKernel* inFive = kernels.getOrCreate("k", 5, &application, nullptr);
  RegisteredKernel* inOne = kernels.getOrCreate("k", 1, &application, nullptr);
  EXPECT_NE(inFive, inOne);
  // The view is one character long over "k-and-more", so it equals "k" only if the registry reads
  // no further than the given length.
  EXPECT_EQ(kernels.getOrCreate(std::string_view("k-and-more", 1), 5, &application, nullptr), inFive)
      << "names are taken by pointer and length";
}

// An entry made without a stub adds no stub mapping. Null, unknown and variable-registry lookups
// all fail with code 1 and the same message.
TEST_F(HostSymbolRegistryTest, UnknownOrNullHostPointerIsNotRegistered) {
  kernels.getOrCreate("byNameOnly", 1, &application, nullptr);
  CodeError unregistered{1, "Kernel stub pointer has not been registered"};
  EXPECT_EQ(codeErrorOf([&] { kernels.lookupHostStub(nullptr); }), unregistered);
  EXPECT_EQ(codeErrorOf([&] { kernels.lookupHostStub(&stubC); }), unregistered);
  EXPECT_EQ(codeErrorOf([&] { variables.lookupHostAddress(&stubC); }), unregistered);
}

// The module registers no image itself, yet `vectorAdd` resolves on device 0 for it. Removing the
// module must drop its stub and its kernel-object mapping while the application's entry stays
// reachable.
TEST_F(HostSymbolRegistryTest, RemovingAnOwnerForgetsItsStubsAndKernels) {
  registerCode();
  RegisteredKernel* moduleKernel = kernels.getOrCreate("vectorAdd", 1, &module, &stubA);
  RegisteredKernel* kept = kernels.getOrCreate("countHits", 1, &application, &stubB);
  std::uint64_t kernelObject = moduleKernel->getDeviceKernel(0)->descriptor->address;
  EXPECT_EQ(kernels.findByKernelObject(kernelObject), moduleKernel->getDeviceKernel(0));

  kernels.removeOwner(&module);
  EXPECT_EQ(codeErrorOf([&] { kernels.lookupHostStub(&stubA); })->code, 1);
  EXPECT_EQ(kernels.findByKernelObject(kernelObject), nullptr);
  EXPECT_EQ(kernels.lookupHostStub(&stubB), kept);
  // Removing the same owner a second time is expected to do nothing and throw nothing.
  kernels.removeOwner(&module);
}

TEST_F(HostSymbolRegistryTest, AliasInAnotherOwnerDoesNotOutliveTheRemovedEntry) {
  // The application names the module's entry through the module's stub.
  RegisteredKernel* moduleKernel = kernels.getOrCreate("vectorAdd", 1, &module, &stubA);
  // The alias call returns the module's entry because `stubA` is already mapped. So the
  // application's name `alias` points into another owner's entry.
  EXPECT_EQ(kernels.getOrCreate("alias", 1, &application, &stubA), moduleKernel);

  kernels.removeOwner(&module);
  // The name must lead to a live entry of its own owner now, not to the
  // deleted one.
  RegisteredKernel* fresh = kernels.getOrCreate("alias", 1, &application, &stubB);
  EXPECT_EQ(fresh->owner, &application);
  EXPECT_EQ(fresh->name, "alias");
  EXPECT_EQ(kernels.lookupHostStub(&stubB), fresh);
}

// `getDeviceKernel` keeps one result per device: a repeated call on device 0 returns the same
// pointer, and device 1 gets its own. Each result holds the registry's own symbol and `.kd`
// descriptor. The reverse lookup finds device 1's kernel, and the unregistered address 0x1234
// gives null.
TEST_F(HostSymbolRegistryTest, DeviceKernelIsResolvedOncePerDevice) {
  registerCode();
  RegisteredKernel* entry = kernels.getOrCreate("countHits", 1, &application, &stubA);
  DeviceKernel* onZero = entry->getDeviceKernel(0);
  ASSERT_NE(onZero, nullptr);
  EXPECT_EQ(entry->getDeviceKernel(0), onZero);
  DeviceKernel* onOne = entry->getDeviceKernel(1);
  EXPECT_NE(onOne, onZero);
  EXPECT_EQ(onZero->symbol, application.lookupSymbol(0, "countHits", 1, true));
  EXPECT_EQ(onZero->descriptor, application.lookupKernelDescriptor(0, "countHits.kd", 1));
  EXPECT_EQ(onZero->info->parameters.size(), 2u);
  EXPECT_EQ(kernels.findByKernelObject(onOne->descriptor->address), onOne);
  EXPECT_EQ(kernels.findByKernelObject(0x1234), nullptr);
}

// No image is registered yet, so device 0 fails with code 200 and its slot stays null. Ordinal 9
// is past the two devices and fails with code 101. Once the code is registered, the same entry
// resolves.
TEST_F(HostSymbolRegistryTest, FailedResolutionCachesNothing) {
  RegisteredKernel* entry = kernels.getOrCreate("countHits", 1, &application, &stubA);
  EXPECT_EQ(codeErrorOf([&] { entry->getDeviceKernel(0); })->code, 200);
  EXPECT_EQ(entry->devices[0], nullptr);
  EXPECT_EQ(codeErrorOf([&] { entry->getDeviceKernel(9); })->code, 101);
  // The code arrives; device 0's linker exists and links it on registration.
  registerCode();
  EXPECT_NE(entry->getDeviceKernel(0), nullptr);
}

// With `maxDevices` devices, resolving on the last ordinal must fill exactly `maxDevices` slots
// without the vector growing past that capacity. The address of `code` is used here only as a host
// pointer.
TEST(HostSymbolRegistryDevices, LastDeviceSlotNeedsNoHeapList) {
  TestEnvironment environment;
  for (unsigned device = 0; device < maxDevices; ++device)
    environment.addDevice("gfx90a");
  Bytes code = CodeImage().define("k", elf::bindGlobal).writer.build();
  CodeObjectRegistry registry(environment, nullptr, 0);
  registry.registerImage(code.data(), code.size(), 0, -1);
  VariableRegistry variables;
  RegisteredVariable* entry = variables.getOrCreate("k", 0, &registry, &code);
  EXPECT_EQ(entry->getDeviceSymbol(maxDevices - 1), registry.lookupSymbol(maxDevices - 1, "k", 0, true));
  EXPECT_EQ(entry->devices.size(), maxDevices);
  EXPECT_EQ(entry->devices.capacity(), maxDevices) << "still the inline slots";
}

// `bias` is looked up on device 1 through the sample object in scope 1 and must be the registry's
// linked symbol, 4 bytes long.
TEST_F(HostSymbolRegistryTest, VariableResolvesToItsLinkedSymbol) {
  registerCode();
  RegisteredVariable* bias = variables.getOrCreate("bias", 1, &application, &stubA);
  EXPECT_EQ(variables.lookupHostAddress(&stubA), bias);
  const LinkedSymbol* symbol = bias->getDeviceSymbol(1);
  EXPECT_EQ(symbol->size, 4u);
  EXPECT_EQ(symbol, application.lookupSymbol(1, "bias", 1, true));
}

} // namespace
} // namespace quorvane::test
