// JIT options as links and module loads parse them, and the delivery of
// logs into the caller's buffers.
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../expect_code_error.h"
#include "code/modules/jit_options.h"

namespace quorvane::test {
namespace {

// Option values travel as pointer-sized slots, so integer values are cast into a void* to fill
// them.
void* number(std::intptr_t value) { return reinterpret_cast<void*>(value); }

// The options and values are given in matching order; optLevel is checked only for cases that
// expect no error.
struct OptionCase {
  const char* name;
  std::vector<CUjit_option> options;
  std::vector<void*> values;
  int optLevel;
  std::optional<CodeError> error;
};

class JitOptionParseTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(JitOptionParseTest, ParsesOrRefuses) {
  OptionCase c = GetParam();
  JitOptions record;
  record.arch = "gfx90a";
  // Any code error the parse throws is compared with the expected one, so an empty expectation
  // also requires the call not to throw one.
  auto error = codeErrorOf([&] {
    parseJitOptions(record, static_cast<unsigned>(c.options.size()), c.options.data(), c.values.data());
  });
  EXPECT_EQ(error, c.error);
  if (!c.error) {
    EXPECT_EQ(record.optLevel, c.optLevel);
  }
}

// Serves as a non-null log buffer pointer for cases whose size option is missing.
char someBuffer[8];

// The cases where the level is never set still expect 3, so 3 is the level a fresh record keeps;
// the level is clamped rather than refused, with 9 becoming 3 and -2 becoming 0. An unknown option
// fails with code 1, while a known but unimplemented one (CU_JIT_TARGET) fails with 801.
INSTANTIATE_TEST_SUITE_P(
    Options, JitOptionParseTest,
    ::testing::Values(
        OptionCase{"LevelAboveRangeClampsTo3", {CU_JIT_OPTIMIZATION_LEVEL}, {number(9)}, 3, {}},
        OptionCase{"NegativeLevelClampsTo0", {CU_JIT_OPTIMIZATION_LEVEL}, {number(-2)}, 0, {}},
        OptionCase{"LevelZeroIsAccepted", {CU_JIT_OPTIMIZATION_LEVEL}, {number(0)}, 0, {}},
        OptionCase{"ZeroVerboseDebugInfoAndLogSizeAreAccepted",
                   {CU_JIT_LOG_VERBOSE, CU_JIT_GENERATE_DEBUG_INFO, CU_JIT_ERROR_LOG_BUFFER_SIZE_BYTES},
                   {number(0), number(0), number(0)},
                   3,
                   {}},
        OptionCase{"IgnoredOptionWithValue", {CU_JIT_MAX_REGISTERS, CU_JIT_FAST_COMPILE}, {number(32), number(1)}, 3,
                   {}},
        OptionCase{"TargetFromContextWithValue",
                   {CU_JIT_TARGET_FROM_CUCONTEXT},
                   {number(1)},
                   3,
                   CodeError{1, "optionValues has non-nullptr element for option expecting no value"}},
        OptionCase{"NullLogBuffer",
                   {CU_JIT_ERROR_LOG_BUFFER},
                   {nullptr},
                   3,
                   CodeError{1, "optionValues has nullptr element for option expecting a value"}},
        OptionCase{"UnknownOption", {static_cast<CUjit_option>(35)}, {number(1)}, 3,
                   CodeError{1, "Unknown JIT option: 35"}},
        OptionCase{"NotImplemented", {CU_JIT_TARGET}, {number(1)}, 3,
                   CodeError{801, "JIT option 9 not yet implemented."}},
        OptionCase{"ErrorBufferWithoutSize",
                   {CU_JIT_ERROR_LOG_BUFFER},
                   {someBuffer},
                   3,
                   CodeError{1, "Pointer to error log buffer given, but size for it not given."}},
        OptionCase{"InfoBufferWithoutSize",
                   {CU_JIT_INFO_LOG_BUFFER},
                   {someBuffer},
                   3,
                   CodeError{1, "Pointer to info log buffer given, but size for it not given."}}),
    [](const auto& info) { return std::string(info.param.name); });

// With one option declared, a null option array or a null value array is refused, and the message
// names the array that is missing.
TEST(JitOptionParse, MissingArraysAreRefused) {
  JitOptions record;
  CUjit_option option = CU_JIT_OPTIMIZATION_LEVEL;
  void* value = number(1);
  EXPECT_EQ(codeErrorOf([&] { parseJitOptions(record, 1, nullptr, &value); }),
            (CodeError{1, "numOpts > 0 && options == nullptr"}));
  EXPECT_EQ(codeErrorOf([&] { parseJitOptions(record, 1, &option, nullptr); }),
            (CodeError{1, "numOpts > 0 && optionValues == nullptr"}));
}

// The architecture is set beforehand so the test can show that this option, given with a null
// value, empties it.
TEST(JitOptionParse, TargetFromContextClearsTheArchitecture) {
  JitOptions record;
  record.arch = "gfx1100";
  CUjit_option option = CU_JIT_TARGET_FROM_CUCONTEXT;
  void* value = nullptr;
  parseJitOptions(record, 1, &option, &value);
  EXPECT_TRUE(record.arch.empty());
}

// capacity is the value placed in the error log's size slot, written is the string expected in the
// buffer, and slotAfter is the value that slot must hold once the logs are delivered.
struct DeliveryCase {
  const char* name;
  std::uintptr_t capacity;
  const char* log;
  std::string written;
  std::uintptr_t slotAfter;
};

class JitLogDeliveryTest : public ::testing::TestWithParam<DeliveryCase> {};

TEST_P(JitLogDeliveryTest, WritesWhatFitsWithItsNul) {
  const DeliveryCase& c = GetParam();
  // Both buffers start filled with '#' so that bytes left unwritten can be told apart from written
  // ones.
  char errorBuffer[128];
  char infoBuffer[128];
  std::memset(errorBuffer, '#', sizeof errorBuffer);
  std::memset(infoBuffer, '#', sizeof infoBuffer);
  std::vector<CUjit_option> options{CU_JIT_ERROR_LOG_BUFFER, CU_JIT_ERROR_LOG_BUFFER_SIZE_BYTES,
                                    CU_JIT_INFO_LOG_BUFFER, CU_JIT_INFO_LOG_BUFFER_SIZE_BYTES};
  // The size slots are read back from this array after delivery, so the parse must keep the slots'
  // addresses and not only their values; the info buffer is given 16 bytes.
  std::vector<void*> values{errorBuffer, reinterpret_cast<void*>(c.capacity), infoBuffer, number(16)};
  JitOptions record;
  parseJitOptions(record, 4, options.data(), values.data());
  {
    JitLogs logs(&record);
    logs.errorLog = c.log;
  }
  // The slot ends up holding the bytes written including the NUL: capacity 4 with "abcdef" writes
  // "abc" and a NUL and leaves 4, capacity 100 leaves 7, and capacity 6 writes "abcde" and leaves
  // 6.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(values[1]), c.slotAfter);
  // With capacity 0 nothing is written at all, not even a NUL, so the first byte keeps its '#' and
  // the slot stays 0.
  if (c.capacity > 0) {
    EXPECT_EQ(std::string(errorBuffer), c.written);
  } else {
    EXPECT_EQ(errorBuffer[0], '#');
  }
  // Nothing writes an info log: an empty string, slot 1.
  EXPECT_EQ(infoBuffer[0], '\0');
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(values[3]), 1u);
}

INSTANTIATE_TEST_SUITE_P(Buffers, JitLogDeliveryTest,
                         ::testing::Values(DeliveryCase{"SmallBufferIsCut", 4, "abcdef", "abc", 4},
                                           DeliveryCase{"LargeBufferTakesAll", 100, "abcdef", "abcdef", 7},
                                           DeliveryCase{"ExactFitLosesTheLastCharacter", 6, "abcdef", "abcde", 6},
                                           DeliveryCase{"ZeroSizeWritesNothing", 0, "abcdef", "", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The logs are still delivered when the JitLogs object is destroyed during stack unwinding.
TEST(JitLogDelivery, LogsReachTheBuffersWhenAnExceptionEndsTheCall) {
  char buffer[32] = {};
  std::vector<CUjit_option> options{CU_JIT_ERROR_LOG_BUFFER, CU_JIT_ERROR_LOG_BUFFER_SIZE_BYTES};
  std::vector<void*> values{buffer, number(sizeof buffer)};
  JitOptions record;
  parseJitOptions(record, 2, options.data(), values.data());
  try {
    JitLogs logs(&record);
    logs.errorLog = "failed here";
    throw std::runtime_error("compile failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_STREQ(buffer, "failed here");
}

} // namespace
} // namespace quorvane::test
