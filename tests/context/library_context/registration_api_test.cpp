// The registration functions that compiled programs and device libraries
// call from their static initializers, through libquorvane's exports. Each
// case runs in a child process on a simulated gfx90a: scope ids and queued
// code objects depend on where the process stands in its one-time
// initialization.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/library_context.h>

#include "build_tree.h"
#include "code/code_object_registry.h"
#include "code/kernel_call.h"
#include "context/cuda_context.h"
#include "foundation/thread_state.h"
#include "subprocess.h"
#include "../../../tools/cuda-compile/include/qvcc/registration.h"

namespace quorvane {
namespace {

using ::testing::HasSubstr;

constexpr const char* reduceKernel = "_Z6reduceILi64EEvPKdPdy";

void runChild(const char* test) {
  testing::expectChildPassed(testing::runSelf(std::string("RegistrationChild.") + test,
                                              {{"QVSIM_TOPOLOGY", "gpu name=gfx90a"}},
                                              {"VELDO_AMD_XNACK", "QVSIM_FAIL", "VELDO_EXCEPTIONS"}));
}

std::string codeObjectPath() { return test::compiledCodeObject("many_kernels-gfx90a.o"); }

/// An application's embedded code object: alive for the process.
const std::vector<char>& codeObject() {
  static const std::vector<char> bytes = [] {
    std::ifstream file(codeObjectPath(), std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(file), {});
  }();
  return bytes;
}

void hostStub() {}
void otherStub() {}
void* managedShadow = nullptr;

std::uint32_t localScope() {
  std::uint32_t scope = 0;
  EXPECT_EQ(__quorvaneGetLocalScopeId(&scope), 0u);
  return scope;
}

void initializeRuntime() {
  int count = 0;
  ASSERT_EQ(cuDeviceGetCount(&count), CUDA_SUCCESS);
  ASSERT_EQ(count, 1);
}

QUORVANE_CHILD_TEST(RegistrationChild, ScopeIds) {
  EXPECT_EQ(localScope(), 1u);
  EXPECT_EQ(localScope(), 2u);
  EXPECT_EQ(LibraryContext::get(false)->initialized, 0) << "handing out scope ids starts nothing";
  initializeRuntime();
  const std::uint32_t afterInitialization = localScope();
  EXPECT_GT(afterInitialization, 2u) << "the device library's scopes came between";
  EXPECT_EQ(localScope(), afterInitialization + 1);
}

// The typical sequence of a registration unit, made before the runtime
// starts: the image waits in the queue, and its kernel can be resolved for
// the device once the runtime has initialized.
QUORVANE_CHILD_TEST(RegistrationChild, TypicalSequenceBeforeInitialization) {
  ASSERT_FALSE(codeObject().empty()) << codeObjectPath();
  const std::uint32_t scope = localScope();
  ASSERT_EQ(__quorvaneRegisterKernelElf(codeObject().data(), codeObject().size(), scope), 0u);
  LibraryContext& library = *LibraryContext::get(false);
  EXPECT_EQ(library.pendingCodeObjects.size(), 1u);

  void* handle = nullptr;
  ASSERT_EQ(__quorvaneGetKernelSymbolHandle(&handle, reinterpret_cast<const void*>(&hostStub), reduceKernel, scope),
            0u);
  ASSERT_NE(handle, nullptr);
  void* again = nullptr;
  ASSERT_EQ(__quorvaneGetKernelSymbolHandle(&again, reinterpret_cast<const void*>(&hostStub), reduceKernel, scope),
            0u);
  EXPECT_EQ(again, handle) << "one handle per kernel";
  EXPECT_EQ(__quorvaneRegisterVariableSymbol(&managedShadow, "someVariable", scope), 0u);
  EXPECT_EQ(library.initialized, 0);

  initializeRuntime();
  EXPECT_TRUE(library.pendingCodeObjects.empty());
  KernelCall call;
  call.setKernelSymbolFromHostFunction(reinterpret_cast<const void*>(&hostStub), 0);
  EXPECT_NE(call.kernel, nullptr);
}

// A name that no image defines registers fine; the failure comes when the
// kernel is looked up for a device.
QUORVANE_CHILD_TEST(RegistrationChild, UnknownKernelFailsAtLookup) {
  initializeRuntime();
  void* handle = nullptr;
  ASSERT_EQ(__quorvaneGetKernelSymbolHandle(&handle, reinterpret_cast<const void*>(&otherStub), "noSuchKernel",
                                            localScope()),
            0u);
  EXPECT_NE(handle, nullptr);
  KernelCall call;
  try {
    call.setKernelSymbolFromHostFunction(reinterpret_cast<const void*>(&otherStub), 0);
    ADD_FAILURE() << "an undefined kernel resolved";
  } catch (const veldo::ErrorCodeException<cudaError>& error) {
    EXPECT_EQ(error.code, cudaErrorInvalidKernelImage);
    EXPECT_THAT(error.what(), HasSubstr("noSuchKernel"));
  }
}

QUORVANE_CHILD_TEST(RegistrationChild, Failures) {
  initializeRuntime();
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);

  // A null managed-variable name fails under the allocation's name, as the
  // runtime API reports: the code becomes the thread's last error.
  ErrorLog& errorLog = LibraryContext::get(false)->errorLog;
  const std::uint32_t iterator = errorLog.current();
  EXPECT_EQ(__quorvaneRegisterManagedVariable(&managedShadow, nullptr, 0), 999u);
  EXPECT_EQ(cudaGetLastError(), 999);
  std::ostringstream log;
  errorLog.dumpToStream(iterator, log);
  EXPECT_THAT(log.str(), HasSubstr("__quorvaneAllocateManagedVariable"));
  EXPECT_THAT(log.str(), HasSubstr("basic_string: construction from null is not valid"));

  // After the initialization an image registers at once, so a malformed one
  // fails the call.
  static const char garbage[64] = "not a code object";
  EXPECT_NE(__quorvaneRegisterKernelElf(garbage, sizeof garbage, localScope()), 0u);
  EXPECT_NE(cudaGetLastError(), cudaSuccess);
}

QUORVANE_CHILD_TEST(RegistrationChild, ManagedVariables) {
  const std::uint32_t scope = localScope();
  ASSERT_EQ(__quorvaneRegisterManagedVariable(&managedShadow, "counter", scope), 0u);
  LibraryContext& library = *LibraryContext::get(false);
  auto variable = library.managedVariables.find({scope, "counter"});
  ASSERT_NE(variable, library.managedVariables.end());
  EXPECT_EQ(variable->second.hostShadows, std::vector<void*>{&managedShadow});
  EXPECT_EQ(library.initialized, 0) << "registering a variable starts nothing";

  ASSERT_EQ(__quorvaneInitializeManagedVariables(), 0u);
  ThreadState& state = ThreadState::get();
  ASSERT_NE(state.cachedPrimaryContext, nullptr);
  EXPECT_TRUE(state.cachedPrimaryContext->isActive());
  CUDAContext* cached = state.cachedPrimaryContext;
  ASSERT_EQ(__quorvaneInitializeManagedVariables(), 0u);
  EXPECT_EQ(state.cachedPrimaryContext, cached) << "an active cached primary context is kept";
}

TEST(RegistrationApi, ScopeIdsStartAtOneAndContinueAfterInitialization) { runChild("ScopeIds"); }
TEST(RegistrationApi, TypicalSequenceBeforeInitialization) { runChild("TypicalSequenceBeforeInitialization"); }
TEST(RegistrationApi, UnknownKernelFailsAtLookup) { runChild("UnknownKernelFailsAtLookup"); }
TEST(RegistrationApi, Failures) { runChild("Failures"); }
TEST(RegistrationApi, ManagedVariablesAndTheirContext) { runChild("ManagedVariables"); }

} // namespace
} // namespace quorvane
