// What each NVTX function returns, called through the NVTX headers as an
// application calls it, on domains of its own and on the default domain.
#include <nvToolsExt.h>
#include <nvToolsExtCuda.h>
#include <nvToolsExtCudaRt.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "nvtx_domain.h"

namespace {

// The handle from nvtxDomainCreateA or W is the library's domain object itself, so tests read its
// state through it; valid only while the domain lives.
const quorvane::NvtxDomain& domainBehind(nvtxDomainHandle_t handle) {
  return *reinterpret_cast<const quorvane::NvtxDomain*>(handle);
}

// A string handle carries its index in the domain's narrow or wide list: the first registration
// reads 0, the next 1.
std::uintptr_t index(nvtxStringHandle_t handle) { return reinterpret_cast<std::uintptr_t>(handle); }

/// A fresh domain per test, destroyed after it.
class NvtxDomainTest : public ::testing::Test {
protected:
  // Each test starts with a domain whose depth, start ids and string lists begin at zero, which
  // every expected value relies on.
  void SetUp() override { domain = nvtxDomainCreateA("test domain"); }
  void TearDown() override { nvtxDomainDestroy(domain); }

  nvtxDomainHandle_t domain = nullptr;
};

// Push returns the depth before it and pop the depth after it. From 0 the unmatched pop returns -1
// and leaves -1, so the next push returns -1 and restores 0. Start ids run 0, 1, 2 regardless of
// pushes and pops.
TEST_F(NvtxDomainTest, CallsReturnTheDomainsCounters) {
  nvtxEventAttributes_t attributes = {};
  attributes.version = NVTX_VERSION;
  attributes.size = NVTX_EVENT_ATTRIB_STRUCT_SIZE;
  attributes.messageType = NVTX_MESSAGE_TYPE_ASCII;
  attributes.message.ascii = "range";
  // The result is held as int64 so range ids, depths and string indices compare in one column; the
  // name labels a failure.
  struct Call {
    const char* name;
    std::function<std::int64_t()> call;
    std::int64_t result;
  };
  // In order: each row sees the counters the rows before it left.
  const Call calls[] = {
      {"first start", [&] { return nvtxDomainRangeStartEx(domain, &attributes); }, 0},
      {"second start", [&] { return nvtxDomainRangeStartEx(domain, nullptr); }, 1},
      {"pop without push", [&] { return nvtxDomainRangePop(domain); }, -1},
      {"push after the unmatched pop", [&] { return nvtxDomainRangePushEx(domain, &attributes); }, -1},
      {"push", [&] { return nvtxDomainRangePushEx(domain, nullptr); }, 0},
      {"push again", [&] { return nvtxDomainRangePushEx(domain, &attributes); }, 1},
      {"pop", [&] { return nvtxDomainRangePop(domain); }, 1},
      {"pop again", [&] { return nvtxDomainRangePop(domain); }, 0},
      {"first narrow string", [&] { return index(nvtxDomainRegisterStringA(domain, "a")); }, 0},
      {"second narrow string", [&] { return index(nvtxDomainRegisterStringA(domain, "b")); }, 1},
      {"first wide string", [&] { return index(nvtxDomainRegisterStringW(domain, L"w")); }, 0},
      {"third start", [&] { return nvtxDomainRangeStartEx(domain, &attributes); }, 2},
  };
  // Rows run in array order, so moving one changes every later expected value.
  for (const Call& c : calls) EXPECT_EQ(c.call(), c.result) << c.name;
  std::string text;
  // Narrow index 1 is "b", the second narrow registration; the wide "w" took wide index 0 without
  // shifting the narrow list.
  ASSERT_TRUE(domainBehind(domain).narrowString(1, text));
  EXPECT_EQ(text, "b");
  // Marks, ends and names change nothing.
  nvtxDomainMarkEx(domain, &attributes);
  nvtxDomainRangeEnd(domain, 12345);
  nvtxDomainNameCategoryA(domain, 1, "category");
  nvtxDomainNameCategoryW(domain, 2, L"category");
  // Depth is 0 again after the balanced pops, and start continues at 3 after ids 0, 1 and 2, so
  // the mark, the end of an id never issued and the names moved nothing.
  EXPECT_EQ(nvtxDomainRangePushEx(domain, nullptr), 0);
  EXPECT_EQ(nvtxDomainRangeStartEx(domain, nullptr), 3u);
}

// A name is kept only in the form given, leaving the other form empty, and each domain numbers its
// pushes and strings from 0 on its own.
TEST_F(NvtxDomainTest, DomainsKeepTheirOwnNameAndCounters) {
  nvtxDomainHandle_t wide = nvtxDomainCreateW(L"wide domain");
  EXPECT_EQ(domainBehind(wide).wideDomainName(), L"wide domain");
  EXPECT_EQ(domainBehind(wide).narrowDomainName(), "");
  EXPECT_EQ(domainBehind(domain).narrowDomainName(), "test domain");
  EXPECT_EQ(domainBehind(domain).wideDomainName(), L"");
  EXPECT_EQ(nvtxDomainRangePushEx(domain, nullptr), 0);
  EXPECT_EQ(nvtxDomainRangePushEx(wide, nullptr), 0);
  EXPECT_EQ(index(nvtxDomainRegisterStringW(wide, L"first")), 0u);
  EXPECT_EQ(index(nvtxDomainRegisterStringW(domain, L"first")), 0u);
  nvtxDomainDestroy(wide);
}

// The default domain lasts the whole process and other tests move its counters, so values are
// checked relative to the first push and first start.
TEST(NvtxDefaultDomain, NullDomainAndDomainlessCallsShareTheDefaultDomain) {
  const quorvane::NvtxDomain& defaultDomain = quorvane::defaultNvtxDomain();
  EXPECT_EQ(defaultDomain.narrowDomainName(), "default");
  int depth = nvtxRangePushA("outer");
  EXPECT_EQ(nvtxDomainRangePushEx(nullptr, nullptr), depth + 1);
  EXPECT_EQ(nvtxRangePushW(L"inner"), depth + 2);
  nvtxEventAttributes_t attributes = {};
  EXPECT_EQ(nvtxRangePushEx(&attributes), depth + 3);
  // Four pushes from depth d pop as d+3, d+2, d+1, d, ending balanced including the outer push.
  EXPECT_EQ(nvtxRangePop(), depth + 3);
  EXPECT_EQ(nvtxDomainRangePop(nullptr), depth + 2);
  EXPECT_EQ(nvtxRangePop(), depth + 1);
  EXPECT_EQ(nvtxRangePop(), depth);

  nvtxRangeId_t first = nvtxRangeStartA("a");
  EXPECT_EQ(nvtxRangeStartW(L"b"), first + 1);
  EXPECT_EQ(nvtxRangeStartEx(&attributes), first + 2);
  EXPECT_EQ(nvtxDomainRangeStartEx(nullptr, nullptr), first + 3);
  nvtxRangeEnd(first);

  // Registering through the null handle lands in the default domain's narrow list at the returned
  // index.
  std::uintptr_t string = index(nvtxDomainRegisterStringA(nullptr, "in the default domain"));
  std::string text;
  ASSERT_TRUE(defaultDomain.narrowString(string, text));
  EXPECT_EQ(text, "in the default domain");
}

// Equal depth before and after shows the null destroy neither freed nor reset the default domain.
TEST(NvtxDefaultDomain, DestroyingTheNullDomainDoesNothing) {
  int depth = nvtxRangePushA("kept");
  nvtxDomainDestroy(nullptr);
  EXPECT_EQ(nvtxRangePop(), depth);
}

/// Null strings, which the NVTX functions are not documented to accept,
/// count as empty rather than crash the annotated program.
TEST(NvtxNullArguments, NullStringsCountAsEmpty) {
  nvtxDomainHandle_t narrow = nvtxDomainCreateA(nullptr);
  nvtxDomainHandle_t wide = nvtxDomainCreateW(nullptr);
  ASSERT_NE(narrow, nullptr);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(domainBehind(narrow).narrowDomainName(), "");
  // Null strings still take an index: narrow 0 and wide 0, so "after" gets narrow 1.
  EXPECT_EQ(index(nvtxDomainRegisterStringA(narrow, nullptr)), 0u);
  EXPECT_EQ(index(nvtxDomainRegisterStringW(narrow, nullptr)), 0u);
  EXPECT_EQ(index(nvtxDomainRegisterStringA(narrow, "after")), 1u);
  // Prefilled so the check shows narrowString writes the empty string.
  std::string text = "not empty";
  ASSERT_TRUE(domainBehind(narrow).narrowString(0, text));
  EXPECT_EQ(text, "");
  nvtxDomainDestroy(narrow);
  nvtxDomainDestroy(wide);
}

TEST(NvtxNames, NamingFunctionsAcceptEveryObject) {
  nvtxInitialize(nullptr);
  nvtxMarkA("mark");
  nvtxMarkW(L"mark");
  nvtxEventAttributes_t attributes = {};
  nvtxMarkEx(&attributes);
  nvtxNameCategoryA(1, "category");
  nvtxNameCategoryW(1, L"category");
  nvtxNameOsThreadA(7, "thread");
  nvtxNameOsThreadW(7, L"thread");
  nvtxNameCuDeviceA(0, "device");
  nvtxNameCuDeviceW(0, L"device");
  nvtxNameCuContextA(nullptr, "context");
  nvtxNameCuContextW(nullptr, L"context");
  nvtxNameCuStreamA(nullptr, "stream");
  nvtxNameCuStreamW(nullptr, L"stream");
  nvtxNameCuEventA(nullptr, "event");
  nvtxNameCuEventW(nullptr, L"event");
  nvtxNameCudaDeviceA(0, "device");
  nvtxNameCudaDeviceW(0, L"device");
  nvtxNameCudaStreamA(nullptr, "stream");
  nvtxNameCudaStreamW(nullptr, L"stream");
  nvtxNameCudaEventA(nullptr, "event");
  nvtxNameCudaEventW(nullptr, L"event");
  nvtxResourceAttributes_t resource = {};
  resource.version = NVTX_VERSION;
  resource.size = NVTX_RESOURCE_ATTRIB_STRUCT_SIZE;
  // Resource creation returns null, and destroying that null handle must do no harm.
  nvtxResourceHandle_t handle = nvtxDomainResourceCreate(nullptr, &resource);
  EXPECT_EQ(handle, nullptr);
  nvtxDomainResourceDestroy(handle);
  // The unsuffixed names are the narrow forms.
  int depth = nvtxRangePush("narrow");
  EXPECT_EQ(nvtxRangePop(), depth);
}

TEST(NvtxExports, TheDispatchTableIsExportedAndZero) {
  // Looked up by name across every loaded object; the first 42 pointer-sized words must be zero,
  // and dladdr must place it in the expected library file.
  void* table = dlsym(RTLD_DEFAULT, "__veldo_nvtx3_dispatch_table");
  ASSERT_NE(table, nullptr);
  const char zeros[42 * sizeof(void*)] = {};
  EXPECT_EQ(std::memcmp(table, zeros, sizeof zeros), 0);
  Dl_info info{};
  ASSERT_NE(dladdr(table, &info), 0);
  EXPECT_NE(std::string(info.dli_fname).find("libquorvane_ToolsExt.so"), std::string::npos);
  EXPECT_NE(dlsym(RTLD_DEFAULT, "__VELDO_nvtxNameOsThreadW"), nullptr);
}

// Compile-time checks of the headers' struct sizes and resource type constants, each built as a
// high part shifted left 16 bits ORed with a low part.
static_assert(sizeof(nvtxEventAttributes_t) == 48 && NVTX_EVENT_ATTRIB_STRUCT_SIZE == 48);
static_assert(sizeof(nvtxResourceAttributes_t) == 32);
static_assert(NVTX_RESOURCE_TYPE_CUDA_STREAM == (4u << 16 | 3) && NVTX_RESOURCE_TYPE_CUDART_EVENT == (5u << 16 | 2));

} // namespace
