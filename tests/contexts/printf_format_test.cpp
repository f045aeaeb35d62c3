// Formatting device printf messages and collecting them from ring records.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <ostream>

#include <gtest/gtest.h>

#include "context/printf_buffer.h"
#include "printf_payload.h"

namespace {

using quorvane::test::PrintfPayload;

// One formatter case. `name` becomes the test's name, so it must be a unique identifier.
struct FormatCase {
  const char* name;
  std::vector<std::uint8_t> payload;
  std::string expected;
};

// Makes gtest print only the case name, not the payload bytes, when a case fails.
void PrintTo(const FormatCase& testCase, std::ostream* out) { *out << testCase.name; }

// The formatter writes this marker in place of a refused conversion. The rest of the format is
// still printed after it (see "|8" below).
const std::string directive = "-- <unsupported format directive> --";

std::vector<FormatCase> formatCases() {
  // Goes in as a size word claiming 64 bytes of value while only four bytes follow. The first %d
  // therefore fails and the second is left as text.
  std::uint32_t oversized = 64;
  // The expected strings fix these rules. "%%" collapses only while arguments remain. A value's
  // own size decides its width whatever the length modifier (%hd prints 70000). A length word
  // shorter than the bytes cuts the format: 8 minus the 4-byte length word leaves "abcd". A length
  // longer than the bytes is bounded by the real size.
  return {
      {"PlainText", PrintfPayload("hello\n").finish(), "hello\n"},
      {"MoreConversionsThanArguments", PrintfPayload("%d %d").arg(5).finish(), "5 %d"},
      {"DoubledPercentWithoutArguments", PrintfPayload("100%%").finish(), "100%%"},
      {"DoubledPercentWhileArgumentsRemain", PrintfPayload("%d%% %d").arg(1).arg(2).finish(), "1% 2"},
      {"DoubledPercentAfterLastArgument", PrintfPayload("%d %%").arg(1).finish(), "1 %%"},
      {"FloatWidenedToDouble", PrintfPayload("%6.2f").arg(1.5f).finish(), "  1.50"},
      {"FloatOfWrongSize", PrintfPayload("%f").arg(std::int16_t{1}).finish(), "-- <could not format float> --"},
      {"SixtyFourBitSigned", PrintfPayload("%lld").arg(std::int64_t{-5}).finish(), "-5"},
      {"ByteSignExtended", PrintfPayload("%d").arg(std::int8_t{-1}).finish(), "-1"},
      {"ByteZeroExtended", PrintfPayload("%u").arg(std::uint8_t{255}).finish(), "255"},
      {"LengthModifierFollowsTheValue", PrintfPayload("%lx").arg(std::uint32_t{255}).finish(), "ff"},
      {"ShortModifierOnWideValue", PrintfPayload("%hd").arg(std::int64_t{70000}).finish(), "70000"},
      {"IntegerOfWrongSize", PrintfPayload("%d").raw("\x03\0\0\0abc", 7).finish(),
       "-- <could not format signed integer> --"},
      {"InlineString", PrintfPayload("%s!").inlineText("abc").finish(), "abc!"},
      {"StringOfUnknownKind", PrintfPayload("%s").inlineText("abc", 3).finish(),
       "-- <could not format string argument> --"},
      {"StringAtUnreadableAddress", PrintfPayload("%s").addressText(0x10).finish(),
       "-- <could not read string argument> --"},
      {"WritingConversionRefused", PrintfPayload("%nd|%d").arg(7).arg(8).finish(), directive + "|8"},
      {"WritingConversionWithWidthRefused", PrintfPayload("%5nd").arg(7).finish(), directive},
      {"StarWidthRefused", PrintfPayload("%*d").arg(3).finish(), directive},
      {"PositionalArgumentRefused", PrintfPayload("%1$d").arg(3).finish(), directive},
      {"OpenConversionDropped", PrintfPayload("%d%-5").arg(1).arg(2).finish(), "1"},
      {"FormatWithoutTerminator", PrintfPayload("abcdef").finish(8), "abcd"},
      {"ValueRunsPastPayload", PrintfPayload("%d %d").raw(&oversized, 4).raw("\1\0\0\0", 4).finish(),
       "-- <could not format argument> -- %d"},
      {"LengthBeyondCollectedBytes", PrintfPayload("x%d").arg(4).finish(4000), "x4"},
      {"HugeWidthIsBounded", PrintfPayload("%999999999d").arg(1).finish(), "-- <could not format argument> --"},
  };
}

class PrintfFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PrintfFormatTest, FormatsOneMessage) {
  const FormatCase& testCase = GetParam();
  // The size passed is the vector's real size, while the length word inside the payload may claim
  // something else. The cases above test exactly that difference.
  EXPECT_EQ(quorvane::formatPrintfMessage(nullptr, testCase.payload.data(), testCase.payload.size()),
            testCase.expected);
}

// Names each instance after its case, so a failure shows up as, for instance,
// Cases/PrintfFormatTest.FormatsOneMessage/HugeWidthIsBounded.
INSTANTIATE_TEST_SUITE_P(Cases, PrintfFormatTest, ::testing::ValuesIn(formatCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A message without arguments. Its key decides the slot it starts in (key - 1, modulo the
// capacity).
struct RingMessage {
  std::uint64_t key;
  std::string format;
};

struct RingCase {
  const char* name;
  // Written as the header's count and passed to the collector. It can exceed the number of
  // messages, to mark records as lost.
  std::uint64_t count;
  std::vector<RingMessage> messages;
  std::string expected;
};

void PrintTo(const RingCase& testCase, std::ostream* out) { *out << testCase.name; }

// Spelled out here, while the drain test uses the library's printfTruncationLine. The two must
// agree.
const std::string truncated = "---- DEVICE PRINT BUFFER TRUNCATED ----\n";
// A message of 200 characters is 4 + 200 + 1 = 205 payload bytes, which spans two 128-byte
// records. A message of 300 characters is 305 bytes, which spans three records: slots 0 to 2 for
// key 1. Key 5 then starts at slot (5 - 1) % 4 = 0, overwriting the first record of key 1, so that
// message is dropped.
const std::string long200(200, 'x');
const std::string long300(300, 'y');

const RingCase ringCases[] = {
    {"CountZeroPrintsNothing", 0, {{1, "a\n"}}, ""},
    {"MessagesInKeyOrder", 2, {{2, "second\n"}, {1, "first\n"}}, "first\nsecond\n"},
    {"WrappedRingTruncates", 5, {{2, "b"}, {3, "c"}, {4, "d"}, {5, "e"}}, truncated + "bcde"},
    {"MultiRecordMessage", 2, {{1, long200}}, long200},
    {"OverwrittenFirstRecordDropsMessage", 5, {{1, long300}, {5, "e"}}, truncated + "e"},
};

class PrintfRingTest : public ::testing::TestWithParam<RingCase> {};

TEST_P(PrintfRingTest, CollectsMessages) {
  const RingCase& testCase = GetParam();
  constexpr std::uint32_t log2Capacity = 2;
  // Each record is 136 bytes (an 8-byte key and 128 payload bytes), and there are 2^2 = 4 records.
  // The vector starts zeroed, so slots that are never written hold key 0.
  std::vector<std::uint8_t> ring(136 << log2Capacity);
  for (const RingMessage& message : testCase.messages)
    quorvane::test::writeRingMessage(ring.data(), log2Capacity, message.key, PrintfPayload(message.format).finish());
  std::ostringstream out;
  quorvane::writePrintfRecords(nullptr, ring.data(), testCase.count, log2Capacity, out);
  EXPECT_EQ(out.str(), testCase.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PrintfRingTest, ::testing::ValuesIn(ringCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
