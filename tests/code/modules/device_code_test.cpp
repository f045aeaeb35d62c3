// Device-code intake: recognizing blobs, sizing them, expanding unnamed
// archives (also crafted ones) and bundling inputs back into one image.
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../elf_writer.h"
#include "../expect_code_error.h"
#include "code/modules/device_code.h"
#include "code/modules/unnamed_archive.h"
#include "guarded_bytes.h"

namespace quorvane::test {
namespace {

using ::testing::ElementsAre;

// Copies the characters without a terminating NUL, so each blob ends exactly at its text.
Bytes bytesOfText(std::string_view text) {
  const auto* start = reinterpret_cast<const std::byte*>(text.data());
  return {start, start + text.size()};
}

// A complete ELF whose `.text` holds `payload` bytes of 0x5a, so different payloads give objects
// of different sizes.
Bytes validElf(std::size_t payload) {
  ElfWriter writer;
  writer.addSection(".text", elf::sectionProgBits, elf::flagAlloc | elf::flagExec, Bytes(payload, std::byte{0x5a}));
  return writer.build();
}

// Appends the value in host byte order, matching the archive fields read back elsewhere in these
// tests.
void appendU64(Bytes& out, std::uint64_t value) {
  const auto* bytes = reinterpret_cast<const std::byte*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof value);
}

Bytes archiveOf(std::vector<Bytes> elements) {
  std::vector<std::span<const std::byte>> spans(elements.begin(), elements.end());
  return writeUnnamedArchive(spans);
}

// Intake with no extra options; the blob's span gives both start and length, and `sizeKnown` says
// whether the length counts.
DeviceCodeInputs intake(std::span<const std::byte> blob, bool sizeKnown) {
  DeviceCodeInputs list;
  addDeviceCode(list, blob.data(), blob.size(), sizeKnown, nullptr, nullptr, {});
  return list;
}

std::vector<std::uint64_t> sizesOf(const DeviceCodeInputs& list) {
  std::vector<std::uint64_t> sizes;
  for (const DeviceCodeInput& input : list.inputs)
    sizes.push_back(input.size);
  return sizes;
}

struct TypeCase {
  const char* name;
  Bytes blob;
  bool sizeKnown;
  DeviceCodeType expected;
};

class DeviceCodeTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(DeviceCodeTypeTest, RecognizesTheFormFromTheFirstBytes) {
  const TypeCase& c = GetParam();
  // The blob ends at a guard page: recognition must not look past it.
  GuardedBytes blob(c.blob);
  EXPECT_EQ(deviceCodeType(blob.data(), blob.size(), c.sizeKnown), c.expected);
}

Bytes withNul(std::string_view text) {
  Bytes bytes = bytesOfText(text);
  bytes.push_back(std::byte{0});
  return bytes;
}

// Rows show that an empty blob of known size counts as LLVM text, as do only spaces and a word cut
// short by the size. "BC" of unknown size ending at its NUL is Unknown. Comment, blank, type,
// metadata, global and declare lines are passed over on the way to a deciding line.
INSTANTIATE_TEST_SUITE_P(
    Forms, DeviceCodeTypeTest,
    ::testing::Values(
        TypeCase{"Elf", validElf(8), true, DeviceCodeType::Elf},
        TypeCase{"Bitcode", bytesOfText("BC\xC0\xDE rest"), true, DeviceCodeType::LlvmBitcode},
        TypeCase{"Archive", archiveOf({}), true, DeviceCodeType::UnnamedArchive},
        TypeCase{"ArchiveWithOtherDescriptor", bytesOfText(std::string("\xD5\xEE\xC1\xF2\x04\0\0\0", 8) + "xxxxxxxx"),
                 true, DeviceCodeType::Unknown},
        TypeCase{"CommentsBlankLinesAndDatalayout",
                 bytesOfText("; ModuleID = 'x'\n\n  \ttarget datalayout = \"e\"\n"), true, DeviceCodeType::LlvmText},
        TypeCase{"TypeLineThenDefine", bytesOfText("%struct.R = type { i32 }\ndefine void @k() {\n"), true,
                 DeviceCodeType::LlvmText},
        TypeCase{"MetadataAndGlobalLinesSkipped", bytesOfText("!0 = !{}\n@g = global i32 0\ndeclare void @f()\n"),
                 true, DeviceCodeType::LlvmText},
        TypeCase{"UnknownWord", bytesOfText("hello world\n"), true, DeviceCodeType::Unknown},
        TypeCase{"SpacesEndingShortBlob", bytesOfText("  "), true, DeviceCodeType::LlvmText},
        TypeCase{"EmptyKnownSize", Bytes{}, true, DeviceCodeType::LlvmText},
        TypeCase{"WordCutByTheKnownSize", bytesOfText("defi"), true, DeviceCodeType::LlvmText},
        TypeCase{"MagicPrefixOfUnknownSizeEndingAtItsNul", withNul("BC"), false, DeviceCodeType::Unknown},
        TypeCase{"UnterminatedCommentOfUnknownSize", withNul("; only a comment"), false, DeviceCodeType::LlvmText},
        TypeCase{"SourceFilenameOfUnknownSize", withNul("source_filename = \"k.cu\"\n"), false,
                 DeviceCodeType::LlvmText}),
    [](const auto& info) { return std::string(info.param.name); });

// A blob recognized as no known form is refused with code 1 before anything is added.
TEST(DeviceCodeIntake, AnUnknownBlobIsRefused) {
  Bytes blob = bytesOfText("hello\n");
  EXPECT_EQ(codeErrorOf([&] { intake(blob, true); }), (CodeError{1, "Could not identify type of device code."}));
}

// A blob padded by 64 bytes still yields just the ELF's size. With an unknown size, the headers
// alone give that size. Cuts at 10 bytes, at half, and one byte short must all be refused without
// reading past the guard.
TEST(DeviceCodeIntake, AnElfIsSizedFromItsHeaders) {
  Bytes elf = validElf(100);
  Bytes padded = elf;
  padded.resize(elf.size() + 64, std::byte{0xee});
  EXPECT_THAT(sizesOf(intake(padded, true)), ElementsAre(elf.size()));
  EXPECT_THAT(sizesOf(intake(elf, false)), ElementsAre(elf.size()));
  for (std::size_t cut : {std::size_t(10), elf.size() / 2, elf.size() - 1}) {
    GuardedBytes truncated(std::span<const std::byte>(elf).first(cut));
    EXPECT_EQ(codeErrorOf([&] { intake(std::span(truncated.data(), truncated.size()), true); }),
              (CodeError{1, "ELF buffer is truncated."}))
        << "cut at " << cut;
  }
}

// The span is empty and the size unknown, so the length comes from the NUL, which is left out:
// text.size() - 1.
TEST(DeviceCodeIntake, TextOfUnknownSizeEndsAtItsNul) {
  GuardedBytes text(withNul("define void @k() {\n ret void\n}\n"));
  DeviceCodeInputs list = intake(std::span(text.data(), 0), false);
  ASSERT_EQ(list.inputs.size(), 1u);
  EXPECT_EQ(list.inputs[0].type, DeviceCodeType::LlvmText);
  EXPECT_EQ(list.inputs[0].size, text.size() - 1);
}

TEST(DeviceCodeIntake, ArchiveRoundTripKeepsOrderAndBytes) {
  Bytes first = validElf(100), second = validElf(200);
  Bytes text = bytesOfText("define void @k() {\n}\n");
  Bytes archive = archiveOf({first, second, text});
  // Archive layout: a 16-byte header, then for each element an 8-byte length followed by its
  // bytes.
  EXPECT_EQ(archive.size(), 16 + (8 + first.size()) + (8 + second.size()) + (8 + text.size()));
  for (bool sizeKnown : {true, false}) {
    DeviceCodeInputs list = intake(archive, sizeKnown);
    ASSERT_EQ(list.inputs.size(), 3u);
    EXPECT_EQ(list.inputs[2].type, DeviceCodeType::LlvmText);
    // Bundling the three expanded inputs must reproduce the archive byte for byte, in both size
    // modes.
    EXPECT_EQ(bundleDeviceCode(list), archive) << "size known: " << sizeKnown;
  }
}

TEST(DeviceCodeIntake, NestedArchivesAreExpandedInPlace) {
  Bytes a = validElf(8), b = validElf(16), c = validElf(24);
  // An empty inner archive adds nothing, and the others are expanded where they stand, so the
  // order stays a, b, c.
  Bytes nested = archiveOf({a, archiveOf({b, archiveOf({}), archiveOf({c})})});
  EXPECT_THAT(sizesOf(intake(nested, true)), ElementsAre(a.size(), b.size(), c.size()));
}

TEST(DeviceCodeIntake, DeepNestingDoesNotExhaustTheStack) {
  // Deep enough to overflow the stack if each level took a native frame.
  Bytes archive = validElf(8);
  std::size_t elfSize = archive.size();
  // Each level is 24 bytes: magic and descriptor in 8, then a count of 1 and a length.
  constexpr int depth = 200000;
  Bytes nested;
  nested.reserve(archive.size() + depth * 24);
  // Built from the inside out: each level is a header plus a length.
  std::vector<std::uint64_t> lengths(depth);
  std::uint64_t length = archive.size();
  // Lengths are built from the inside out. The innermost level's length is the ELF's size, and
  // each outer level adds 24. For a 500-byte ELF, the last two levels hold 500 and 524.
  for (int level = depth - 1; level >= 0; --level) {
    lengths[level] = length;
    length += 24;
  }
  for (int level = 0; level < depth; ++level) {
    std::uint32_t header[2] = {unnamedArchiveMagic, unnamedArchiveDescriptor};
    const auto* bytes = reinterpret_cast<const std::byte*>(header);
    nested.insert(nested.end(), bytes, bytes + sizeof header);
    appendU64(nested, 1);
    appendU64(nested, lengths[level]);
  }
  nested.insert(nested.end(), archive.begin(), archive.end());
  EXPECT_THAT(sizesOf(intake(nested, true)), ElementsAre(elfSize));
}

// One input is returned as its own bytes with no archive around it. No inputs give the bare
// 16-byte header.
TEST(DeviceCodeIntake, BundlingOneInputGivesItsBytesAndNoneAnEmptyArchive) {
  Bytes elf = validElf(40);
  EXPECT_EQ(bundleDeviceCode(intake(elf, true)), elf);
  DeviceCodeInputs none;
  EXPECT_EQ(bundleDeviceCode(none), archiveOf({}));
  EXPECT_EQ(archiveOf({}).size(), 16u);
}

// One malformed archive: the damage applied, the expected message, and how many elements must
// already be in the list when it fails.
struct MalformedArchive {
  const char* name;
  /// Damages a well-formed archive of two code objects.
  Bytes (*damage)(Bytes archive, std::size_t firstElementSize);
  const char* message;
  /// Inputs added before the failure.
  std::size_t added;
};

class MalformedArchiveTest : public ::testing::TestWithParam<MalformedArchive> {};

TEST_P(MalformedArchiveTest, IsRefusedWithoutReadingPastTheBlob) {
  const MalformedArchive& c = GetParam();
  Bytes first = validElf(100);
  Bytes damaged = c.damage(archiveOf({first, validElf(60)}), first.size());
  GuardedBytes blob(damaged);
  DeviceCodeInputs list;
  EXPECT_EQ(codeErrorOf([&] {
              addDeviceCode(list, blob.data(), blob.size(), true, nullptr, nullptr, {});
            }),
            (CodeError{1, c.message}));
  EXPECT_EQ(list.inputs.size(), c.added);
}

// Shortens the blob to `size` bytes, so the cut point falls inside a chosen field.
Bytes cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// Overwrites the 8 bytes at `offset` with `value`, leaving the blob's length unchanged.
Bytes withU64(Bytes bytes, std::size_t offset, std::uint64_t value) {
  writeField(bytes, offset, value);
  return bytes;
}

// Offsets: the count is at 8 and the first length at 16..23. The first element spans 24..24+n-1,
// and the second length starts at 24+n. So cut 20 falls inside the first length, and 24+n+4 inside
// the second. A first length near the maximum must be caught as too long, not wrapped around. A
// count of 3, or the maximum, fails only after both real elements are added.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedArchiveTest,
    ::testing::Values(
        MalformedArchive{"HeaderCut", [](Bytes a, std::size_t) { return cut(a, 12); }, "Unnamed archive truncated.",
                         0},
        MalformedArchive{"FirstLengthCut", [](Bytes a, std::size_t) { return cut(a, 20); },
                         "Unnamed archive element truncated.", 0},
        MalformedArchive{"FirstElementCut", [](Bytes a, std::size_t n) { return cut(a, 24 + n - 1); },
                         "Unnamed archive element truncated.", 0},
        MalformedArchive{"SecondLengthCut", [](Bytes a, std::size_t n) { return cut(a, 24 + n + 4); },
                         "Unnamed archive element truncated.", 1},
        MalformedArchive{"SecondLengthPastTheEnd",
                         [](Bytes a, std::size_t n) { return withU64(a, 24 + n, a.size()); },
                         "Unnamed archive element truncated.", 1},
        MalformedArchive{"LengthThatWrapsAround",
                         [](Bytes a, std::size_t) { return withU64(a, 16, ~std::uint64_t(0) - 4); },
                         "Unnamed archive element truncated.", 0},
        MalformedArchive{"CountBeyondTheElements", [](Bytes a, std::size_t) { return withU64(a, 8, 3); },
                         "Unnamed archive element truncated.", 2},
        MalformedArchive{"HugeCount", [](Bytes a, std::size_t) { return withU64(a, 8, ~std::uint64_t(0)); },
                         "Unnamed archive element truncated.", 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UnnamedArchive, HeaderChecksNameTheirFault) {
  Bytes archive = archiveOf({});
  Bytes badMagic = archive;
  // Zeroing byte 0 damages the magic word, and setting byte 4 damages the descriptor word. Each
  // fault must be reported by its own message.
  badMagic[0] = std::byte{0};
  Bytes badDescriptor = archive;
  badDescriptor[4] = std::byte{4};
  EXPECT_EQ(codeErrorOf([&] { readUnnamedArchive(badMagic.data(), badMagic.size(), true); }),
            (CodeError{1, "Unnamed archive has invalid magic."}));
  EXPECT_EQ(codeErrorOf([&] { readUnnamedArchive(badDescriptor.data(), badDescriptor.size(), true); }),
            (CodeError{1, "Unnamed archive has invalid descriptor."}));
}

TEST(UnnamedArchive, AnArchiveOfUnknownSizeIsReadOnlyToItsDeclaredEnd) {
  Bytes elf = validElf(32);
  GuardedBytes archive(archiveOf({elf, elf}));
  // The size is taken from the header and lengths alone, and it equals the archive's full length.
  EXPECT_EQ(unnamedArchiveSize(archive.data()), archive.size());
  // Intake of unknown size must stop at the declared end; the guard page right after it would
  // fault on any further read.
  EXPECT_THAT(sizesOf(intake(std::span(archive.data(), 0), false)), ElementsAre(elf.size(), elf.size()));
}

} // namespace
} // namespace quorvane::test
