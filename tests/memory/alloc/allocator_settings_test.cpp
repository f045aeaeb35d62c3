// The allocation variables as one allocator reads them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

#include <optional>
#include <string>

#include "foundation/api_error.h"
#include "memory/allocator_settings.h"
#include "scoped_env.h"
#include "subprocess.h"

namespace quorvane {
namespace {

using test::ScopedEnv;

// One row of the table: each optional string is the value given to one environment variable, and
// an empty optional leaves that variable unset. When error is non-null, the three expected fields
// are not checked and read must fail with exactly that text.
struct SettingsCase {
  const char* name;
  std::optional<std::string> unit;
  std::optional<std::string> reserveAll;
  std::optional<std::string> reserveCount;
  std::optional<std::string> collect;
  // Expected result, or the error text.
  std::uint32_t unitLog2;
  std::uint64_t reserveBlockCount;
  bool collectOnOutOfMemory;
  const char* error;
};

// Expected reserve count whenever VELDO_ALLOC_RESERVE_ALL is absent or "1".
constexpr std::uint64_t all = AllocatorSettings::keepAllBlocks;

// The rows fix these rules. The unit is accepted from 1 to 64, and "4k" fails as not an integer.
// The reserve count is only read when VELDO_ALLOC_RESERVE_ALL is "0" or "off", and it defaults to
// 4 there. A count of -1 fails against the range [0, 2147483647].
const SettingsCase settingsCases[] = {
    {"Defaults", {}, {}, {}, {}, 4, all, true, nullptr},
    {"UnitAtBlockSize", "12", {}, {}, {}, 12, all, true, nullptr},
    {"UnitBeyondSmallestBlock", "13", {}, {}, {}, 13, all, true, nullptr},
    {"UnitBeyondEveryRegion", "63", {}, {}, {}, 63, all, true, nullptr},
    {"UnitOfTheWholeWord", "64", {}, {}, {}, 64, all, true, nullptr},
    {"UnitAboveTheRange", "65", {}, {}, {}, 0, 0, false, "VELDO_ALLOC_UNIT_SIZE_LOG2 is out of range: [1, 64]"},
    {"UnitZero", "0", {}, {}, {}, 0, 0, false, "VELDO_ALLOC_UNIT_SIZE_LOG2 is out of range: [1, 64]"},
    {"UnitNotANumber", "4k", {}, {}, {}, 0, 0, false, "VELDO_ALLOC_UNIT_SIZE_LOG2 is not set to a valid integer"},
    {"ReserveAllIgnoresCount", {}, "1", "7", {}, 4, all, true, nullptr},
    {"ReserveCount", {}, "0", "7", {}, 4, 7, true, nullptr},
    {"ReserveCountDefault", {}, "off", {}, {}, 4, 4, true, nullptr},
    {"ReserveCountNegative", {}, "0", "-1", {}, 0, 0, false,
     "VELDO_ALLOC_RESERVE_BLOCK_COUNT is out of range: [0, 2147483647]"},
    {"Collection", {}, {}, {}, "1", 4, all, true, nullptr},
    {"CollectionOff", {}, {}, {}, "0", 4, all, false, nullptr},
};

TEST(AllocatorSettings, ReadsEachVariableWithItsRange) {
  for (const SettingsCase& c : settingsCases) {
    SCOPED_TRACE(c.name);
    // Every row gives all four variables, so each row states the whole environment that read sees.
    ScopedEnv unit("VELDO_ALLOC_UNIT_SIZE_LOG2", c.unit);
    ScopedEnv reserveAll("VELDO_ALLOC_RESERVE_ALL", c.reserveAll);
    ScopedEnv reserveCount("VELDO_ALLOC_RESERVE_BLOCK_COUNT", c.reserveCount);
    ScopedEnv collect("VELDO_ALLOC_OOM_GC", c.collect);
    // A failing row must throw ApiError with cudaErrorInitializationError and the exact text. The
    // continue then skips the value checks, which do not apply.
    if (c.error) {
      try {
        AllocatorSettings::read();
        // ADD_FAILURE only records the failure, so the remaining rows still run.
        ADD_FAILURE() << "no error";
      } catch (const ApiError& error) {
        EXPECT_EQ(error.code, cudaErrorInitializationError);
        EXPECT_STREQ(error.what(), c.error);
      }
      continue;
    }
    const AllocatorSettings settings = AllocatorSettings::read();
    EXPECT_EQ(settings.unitLog2, c.unitLog2);
    EXPECT_EQ(settings.reserveBlockCount, c.reserveBlockCount);
    EXPECT_EQ(settings.collectOnOutOfMemory, c.collectOnOutOfMemory);
  }
}

// Every value of the range loads: the six allocators built at load serve
// units beyond their blocks, and refuse at allocation what their region
// cannot hold. Only values outside the range end the process.
TEST(AllocatorSettings, OnlyUnitsOutsideTheRangeEndTheProcessAtLoad) {
  // loads is true when the child process exits normally rather than by a signal.
  struct Case {
    const char* unit;
    bool loads;
  };
  for (const Case& c : {Case{"12", true}, Case{"13", true}, Case{"40", true}, Case{"63", true}, Case{"64", true},
                        Case{"65", false}, Case{"0", false}}) {
    SCOPED_TRACE(c.unit);
    // No test matches the filter: the child only loads the library.
    auto result = testing::runSelf("NoSuchTest.*", {{"VELDO_ALLOC_UNIT_SIZE_LOG2", c.unit}});
    EXPECT_EQ(result.exited, c.loads) << result.output;
    if (!c.loads) {
      // A value outside [1, 64] aborts the child at load, and the range message must appear in its
      // output.
      EXPECT_EQ(result.signal, SIGABRT);
      EXPECT_THAT(result.output, ::testing::HasSubstr("VELDO_ALLOC_UNIT_SIZE_LOG2 is out of range: [1, 64]"));
    }
  }
}

} // namespace
} // namespace quorvane
