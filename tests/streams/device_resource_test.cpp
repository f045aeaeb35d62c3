// Device resources: the SM record a query writes, the split into groups and
// the record a green context made from a split reports.
#include <cuda.h>
#include <cuda_runtime_api.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logged_errors.h"

namespace {

// Fill byte for every record a test starts from, so any byte a call writes shows up as a change.
constexpr std::uint8_t untouched = 0xA5;

using quorvane::test::loggedSince;
using quorvane::test::logPosition;

// Returns a record with every byte set to untouched; tests compare against a fresh one rather than
// against a hard-coded count value.
CUdevResource filledRecord() {
  CUdevResource record;
  std::memset(&record, untouched, sizeof(record));
  return record;
}

// An SM record of count SMs: only the type and the count differ from the fill.
CUdevResource smRecord(unsigned count) {
  CUdevResource record = filledRecord();
  record.type = CU_DEV_RESOURCE_TYPE_SM;
  record.sm.smCount = count;
  return record;
}

/// Bytes of the record other than the type and the SM count.
bool restIsUntouched(const CUdevResource& record) {
  // Walks the record byte by byte: the type occupies the bytes from offset 0, and the count
  // occupies bytes 16 to 19 (offset 16 is pinned by the static_assert below, and the count is an
  // unsigned). Every other byte must still hold untouched.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
  for (std::size_t i = 0; i < sizeof(record); ++i) {
    bool field = i < sizeof(CUdevResourceType) || (i >= 16 && i < 20);
    if (!field && bytes[i] != untouched) return false;
  }
  return true;
}

// Asks the runtime for device 0's multiprocessor count, which every successful SM query below must
// report; a failing attribute call is recorded as a test failure and yields 0.
unsigned deviceSmCount() {
  int count = 0;
  EXPECT_EQ(cudaDeviceGetAttribute(&count, cudaDevAttrMultiProcessorCount, 0), cudaSuccess);
  return static_cast<unsigned>(count);
}

// Compile-time only: restIsUntouched and the byte-30 checks rely on both records having size 44
// and the count at offset 16, which also lets the tests reinterpret one record as the other.
TEST(DeviceResource, RecordSizeAndCountOffsetAreFixed) {
  static_assert(sizeof(CUdevResource) == 44 && sizeof(cudaDevResource) == 44);
  static_assert(offsetof(CUdevResource, sm.smCount) == 16 && offsetof(cudaDevResource, sm.smCount) == 16);
}

// One query row: the call to make on a prefilled record, the code it must return, and, for nonzero
// codes, a substring the error log must contain.
struct QueryCase {
  const char* name;
  std::function<int(CUdevResource&)> call;
  int code;
  const char* message;
  /// Whether the SM count is written (else the record stays as it was).
  bool writesCount;
};

const QueryCase queryCases[] = {
    {"DeviceSm", [](CUdevResource& r) { return int(cuDeviceGetDevResource(0, &r, CU_DEV_RESOURCE_TYPE_SM)); }, 0,
     "", true},
    {"RuntimeDeviceSm",
     [](CUdevResource& r) {
       // The runtime record is reinterpreted from the driver record; the size and offset asserts
       // above make the two layouts match.
       return int(cudaDeviceGetDevResource(0, reinterpret_cast<cudaDevResource*>(&r), cudaDevResourceTypeSm));
     },
     0, "", true},
    {"PrimaryContextSm",
     [](CUdevResource& r) {
       // The primary execution context of device 0 is fetched through the runtime and passed to
       // the driver query as a CUcontext; the fetch's return code is not checked.
       cudaExecutionContext_t primary = nullptr;
       cudaDeviceGetExecutionCtx(&primary, 0);
       return int(cuCtxGetDevResource(reinterpret_cast<CUcontext>(primary), &r, CU_DEV_RESOURCE_TYPE_SM));
     },
     0, "", true},
    {"LegacyStreamSm",
     [](CUdevResource& r) { return int(cuStreamGetDevResource(CU_STREAM_LEGACY, &r, CU_DEV_RESOURCE_TYPE_SM)); }, 0,
     "", true},
    {"UnknownTypeWritesNothing",
     [](CUdevResource& r) { return int(cuDeviceGetDevResource(0, &r, static_cast<CUdevResourceType>(5))); }, 0, "",
     false},
    {"InvalidType", [](CUdevResource& r) { return int(cuDeviceGetDevResource(0, &r, CU_DEV_RESOURCE_TYPE_INVALID)); },
     1, "Invalid resource type.", false},
    {"WorkQueueConfig",
     [](CUdevResource& r) { return int(cuDeviceGetDevResource(0, &r, CU_DEV_RESOURCE_TYPE_WORKQUEUE_CONFIG)); }, 801,
     "Unimplemented for now.", false},
    {"WorkQueue", [](CUdevResource& r) { return int(cuDeviceGetDevResource(0, &r, CU_DEV_RESOURCE_TYPE_WORKQUEUE)); },
     801, "Unimplemented for now.", false},
    {"NegativeDevice",
     [](CUdevResource& r) { return int(cuDeviceGetDevResource(-1, &r, CU_DEV_RESOURCE_TYPE_SM)); }, 101,
     "Device ID -1 is out of range", false},
    {"DeviceBeyondCount",
     [](CUdevResource& r) { return int(cuDeviceGetDevResource(64, &r, CU_DEV_RESOURCE_TYPE_SM)); }, 101,
     "Device ID 64 is out of range", false},
    {"NullContext", [](CUdevResource& r) { return int(cuCtxGetDevResource(nullptr, &r, CU_DEV_RESOURCE_TYPE_SM)); },
     1, "`hCtx` is null", false},
    {"NullStream", [](CUdevResource& r) { return int(cuStreamGetDevResource(nullptr, &r, CU_DEV_RESOURCE_TYPE_SM)); },
     1, "`hStream` is null", false},
    {"StreamOtherType",
     [](CUdevResource& r) {
       // On a stream, a type other than SM is an invalid value, while the same type on a device
       // succeeds and writes nothing (UnknownTypeWritesNothing).
       return int(cuStreamGetDevResource(CU_STREAM_LEGACY, &r, static_cast<CUdevResourceType>(5)));
     },
     1, "type != cudaDevResourceTypeSm", false},
};

class ResourceQueries : public ::testing::TestWithParam<QueryCase> {};

// For every row, the bytes outside type and count stay untouched. Rows that write the count must
// set type SM and the device's count; the rest must leave the count at the fill value.
TEST_P(ResourceQueries, CodeTextAndRecord) {
  const QueryCase& row = GetParam();
  // Read before the position is taken, so anything the attribute query logs falls outside the
  // checked window.
  unsigned expected = deviceSmCount();
  CUdevResource record = filledRecord();
  std::uint32_t position = logPosition();
  ASSERT_EQ(row.call(record), row.code);
  // Success rows carry an empty message, so the log is checked only for failures.
  if (row.code != 0) {
    EXPECT_THAT(loggedSince(position), ::testing::HasSubstr(row.message));
  }
  EXPECT_TRUE(restIsUntouched(record));
  if (row.writesCount) {
    EXPECT_EQ(record.type, CU_DEV_RESOURCE_TYPE_SM);
    EXPECT_EQ(record.sm.smCount, expected);
  } else {
    EXPECT_EQ(record.sm.smCount, filledRecord().sm.smCount);
  }
}

// The row name becomes the test name suffix, so each name must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(DeviceResource, ResourceQueries, ::testing::ValuesIn(queryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One split row: the input SM count, the group count asked for, the minimum SMs per group, and the
// expected group count, SMs per group and remaining SMs.
struct SplitCase {
  const char* name;
  unsigned input;
  /// Groups asked for; ~0u asks only how many fit (no result array).
  unsigned requested;
  unsigned minCount;
  unsigned groups;
  unsigned perGroup;
  unsigned remaining;
};

// With nbGroups 0 and a null result array, the split reports how many groups of minCount fit.
constexpr unsigned queryOnly = ~0u;

// Worked rows: 10 SMs with a minimum of 4 fit two groups of 4, leaving 2. Asking 5 groups of 3
// from 10 yields 3 groups with 1 left. A minimum of 0 is treated as 1, so 2 groups of 1 leave 8. A
// minimum of 11 above an input of 10, or 0 groups asked, yields no groups and all 10 remain.
const SplitCase splitCases[] = {
    {"QueryHowManyFit", 10, queryOnly, 4, 2, 4, 2},
    {"FewerThanFit", 10, 1, 4, 1, 4, 6},
    {"MoreThanFit", 10, 5, 3, 3, 3, 1},
    {"ExactFit", 12, 3, 4, 3, 4, 0},
    {"ZeroCountIsOneUnit", 10, 2, 0, 2, 1, 8},
    {"CountAboveInput", 10, 2, 11, 0, 0, 10},
    {"NoGroupsAsked", 10, 0, 2, 0, 0, 10},
};

class SmSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SmSplit, GroupsAndRemainder) {
  const SplitCase& row = GetParam();
  CUdevResource input = smRecord(row.input);
  // A byte past the count that the groups and the remainder carry over.
  reinterpret_cast<std::uint8_t*>(&input)[30] = 0x5A;
  // Eight slots, more than any row asks for, so the slots past the written groups can be checked
  // to still hold the fill.
  std::array<CUdevResource, 8> result;
  result.fill(filledRecord());
  CUdevResource remaining = filledRecord();
  // In query mode the group count goes in as 0 with a null array and comes back as the number that
  // fits.
  unsigned groups = row.requested == queryOnly ? 0 : row.requested;
  CUdevResource* output = row.requested == queryOnly ? nullptr : result.data();
  ASSERT_EQ(cuDevSmResourceSplitByCount(output, &groups, &input, &remaining, 0, row.minCount), CUDA_SUCCESS);
  EXPECT_EQ(groups, row.groups);
  // The remainder is always reported as an SM record, even when it holds 0 SMs (ExactFit) or all
  // of them.
  EXPECT_EQ(remaining.type, CU_DEV_RESOURCE_TYPE_SM);
  EXPECT_EQ(remaining.sm.smCount, row.remaining);
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(&remaining)[30], 0x5A);
  for (std::size_t i = 0; i < result.size(); ++i) {
    // A slot counts as written only when an array was passed and its index is below the expected
    // group count; every other slot must keep the fill's count.
    bool written = output && i < row.groups;
    EXPECT_EQ(result[i].sm.smCount, written ? row.perGroup : filledRecord().sm.smCount) << "group " << i;
    if (written) {
      EXPECT_EQ(reinterpret_cast<std::uint8_t*>(&result[i])[30], 0x5A) << "group " << i;
    }
  }
  // The runtime form splits alike.
  unsigned runtimeGroups = row.requested == queryOnly ? 0 : row.requested;
  // Zero-initialized, so only the count is checked here; the runtime call writes its groups over
  // the driver call's groups in result.
  cudaDevResource runtimeRemaining{};
  ASSERT_EQ(cudaDevSmResourceSplitByCount(output ? reinterpret_cast<cudaDevResource*>(result.data()) : nullptr,
                                          &runtimeGroups, reinterpret_cast<const cudaDevResource*>(&input),
                                          &runtimeRemaining, 0, row.minCount),
            cudaSuccess);
  EXPECT_EQ(runtimeGroups, row.groups);
  EXPECT_EQ(runtimeRemaining.sm.smCount, row.remaining);
}

INSTANTIATE_TEST_SUITE_P(DeviceResource, SmSplit, ::testing::ValuesIn(splitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every malformed call must return invalid value, leave the group count at 2 and log its reason;
// the remaining output is null in every row.
TEST(DeviceResource, SplitRefusesWhatItCannotSplit) {
  CUdevResource sm = smRecord(8);
  CUdevResource notSm = smRecord(8);
  notSm.type = CU_DEV_RESOURCE_TYPE_INVALID;
  CUdevResource result[2];
  unsigned groups = 2;
  const struct {
    const char* name;
    std::function<CUresult()> call;
    const char* message;
  } rows[] = {
      {"NullGroupCount", [&] { return cuDevSmResourceSplitByCount(result, nullptr, &sm, nullptr, 0, 2); },
       "`nbGroups` is null"},
      {"NullInput", [&] { return cuDevSmResourceSplitByCount(result, &groups, nullptr, nullptr, 0, 2); },
       "`input` is null"},
      {"InputNotSm", [&] { return cuDevSmResourceSplitByCount(result, &groups, &notSm, nullptr, 0, 2); },
       "The input resource is not an SM resource."},
      {"UnknownFlag", [&] { return cuDevSmResourceSplitByCount(result, &groups, &sm, nullptr, 4, 2); },
       "useFlags (0x4) contain unknown bits"},
  };
  for (const auto& row : rows) {
    std::uint32_t position = logPosition();
    // Reset before each row, so a row that wrongly writes the count cannot affect the next row's
    // check.
    groups = 2;
    EXPECT_EQ(row.call(), CUDA_ERROR_INVALID_VALUE) << row.name;
    EXPECT_EQ(groups, 2u) << row.name;
    EXPECT_THAT(loggedSince(position), ::testing::HasSubstr(row.message)) << row.name;
  }
}

// A resource count of ~0u (4294967295) is refused before anything is written, so desc keeps its
// sentinel value.
TEST(DeviceResource, DescriptorRefusesARecordCountNoArrayHolds) {
  CUdevResource record = smRecord(2);
  // A nonzero pointer value that is never dereferenced, used only to see whether desc gets
  // overwritten.
  auto* untouchedDesc = reinterpret_cast<CUdevResourceDesc>(std::uintptr_t(0x5A5A));
  CUdevResourceDesc desc = untouchedDesc;
  std::uint32_t position = logPosition();
  EXPECT_EQ(cuDevResourceGenerateDesc(&desc, &record, ~0u), CUDA_ERROR_INVALID_VALUE);
  EXPECT_THAT(loggedSince(position), ::testing::HasSubstr("nbResources (4294967295) exceeds"));
  EXPECT_EQ(desc, untouchedDesc);
}

// Splits one group of 2 SMs off device 0 and builds a descriptor and a green context from it. The
// green context, its CUcontext form and a stream created on it must all report 2 SMs, while the
// device still reports its full count.
TEST(DeviceResource, GreenContextFromASplitReportsItsShare) {
  CUdevResource device = filledRecord();
  ASSERT_EQ(cuDeviceGetDevResource(0, &device, CU_DEV_RESOURCE_TYPE_SM), CUDA_SUCCESS);
  // At least 4 SMs, so the 2-SM group leaves a nonempty remainder.
  ASSERT_GE(device.sm.smCount, 4u);
  CUdevResource groups[1];
  CUdevResource remaining;
  unsigned count = 1;
  ASSERT_EQ(cuDevSmResourceSplitByCount(groups, &count, &device, &remaining, 0, 2), CUDA_SUCCESS);
  ASSERT_EQ(count, 1u);
  // With one group of 2 asked for, the remainder is the device count minus 2; for example, 4 SMs
  // leave 2.
  EXPECT_EQ(remaining.sm.smCount, device.sm.smCount - 2);

  CUdevResourceDesc desc = nullptr;
  ASSERT_EQ(cuDevResourceGenerateDesc(&desc, groups, 1), CUDA_SUCCESS);
  CUgreenCtx green = nullptr;
  ASSERT_EQ(cuGreenCtxCreate(&green, desc, 0, CU_GREEN_CTX_DEFAULT_STREAM), CUDA_SUCCESS);
  CUcontext asContext = nullptr;
  ASSERT_EQ(cuCtxFromGreenCtx(&asContext, green), CUDA_SUCCESS);
  CUstream stream = nullptr;
  ASSERT_EQ(cuGreenCtxStreamCreate(&stream, green, CU_STREAM_NON_BLOCKING, 0), CUDA_SUCCESS);

  const struct {
    const char* name;
    std::function<CUresult(CUdevResource&)> call;
    unsigned smCount;
  } rows[] = {
      {"GreenContext", [&](CUdevResource& r) { return cuGreenCtxGetDevResource(green, &r, CU_DEV_RESOURCE_TYPE_SM); },
       2},
      {"AsContext", [&](CUdevResource& r) { return cuCtxGetDevResource(asContext, &r, CU_DEV_RESOURCE_TYPE_SM); }, 2},
      {"ItsStream", [&](CUdevResource& r) { return cuStreamGetDevResource(stream, &r, CU_DEV_RESOURCE_TYPE_SM); }, 2},
      {"Device", [&](CUdevResource& r) { return cuDeviceGetDevResource(0, &r, CU_DEV_RESOURCE_TYPE_SM); },
       device.sm.smCount},
  };
  // Each query starts from a fresh filled record, so a call that writes nothing fails the count
  // check.
  for (const auto& row : rows) {
    CUdevResource record = filledRecord();
    ASSERT_EQ(row.call(record), CUDA_SUCCESS) << row.name;
    EXPECT_EQ(record.sm.smCount, row.smCount) << row.name;
  }
  // The stream is destroyed before the green context it was created on.
  EXPECT_EQ(cuStreamDestroy(stream), CUDA_SUCCESS);
  EXPECT_EQ(cuGreenCtxDestroy(green), CUDA_SUCCESS);
}

} // namespace
