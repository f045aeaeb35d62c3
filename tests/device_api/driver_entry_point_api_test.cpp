// The five lookup entry points: what each returns and writes, the argument
// checks of their frames and a stored initialization failure.
#include <cstdint>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cuda.h>
#include <cuda_runtime_api.h>

#include "foundation/api_call.h"
#include "logged_messages.h"

namespace {

// No lookup writes this status value, so finding it still 77 after a call shows the call left the
// status alone.
constexpr unsigned sentinelStatus = 77;

/// One entry point behind a common shape. `version` is ignored by those that
/// ask with the version the runtime reports; `status` by those without one.
struct EntryPoint {
  // Labels the parameterized instance.
  const char* name;
  // The frame name in the logged line. The two older runtime forms log under
  // cudaGetDriverEntryPointByVersion.
  const char* apiName;
  // The runtime entry points keep a failure as the last error; the driver ones do not.
  bool runtimeApi;
  // Whether the call writes a query result through status. The adapters without one ignore the
  // pointer.
  bool takesStatus;
  // Adapts each entry point to one signature so every test runs unchanged for all five. Results
  // are compared as int because success is 0 in both the driver and the runtime enumerations.
  std::function<int(const char* symbol, void** pfn, unsigned version, unsigned* status)> call;
};

const EntryPoint entryPoints[] = {
    {"cuGetProcAddress", "cuGetProcAddress", false, false,
     [](const char* symbol, void** pfn, unsigned version, unsigned*) {
       return int(cuGetProcAddress(symbol, pfn, int(version), 0));
     }},
    {"cuGetProcAddress_v2", "cuGetProcAddress", false, true,
     [](const char* symbol, void** pfn, unsigned version, unsigned* status) {
       return int(cuGetProcAddress_v2(symbol, pfn, int(version), 0,
                                      reinterpret_cast<CUdriverProcAddressQueryResult*>(status)));
     }},
    {"cudaGetDriverEntryPointByVersion", "cudaGetDriverEntryPointByVersion", true, true,
     [](const char* symbol, void** pfn, unsigned version, unsigned* status) {
       return int(cudaGetDriverEntryPointByVersion(symbol, pfn, version, 0,
                                                   reinterpret_cast<cudaDriverEntryPointQueryResult*>(status)));
     }},
    {"cudaGetDriverEntryPoint_v2", "cudaGetDriverEntryPointByVersion", true, true,
     [](const char* symbol, void** pfn, unsigned, unsigned* status) {
       // This form has no version argument; it asks as the version the runtime reports.
       return int(cudaGetDriverEntryPoint_v2(symbol, pfn, 0,
                                             reinterpret_cast<cudaDriverEntryPointQueryResult*>(status)));
     }},
    {"cudaGetDriverEntryPoint", "cudaGetDriverEntryPointByVersion", true, false,
     [](const char* symbol, void** pfn, unsigned, unsigned*) {
       return int(cudaGetDriverEntryPoint(symbol, pfn, 0));
     }},
};

class LookupEntryPoint : public ::testing::TestWithParam<EntryPoint> {
protected:
  // Clears any last error left by earlier tests, so the last-error checks see only this test's
  // calls.
  void SetUp() override { cudaGetLastError(); }
};

TEST_P(LookupEntryPoint, NullSymbolOrPointerFailsInItsFrame) {
  const EntryPoint& entry = GetParam();
  void* pfn = nullptr;
  struct Arguments {
    const char* what;
    const char* symbol;
    void** pfn;
  };
  // Checks two inputs separately: a null name with a valid destination, and a valid name with a
  // null destination.
  for (Arguments arguments : {Arguments{"null symbol", nullptr, &pfn}, Arguments{"null pointer", "cuInit", nullptr}}) {
    SCOPED_TRACE(arguments.what);
    unsigned status = sentinelStatus;
    std::uint32_t position = quorvane::testing::logPosition();
    // cuInit is defined at 12090, so only the null argument can make this fail.
    EXPECT_EQ(entry.call(arguments.symbol, arguments.pfn, 12090, &status), cudaErrorInvalidValue);
    EXPECT_EQ(status, sentinelStatus);
    EXPECT_THAT(quorvane::testing::loggedSince(position),
                ::testing::EndsWith("][" + std::string(entry.apiName) + "] Symbol name or pointer address were null\n"));
    // Only the runtime entry points keep the failure as the last error.
    EXPECT_EQ(cudaGetLastError(), entry.runtimeApi ? cudaErrorInvalidValue : cudaSuccess);
  }
  // The null-symbol case passed a real destination, and that destination must still be null after
  // the failure.
  EXPECT_EQ(pfn, nullptr);
}

TEST_P(LookupEntryPoint, AcceptsANullStatus) {
  void* pfn = nullptr;
  // The lookup must not write through a null status pointer. It still succeeds and hands out the
  // library's cuInit.
  EXPECT_EQ(GetParam().call("cuInit", &pfn, 12090, nullptr), cudaSuccess);
  EXPECT_EQ(pfn, reinterpret_cast<void*>(&cuInit));
}

TEST_P(LookupEntryPoint, NamesInNoRowAreNotFailures) {
  const EntryPoint& entry = GetParam();
  std::uint32_t position = quorvane::testing::logPosition();
  // The empty name and an unknown name are both answered as not found, not treated as a failed
  // call.
  for (const char* symbol : {"", "cuNoSuchEntryPoint"}) {
    void* pfn = nullptr;
    unsigned status = sentinelStatus;
    int code = entry.call(symbol, &pfn, 12090, &status);
    // cuGetProcAddress has no status argument and says it by its result.
    EXPECT_EQ(code, entry.takesStatus || entry.runtimeApi ? CUDA_SUCCESS : CUDA_ERROR_NOT_FOUND) << symbol;
    // Forms with a status write 1 for not found; the others keep the sentinel.
    EXPECT_EQ(status, entry.takesStatus ? 1u : sentinelStatus) << symbol;
    EXPECT_EQ(pfn, nullptr);
  }
  // Not-found is not a failure, so there is no last error and nothing is logged for either name.
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(quorvane::testing::loggedSince(position), "");
}

TEST_P(LookupEntryPoint, StoredInitializationFailureComesFirst) {
  const EntryPoint& entry = GetParam();
  // Stores an initialization failure in the shared library context. Every entry point must report
  // it before it looks up the name.
  quorvane::libraryContext()->initError =
      new quorvane::ApiError(cudaErrorInitializationError, "Error accessing /dev/kfd: gone");
  void* pfn = nullptr;
  unsigned status = sentinelStatus;
  int code = entry.call("cuInit", &pfn, 12090, &status);
  // Takes the error back out and deletes it right after the call, before any expectation runs, so
  // the stored failure cannot reach later tests.
  delete quorvane::libraryContext()->initError.exchange(nullptr);
  EXPECT_EQ(code, cudaErrorInitializationError);
  EXPECT_EQ(pfn, nullptr);
  EXPECT_EQ(status, sentinelStatus);
  // As with the argument errors, only the runtime forms keep the stored code as the last error.
  EXPECT_EQ(cudaGetLastError(), entry.runtimeApi ? cudaErrorInitializationError : cudaSuccess);
}

// Instance names come from the entry points, for example
// All/LookupEntryPoint.AcceptsANullStatus/cuGetProcAddress_v2.
INSTANTIATE_TEST_SUITE_P(All, LookupEntryPoint, ::testing::ValuesIn(entryPoints),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LookupVersions, EachEntryPointAsksWithItsVersion) {
  struct Case {
    const char* what;
    std::function<int(void**, unsigned*)> call;
    unsigned status;
    void* expected;
    // Expected return code, zero for success unless a case sets it.
    int code = 0;
  };
  auto* threeArguments = reinterpret_cast<void*>(&cuCtxCreate);
  auto* withParameters = reinterpret_cast<void*>(&cuCtxCreate_v4);
  auto asStatus = [](unsigned* status) { return reinterpret_cast<CUdriverProcAddressQueryResult*>(status); };
  auto asRuntimeStatus = [](unsigned* status) { return reinterpret_cast<cudaDriverEntryPointQueryResult*>(status); };
  // At 12090 cuCtxCreate answers its _v4 export, so the two runtime forms without a version get
  // withParameters. Asking at 11030 or 2000 gives the three-argument form. At 12000, cuCtxSetFlags
  // is below its minimum: forms with a status write 2 and return success, and cuGetProcAddress
  // returns not found.
  const Case cases[] = {
      {"runtime without version asks as 12.9",
       [&](void** pfn, unsigned* status) {
         return int(cudaGetDriverEntryPoint_v2("cuCtxCreate", pfn, 0, asRuntimeStatus(status)));
       },
       0, withParameters},
      {"oldest runtime form asks as 12.9",
       [&](void** pfn, unsigned*) { return int(cudaGetDriverEntryPoint("cuCtxCreate", pfn, 0)); }, sentinelStatus,
       withParameters},
      {"runtime by version",
       [&](void** pfn, unsigned* status) {
         return int(cudaGetDriverEntryPointByVersion("cuCtxCreate", pfn, 11030, 0, asRuntimeStatus(status)));
       },
       0, threeArguments},
      {"driver by version",
       [&](void** pfn, unsigned* status) { return int(cuGetProcAddress_v2("cuCtxCreate", pfn, 2000, 0, asStatus(status))); },
       0, threeArguments},
      {"driver below the minimum",
       [&](void** pfn, unsigned* status) { return int(cuGetProcAddress_v2("cuCtxSetFlags", pfn, 12000, 0, asStatus(status))); },
       2, nullptr},
      {"first driver form below the minimum",
       [&](void** pfn, unsigned*) { return int(cuGetProcAddress("cuCtxSetFlags", pfn, 12000, 0)); }, sentinelStatus,
       nullptr, CUDA_ERROR_NOT_FOUND},
      {"runtime below the minimum",
       [&](void** pfn, unsigned* status) {
         return int(cudaGetDriverEntryPointByVersion("cuCtxSetFlags", pfn, 12000, 0, asRuntimeStatus(status)));
       },
       2, nullptr},
  };
  for (const Case& c : cases) {
    void* pfn = nullptr;
    unsigned status = sentinelStatus;
    // Each case checks code, status and pfn together; status 0 means found.
    EXPECT_EQ(c.call(&pfn, &status), c.code) << c.what;
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(pfn, c.expected) << c.what;
  }
}

} // namespace
