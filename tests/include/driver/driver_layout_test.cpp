// The driver API declarations: published record layouts (checked at compile
// time in C++ here and in C by cuda_h_only.c), the runtime's view of device
// resource records, and the symbols that application-facing names reach.
#include <cuda.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "driver_api_name_cases.h"
#include "driver_layout_facts.h"

#define QV_SIZE(type, bytes) static_assert(sizeof(type) == (bytes), "size of " #type);
#define QV_OFFSET(type, member, bytes) \
  static_assert(offsetof(type, member) == (bytes), "offset of " #type "." #member);
#define QV_ALIGN(type, bytes) static_assert(alignof(type) == (bytes), "alignment of " #type);
#include "driver_layout_facts.def"
#undef QV_SIZE
#undef QV_OFFSET
#undef QV_ALIGN

static_assert(CUDA_VERSION == 12090);
static_assert(std::is_same_v<CUdeviceptr, unsigned long long>);
static_assert(std::is_same_v<CUuuid, CUuuid_st>);
static_assert(sizeof(CUresult) == 4 && sizeof(CUdevice_attribute) == 4);
static_assert(std::is_standard_layout_v<CUdevResource> && std::is_trivially_copyable_v<CUdevResource>);

namespace {

TEST(DriverLayout, PublishedFactsHoldInC) {
  size_t count = 0;
  const QvLayoutFact *facts = quorvaneDriverLayoutFactsSeenByC(&count);
  ASSERT_GT(count, 100u);
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(facts[i].actual, facts[i].expected) << facts[i].what;
  }
}

// The runtime fills a device resource record by writing the SM count as the
// u32 at byte 16 and copies records as opaque 44-byte blocks; an application
// reading `sm.smCount` must see exactly that word, and a block copy must
// carry the whole record.
TEST(DriverLayout, DeviceResourceRecordMatchesRuntimeView) {
  unsigned char block[44];
  std::memset(block, 0xA5, sizeof block);
  const uint32_t smCount = 104;
  const uint32_t type = CU_DEV_RESOURCE_TYPE_SM;
  std::memcpy(block, &type, sizeof type);
  std::memcpy(block + 16, &smCount, sizeof smCount);

  CUdevResource resource;
  static_assert(sizeof resource == sizeof block);
  std::memcpy(&resource, block, sizeof block);
  EXPECT_EQ(resource.type, CU_DEV_RESOURCE_TYPE_SM);
  EXPECT_EQ(resource.sm.smCount, smCount);

  CUdevResource array[3];
  EXPECT_EQ(reinterpret_cast<unsigned char *>(&array[1].sm) - reinterpret_cast<unsigned char *>(&array[0]),
            44 + 16);
}

TEST(DriverLayout, TensorMapsAreAlignedWherePlaced) {
  struct Holder {
    char before;
    CUtensorMap map;
  } holder[2];
  for (const Holder &h : holder) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&h.map) % 64, 0u);
  }
}

TEST(DriverLayout, SpecialHandlesHaveTheirPublishedValues) {
  EXPECT_EQ(reinterpret_cast<uintptr_t>(CU_STREAM_LEGACY), 1u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(CU_STREAM_PER_THREAD), 2u);
  EXPECT_EQ(CU_DEVICE_CPU, -1);
  EXPECT_EQ(CU_DEVICE_INVALID, -2);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(CU_LAUNCH_PARAM_BUFFER_POINTER), 1u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(CU_LAUNCH_PARAM_BUFFER_SIZE), 2u);
  EXPECT_EQ(CU_LAUNCH_PARAM_END, nullptr);
}

struct ExpectedName {
  const char *written;
  const char *byDefault;
  const char *perThread;
};

// Every row must appear in the translation unit's table under the same
// position, reaching the expected symbol.
void expectMappings(const ExpectedName *expected, size_t expectedCount, const QvNameMapping *seen,
                    size_t seenCount, bool perThread) {
  ASSERT_EQ(seenCount, expectedCount);
  for (size_t i = 0; i < expectedCount; ++i) {
    EXPECT_STREQ(seen[i].written, expected[i].written);
    EXPECT_EQ(std::string(seen[i].reached), perThread ? expected[i].perThread : expected[i].byDefault)
        << expected[i].written << (perThread ? " with per-thread default streams" : "");
  }
}

#define QV_NAME_CASE(name, byDefault, perThread) {#name, byDefault, perThread},
constexpr ExpectedName driverNames[] = {
#include "driver_api_name_cases.def"
};
constexpr ExpectedName glNames[] = {
#include "gl_api_name_cases.def"
};
#undef QV_NAME_CASE

TEST(DriverApiNames, ReachVersionedSymbols) {
  size_t count = 0;
  const QvNameMapping *seen = quorvaneDriverNamesDefault(&count);
  expectMappings(driverNames, std::size(driverNames), seen, count, false);
}

TEST(DriverApiNames, ReachPerThreadSymbolsWhenRequested) {
  size_t count = 0;
  const QvNameMapping *seen = quorvaneDriverNamesPerThread(&count);
  expectMappings(driverNames, std::size(driverNames), seen, count, true);
}

TEST(DriverApiNames, OpenGlNamesReachVersionedSymbols) {
  size_t count = 0;
  const QvNameMapping *seen = quorvaneGlNamesDefault(&count);
  expectMappings(glNames, std::size(glNames), seen, count, false);
  seen = quorvaneGlNamesPerThread(&count);
  expectMappings(glNames, std::size(glNames), seen, count, true);
}

}  // namespace
