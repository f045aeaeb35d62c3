/*
 * Checks the ISA table and its lookups. The table has 33 entries with distinct names, from gfx900
 * to gfx1251. Every lookup by name, by version or by ELF machine returns the entry's own address.
 * Each entry maps to a long compute capability that is a multiple of 10 within a fixed range.
 * Unknown inputs give null from the find functions and an ApiError with
 * cudaErrorInitializationError from the get functions. Sample rows pin the family limits each
 * entry carries.
 */
#include "foundation/isa_table.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include <quorvane/compute_capability_map.h>
#include <veldo/exception.h>

namespace quorvane {
namespace {

using ApiError = veldo::ErrorCodeException<cudaError>;

TEST(IsaTable, EveryEntryIsFoundByItsName) {
  auto table = getIsaTable();
  ASSERT_EQ(table.size(), 33u);
  std::set<std::string> names;
  for (const IsaInfo& isa : table) {
    std::string name = getIsaName(isa);
    names.insert(name);
    // Comparing addresses shows the lookups return the table's own entries rather than copies.
    EXPECT_EQ(findIsaByName(name), &isa) << name;
    EXPECT_EQ(&getIsaByName(name), &isa) << name;
    EXPECT_EQ(findIsaByVersion(isa.major, isa.minor, isa.stepping), &isa) << name;
    EXPECT_EQ(&getIsaVersionForElfMach(isa.elfMachine), &isa) << name;
    std::uint32_t longValue = ComputeCapabilityMap::getLongComputeCapabilityForIsa(name);
    // For example, a value must end in 0 and fall between 900000 and 1205010.
    EXPECT_EQ(longValue % 10, 0u) << name;
    EXPECT_GE(longValue, 900000u) << name;
    EXPECT_LE(longValue, 1205010u) << name;
  }
  EXPECT_EQ(names.size(), 33u);
  EXPECT_EQ(getIsaName(table.front()), "gfx900");
  EXPECT_EQ(getIsaName(table.back()), "gfx1251");
}

TEST(IsaTable, UnknownNamesAndIdsAreRefused) {
  // Names must match exactly: a feature suffix, a change of case, a bare prefix, a name outside
  // the table and the empty string are all refused.
  for (const char* name : {"gfx90a:xnack-", "GFX90A", "gfx9", "gfx1300", ""})
    EXPECT_EQ(findIsaByName(name), nullptr) << name;
  EXPECT_EQ(findIsaByVersion(9, 0, 1), nullptr);
  // The by-name lookup runs through LLVM's StringMap inside the runtime; its
  // failure must unwind to the caller like any other runtime error.
  try {
    // The get variant throws where findIsaByName returns null, and the message is exactly "Unknown
    // ISA".
    getIsaByName("gfx1300");
    FAIL() << "expected an exception";
  } catch (const ApiError& error) {
    EXPECT_EQ(error.code, cudaErrorInitializationError);
    EXPECT_STREQ(error.what(), "Unknown ISA");
  }
  // ELF machine ids that no entry carries, zero among them, each throw "Unknown ELF ID".
  for (std::uint32_t id : {0x40u, 0x5bu, 0u}) {
    try {
      getIsaVersionForElfMach(id);
      ADD_FAILURE() << "expected an exception for " << id;
    } catch (const ApiError& error) {
      EXPECT_EQ(error.code, cudaErrorInitializationError);
      EXPECT_STREQ(error.what(), "Unknown ELF ID");
    }
  }
}

TEST(IsaTable, EntriesCarryTheirFamilyLimits) {
  struct Case {
    const char* name;
    std::uint32_t elfMachine;
    std::uint32_t integrated;
    std::uint32_t vectorRegisters;
    std::uint32_t cusPerMultiprocessor;
    std::uint64_t pitchAlignment;
    std::uint64_t maxLinearPitch;
  };
  const Case cases[] = {
      {"gfx900", 0x2c, 0, 16384, 1, 256, 65535},  {"gfx90c", 0x32, 1, 16384, 1, 256, 65535},
      {"gfx90a", 0x3f, 0, 32768, 1, 256, 65535},  {"gfx950", 0x4f, 0, 32768, 1, 256, 65535},
      {"gfx1036", 0x45, 1, 32768, 2, 256, 16384}, {"gfx1153", 0x58, 1, 32768, 2, 256, 16384},
      {"gfx1201", 0x4e, 0, 49152, 2, 128, 65536}, {"gfx1251", 0x5a, 1, 49152, 2, 128, 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IsaInfo* isa = findIsaByName(c.name);
    ASSERT_NE(isa, nullptr);
    EXPECT_EQ(isa->elfMachine, c.elfMachine);
    EXPECT_EQ(isa->integrated, c.integrated);
    EXPECT_EQ(isa->limits->vectorRegistersPerSimd, c.vectorRegisters);
    EXPECT_EQ(isa->limits->computeUnitsPerMultiprocessor, c.cusPerMultiprocessor);
    EXPECT_EQ(isa->limits->arrayPitchAlignment, c.pitchAlignment);
    EXPECT_EQ(isa->limits->maxLinearPitch, c.maxLinearPitch);
  }
  // Limits outside the table of cases are read straight from single entries.
  const IsaLimits& gfx12 = *findIsaByName("gfx1200")->limits;
  EXPECT_EQ(gfx12.arrayMemoryAlignment, 1024u);
  EXPECT_EQ(gfx12.maxTextureDepth, 16384u);
  EXPECT_EQ(gfx12.dispatchScopeFlag, 1u);
  EXPECT_EQ(findIsaByName("gfx908")->limits->scalarRegistersPerSimd, 800u);
}

} // namespace
} // namespace quorvane
