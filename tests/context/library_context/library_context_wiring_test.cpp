// What the library context's initialization sets up for memory management
// and code loading, observed on a simulated machine with a gfx90a (device 0)
// and a gfx1100 (device 1) joined by an XGMI link. Every case runs in a
// child process: the initialization happens once per process, and the code
// objects must be registered before it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/library_context.h>

#include "build_tree.h"
#include "code/code_object_registry.h"
#include "context/device.h"
#include "context/device_seams.h"
#include "hsakmt/memory.h"
#include "memory/address_classifier.h"
#include "memory/allocation_registry.h"
#include "memory/device_allocators.h"
#include "memory/memory_allocator.h"
#include "memory/memory_device.h"
#include "subprocess.h"

namespace quorvane {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const char* const twoGpus = "gpu name=gfx90a; gpu name=gfx1100; link 1 2 type=xgmi";

// The topology is appended after the caller's variables, so each child started here sees the same
// two-GPU machine; only the named ContextChild case runs, and the parent fails unless it passed.
void runChild(const char* test, std::vector<std::pair<std::string, std::string>> environment = {}) {
  environment.emplace_back("QVSIM_TOPOLOGY", twoGpus);
  testing::expectChildPassed(testing::runSelf(std::string("ContextChild.") + test, environment,
                                              {"VELDO_AMD_XNACK", "QVSIM_FAIL", "CUDA_LOG_FILE"}));
}

/// Starts the runtime through the API, as an application's first call does.
LibraryContext& initializeThroughApi() {
  // cuDeviceGetCount stands in for an application's first call: it runs the one-time
  // initialization, so a count of 2 also shows the simulated topology was read.
  int count = 0;
  EXPECT_EQ(cuDeviceGetCount(&count), CUDA_SUCCESS);
  EXPECT_EQ(count, 2);
  // get(false) returns the context without starting anything, which QueuedCodeObjects relies on. A
  // stored initialization error is reported as a failure, but the context is still returned so the
  // caller's own checks run.
  LibraryContext& context = *LibraryContext::get(false);
  if (const auto* failure = context.getInitError()) ADD_FAILURE() << failure->what();
  return context;
}

std::string sampleCodeObjectPath() { return test::compiledCodeObject("sample_kernels-gfx90a.o"); }

/// The compiled sample code object; kept alive for the process, as an
/// application's embedded code is.
const std::vector<char>& sampleCodeObject() {
  // Read once per process on the first call. If the file cannot be opened the vector is empty,
  // which QueuedCodeObjects asserts against before registering it.
  static const std::vector<char> bytes = [] {
    std::ifstream file(sampleCodeObjectPath(), std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(file), {});
  }();
  return bytes;
}

constexpr std::uint64_t deviceMemorySize = 4096;

std::uint64_t allocateDeviceMemory(LibraryContext& context, Device& device) {
  // setUpAllocators builds the device's allocators on its first call and returns the same set
  // afterwards; DeviceMemory checks allocatorsIfSetUp before and after.
  DeviceAllocators& allocators = device.memory->setUpAllocators();
  // The small and medium allocators are paired with the limits the registry compares against, and
  // the large allocator is passed separately. The 4096-byte request with 16-byte alignment ends up
  // in the small one, as DeviceMemory checks.
  const AllocatorSizeClasses classes{&allocators.allocator(AddressKind::DeviceSmall), 21,
                                     &allocators.allocator(AddressKind::DeviceMedium), 26};
  return context.allocationRegistry->allocate(false, deviceMemorySize, 16, classes,
                                              allocators.allocator(AddressKind::DeviceLarge));
}

QUORVANE_CHILD_TEST(ContextChild, DeviceMemory) {
  LibraryContext& context = initializeThroughApi();
  ASSERT_NE(context.allocationRegistry, nullptr);

  // The memory layer's global topology must mirror the context: the same CPU node, and for each
  // ordinal the same MemoryDevice object and KMT node, so lookups by either path agree.
  const MemoryTopology& topology = memoryTopology();
  EXPECT_EQ(topology.cpuKmtNode, context.cpuKmtNode);
  ASSERT_EQ(topology.deviceCount(), 2u);
  for (std::uint32_t ordinal = 0; ordinal < 2; ++ordinal) {
    SCOPED_TRACE(ordinal);
    Device& device = *context.devices[ordinal];
    EXPECT_EQ(topology.devices[ordinal], device.memory.get());
    EXPECT_EQ(topology.deviceKmtNodes[ordinal], device.kmtNode);
    EXPECT_EQ(device.memory->ordinal, static_cast<std::int32_t>(ordinal));
    EXPECT_EQ(device.code->ordinal(), static_cast<int>(ordinal));
    EXPECT_EQ(device.memory->allocatorsIfSetUp(), nullptr) << "allocators are built on first use";

    const std::uint64_t address = allocateDeviceMemory(context, device);
    ASSERT_NE(address, 0u);
    EXPECT_EQ(device.memory->allocatorsIfSetUp(), device.allocators.get());

    // classifyAddress works from the address alone, without the registry, yet recovers both the
    // size class and the owning device's ordinal.
    const AddressClass addressClass = classifyAddress(address);
    EXPECT_EQ(addressClass.kind, AddressKind::DeviceSmall);
    EXPECT_EQ(addressClass.device, static_cast<std::int32_t>(ordinal));

    // An interior pointer, 100 bytes in, resolves to the whole record: the base is the
    // allocation's start and the size is the full 4096 bytes.
    const PointerInfo info = context.allocationRegistry->getPointerInfo(address + 100);
    EXPECT_EQ(info.type, PointerMemoryType::RuntimeAllocation);
    EXPECT_EQ(info.base, address);
    EXPECT_EQ(info.size, deviceMemorySize);
    EXPECT_EQ(info.deviceLocal, device.memory.get());

    HsaPointerInfo query{};
    // The KMT layer sees the same block, allocated on the device's own node and mapped to that
    // node only, because no peer access is enabled in this case.
    ASSERT_EQ(hsaKmtQueryPointerInfo(reinterpret_cast<const void*>(address), &query), HSAKMT_STATUS_SUCCESS);
    EXPECT_EQ(query.Type, HSA_POINTER_ALLOCATED);
    EXPECT_EQ(query.Node, device.kmtNode);
    ASSERT_EQ(query.NMappedNodes, 1u);
    EXPECT_EQ(query.MappedNodes[0], device.kmtNode);

    // After the free the registry no longer answers for the address, which shows up as a zero
    // base.
    context.allocationRegistry->free(address);
    EXPECT_EQ(context.allocationRegistry->getPointerInfo(address).base, 0u) << "the record is gone";
  }
}

QUORVANE_CHILD_TEST(ContextChild, PeerMappedNodes) {
  LibraryContext& context = initializeThroughApi();
  Device& device0 = *context.devices[0];
  Device& device1 = *context.devices[1];
  ASSERT_EQ(device0.peers.size(), 1u);
  EXPECT_TRUE(device0.memory->getMappedNodeIds().empty()) << "no peer access enabled";
  // Raising the link's enableCount by hand has the effect that enabling peer access would have,
  // without going through the API. The mapped list then holds the device's own node first, then
  // the peer's.
  device0.peers[0].link->enableCount.fetch_add(1);
  EXPECT_THAT(device0.memory->getMappedNodeIds(), ElementsAre(device0.kmtNode, device1.kmtNode));
  EXPECT_TRUE(device1.memory->getMappedNodeIds().empty()) << "each direction is enabled on its own";
  device0.peers[0].link->enableCount.fetch_sub(1);
  // With the count back at zero the list is empty again, not just the device's own node: a device
  // with no enabled peer reports no mapped nodes at all.
  EXPECT_TRUE(device0.memory->getMappedNodeIds().empty());
}

QUORVANE_CHILD_TEST(ContextChild, QueuedCodeObjects) {
  // This case does not call initializeThroughApi yet: the images must be registered while
  // initialized is still 0, so that they go to the pending queue.
  LibraryContext& context = *LibraryContext::get(false);
  const std::vector<char>& image = sampleCodeObject();
  ASSERT_FALSE(image.empty()) << sampleCodeObjectPath();
  ASSERT_EQ(context.initialized, 0);

  // Scopes 7 and 8 are arbitrary ids. The same bytes registered twice give two separate images.
  context.registerKernelElf(image.data(), image.size(), 7);
  context.registerKernelElf(image.data(), image.size(), 8);
  EXPECT_EQ(context.pendingCodeObjects.size(), 2u);
  EXPECT_TRUE(context.applicationCodeObjects->images().empty()) << "queued, not registered";

  // The initialization drains pendingCodeObjects into the application registry, whose parent is
  // the runtime registry.
  initializeThroughApi();
  EXPECT_TRUE(context.pendingCodeObjects.empty());
  CodeObjectRegistry& application = *context.applicationCodeObjects;
  EXPECT_EQ(application.parent(), context.runtimeCodeObjects.get());
  EXPECT_EQ(context.runtimeCodeObjects->parent(), nullptr);
  ASSERT_EQ(application.images().size(), 2u);
  EXPECT_EQ(application.images()[0]->scope(), 7u) << "replayed in registration order";
  EXPECT_EQ(application.images()[1]->scope(), 8u);
  EXPECT_GE(application.scopeCounter(), context.runtimeCodeObjects->scopeCounter())
      << "local scope ids continue after the runtime's";

  // The code object defines a managed variable with the initial value 7.
  auto managed = context.managedVariables.find({0u, "hitCount"});
  // Both images' definitions end up in this one entry under the key {0, name}, as the declarations
  // count of 2 shows.
  ASSERT_NE(managed, context.managedVariables.end());
  ASSERT_NE(managed->second.address, 0u);
  // The variable lives in small-class managed memory, and its initial value can be read straight
  // through the host pointer.
  EXPECT_EQ(classifyAddress(managed->second.address).kind, AddressKind::ManagedSmall);
  int value = 0;
  std::memcpy(&value, reinterpret_cast<const void*>(managed->second.address), sizeof value);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(managed->second.declarations.size(), 2u);

  // Each further image that defines the variable keeps its memory and its
  // contents: the variable neither moves nor leaks a block.
  const std::uint64_t address = managed->second.address;
  // The value is overwritten through the host before a third image is registered. If the new
  // definition reset or moved the storage, the 42 would be lost.
  value = 42;
  std::memcpy(reinterpret_cast<void*>(address), &value, sizeof value);
  context.registerKernelElf(image.data(), image.size(), 9);
  ASSERT_EQ(application.images().size(), 3u) << "registered at once after the initialization";
  EXPECT_EQ(application.images()[2]->scope(), 9u);
  EXPECT_EQ(managed->second.address, address);
  EXPECT_EQ(managed->second.declarations.size(), 3u);
  std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof value);
  EXPECT_EQ(value, 42);
  // The registry holds a single block of sizeof(int) = 4 bytes for the variable, so no second
  // block was allocated.
  const PointerInfo info = context.allocationRegistry->getPointerInfo(address);
  EXPECT_EQ(info.base, address);
  EXPECT_EQ(info.size, sizeof value);

  // A definition that needs more than the first one's memory is refused.
  const std::uint64_t larger[2] = {};
  try {
    context.addManagedVariableInfo(0, "hitCount", sizeof larger, true, larger, 9, -1);
    ADD_FAILURE() << "no error";
  } catch (const veldo::ErrorCodeException<cudaError>& error) {
    EXPECT_EQ(error.code, cudaErrorInvalidKernelImage);
    EXPECT_STREQ(error.what(), "Managed variable \"hitCount\" is defined again with a larger size");
  }
  EXPECT_EQ(managed->second.address, address);
}

// The registry records owners by the contexts' rules once they exist: a
// destroyed current context is refused, not recorded, and a live one is.
QUORVANE_CHILD_TEST(ContextChild, RegistryOwners) {
  LibraryContext& context = initializeThroughApi();
  MemoryAllocator& allocator = context.devices[0]->memory->setUpAllocators().allocator(AddressKind::DeviceSmall);
  CUcontext destroyed = nullptr;
  ASSERT_EQ(cuCtxCreate(&destroyed, 0, 0), CUDA_SUCCESS);
  // The context is destroyed from another thread, so this thread's stack keeps an invalid entry
  // for it, as in ContextDestroyedByAnotherThreadIsRefusedNotRead.
  std::thread([&] { EXPECT_EQ(cuCtxDestroy(destroyed), CUDA_SUCCESS); }).join();
  try {
    // With true, the registry takes the thread's current context as the owner. A destroyed current
    // context makes allocateFrom throw cudaErrorDeviceUninitialized instead of recording it.
    context.allocationRegistry->allocateFrom(allocator, true, deviceMemorySize, 16);
    ADD_FAILURE() << "a destroyed context was recorded as owner";
  } catch (const veldo::ErrorCodeException<cudaError>& error) {
    EXPECT_EQ(error.code, cudaErrorDeviceUninitialized);
  }

  CUcontext live = nullptr;
  // cuCtxCreate pushes the live context on top of the dead entry, so it is current and becomes the
  // owner of the next allocation.
  ASSERT_EQ(cuCtxCreate(&live, 0, 0), CUDA_SUCCESS);
  const std::uint64_t address = context.allocationRegistry->allocateFrom(allocator, true, deviceMemorySize, 16);
  EXPECT_EQ(context.allocationRegistry->getPointerInfo(address).context, reinterpret_cast<CUDAContext*>(live));
  EXPECT_EQ(cuCtxDestroy(live), CUDA_SUCCESS);
  // Destroying the owner frees what it owns: the record's size drops to 0 without an explicit
  // free.
  EXPECT_EQ(context.allocationRegistry->getPointerInfo(address).size, 0u) << "freed with its owner";
}

std::string readFile(const std::string& path) {
  // A path that cannot be opened yields an empty string, so the HasSubstr checks fail rather than
  // throw.
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

QUORVANE_CHILD_TEST(ContextChild, LogFile) {
  initializeThroughApi();
  CUdevice device;
  // Ordinal 99 is beyond the two simulated devices, so the call fails and logs an error line under
  // the cuDeviceGet tag.
  EXPECT_NE(cuDeviceGet(&device, 99), CUDA_SUCCESS);
  // In the file as soon as it is logged, long before the process ends.
  EXPECT_THAT(readFile(std::getenv("CUDA_LOG_FILE")), HasSubstr("[CUDA][E][cuDeviceGet] "));
}

// Failures before and during the initialization reach the file too: each
// child's first call fails, as it would in an application.
QUORVANE_CHILD_TEST(ContextChild, LogFileBeforeInitialization) {
  // A null result pointer is refused with cudaErrorInvalidValue. This is the child's first call,
  // and its failure still reaches the file.
  EXPECT_EQ(cudaMalloc(nullptr, 16), cudaErrorInvalidValue);
  EXPECT_THAT(readFile(std::getenv("CUDA_LOG_FILE")), HasSubstr("[CUDA][E][cudaMalloc] "));
}

QUORVANE_CHILD_TEST(ContextChild, LogFileOfAFailedInitialization) {
  int count = -1;
  // The parent's QVSIM_FAIL setting makes the simulated hsa_init fail, so the initialization
  // itself fails and its text is logged.
  EXPECT_EQ(cudaGetDeviceCount(&count), cudaErrorInitializationError);
  EXPECT_THAT(readFile(std::getenv("CUDA_LOG_FILE")), HasSubstr("Could not initialize HSA library"));
}

QUORVANE_CHILD_TEST(ContextChild, DeviceLibraryCode) {
  LibraryContext& context = *LibraryContext::get(false);
  const std::vector<char>& image = sampleCodeObject();
  // The scope id is reserved first, so the next id the context hands out goes to whatever
  // registers next, here the device library.
  const std::uint32_t applicationScope = context.applicationCodeObjects->nextScopeId();
  context.registerKernelElf(image.data(), image.size(), applicationScope);

  // The device library registers its code object while the initialization
  // loads it, with the next scope id.
  int count = 0;
  // The runtime registry ends up holding only the device library's image, at applicationScope + 1.
  // The application registry holds only the image queued above.
  ASSERT_EQ(cuDeviceGetCount(&count), CUDA_SUCCESS);
  CodeObjectRegistry& runtime = *context.runtimeCodeObjects;
  CodeObjectRegistry& application = *context.applicationCodeObjects;
  ASSERT_EQ(runtime.images().size(), 1u);
  EXPECT_EQ(runtime.images()[0]->scope(), applicationScope + 1);
  EXPECT_EQ(runtime.parent(), nullptr);
  ASSERT_EQ(application.images().size(), 1u);
  EXPECT_EQ(application.images()[0]->scope(), applicationScope);
  EXPECT_EQ(application.parent(), &runtime);
  // Ids are shared across both registries: applicationScope went to the application image and
  // applicationScope + 1 to the runtime one, so the next is applicationScope + 2.
  EXPECT_EQ(application.nextScopeId(), applicationScope + 2) << "scope ids never repeat";
}

/// A directory that the child's libquorvane is loaded from, so that the
/// device library beside it is the test's.
class LibraryDirectory {
public:
  LibraryDirectory() {
    // mkdtemp replaces the six X characters in the buffer with a unique name and creates the
    // directory, so the buffer must be writable.
    char pattern[] = "/tmp/quorvane-context-XXXXXX";
    path = ::mkdtemp(pattern);
    std::filesystem::create_symlink(test::buildPath("lib/libquorvane.so"), path / "libquorvane.so");
    // The test library is linked under libquorvane_gfx90a.so, the name the initialization loads
    // for the gfx90a machine this case simulates.
    std::filesystem::create_symlink(test::buildPath("tests/context/library_context/libquorvane_test_registering_devlib.so"),
                                    path / "libquorvane_gfx90a.so");
  }
  // remove_all deletes the directory and its two links, not the build files they point to.
  ~LibraryDirectory() { std::filesystem::remove_all(path); }

  std::filesystem::path path;
};

TEST(ContextWiring, DeviceLibraryCodeBecomesTheRuntimeRegistry) {
  LibraryDirectory directory;
  // The temporary directory goes first on LD_LIBRARY_PATH so that the child resolves libquorvane
  // from it; an unset inherited value leaves a trailing colon. runChild is not used because this
  // case needs a single gfx90a.
  const char* inherited = std::getenv("LD_LIBRARY_PATH");
  testing::expectChildPassed(testing::runSelf(
      "ContextChild.DeviceLibraryCode",
      {{"QVSIM_TOPOLOGY", "gpu name=gfx90a"},
       {"LD_LIBRARY_PATH", directory.path.string() + ":" + (inherited ? inherited : "")}},
      {"VELDO_AMD_XNACK", "QVSIM_FAIL"}));
}

TEST(ContextWiring, DeviceMemoryIsRecordedAndAnswered) { runChild("DeviceMemory"); }

TEST(ContextWiring, PeerMappedNodesFollowEnabledPeers) { runChild("PeerMappedNodes"); }

TEST(ContextWiring, CodeObjectsQueuedBeforeInitializationAreReplayed) { runChild("QueuedCodeObjects"); }

TEST(ContextWiring, RegistryRecordsOnlyLiveOwners) { runChild("RegistryOwners"); }

TEST(ContextWiring, LogFileReceivesEachMessageWhenLogged) {
  // The process id keeps the path distinct between concurrent runs of this binary.
  const std::string path = ::testing::TempDir() + "quorvane_log_file_" + std::to_string(::getpid()) + ".txt";
  runChild("LogFile", {{"CUDA_LOG_FILE", path}});
  const std::string text = readFile(path);
  EXPECT_THAT(text, HasSubstr("[CUDA][E][cuDeviceGet] ")) << "the file holds the message after the exit";
  // Each logged message ends with a newline.
  EXPECT_EQ(text.back(), '\n');
  std::filesystem::remove(path);
}

TEST(ContextWiring, LogFileReceivesEarlyFailures) {
  struct Case {
    const char* child;
    std::vector<std::pair<std::string, std::string>> environment;
    const char* logged;
  };
  // The first child fails before the initialization and the second fails during it, with
  // QVSIM_FAIL making the simulated hsa_init fail.
  const Case cases[] = {
      {"LogFileBeforeInitialization", {}, "[CUDA][E][cudaMalloc] "},
      {"LogFileOfAFailedInitialization", {{"QVSIM_FAIL", "hsa_init:1:4096"}}, "Could not initialize HSA library"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.child);
    // The child's name and the pid give each row its own file, so one row's leftover text cannot
    // satisfy another row's check.
    const std::string path =
        ::testing::TempDir() + "quorvane_early_log_" + std::to_string(::getpid()) + "_" + row.child + ".txt";
    auto environment = row.environment;
    environment.emplace_back("CUDA_LOG_FILE", path);
    runChild(row.child, environment);
    EXPECT_THAT(readFile(path), HasSubstr(row.logged));
    std::filesystem::remove(path);
  }
}

} // namespace
} // namespace quorvane
