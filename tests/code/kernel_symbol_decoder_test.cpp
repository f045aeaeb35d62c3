// The decoders of kernel descriptors (".kd") and kernel information
// objects (".ki").
#include <array>
#include <variant>

#include <gtest/gtest.h>

#include "code/kernel_info.h"
#include "code/kernel_resource_usage.h"
#include "elf_writer.h"
#include "expect_code_error.h"

namespace quorvane::test {
namespace {

// Bit 29 of rsrc1 asks for WGP mode. The rows expect wgp to be reported on some machines and
// refused with a WGP error on others.
constexpr std::uint32_t wgpBit = 1u << 29;

struct Descriptor {
  std::uint32_t rsrc1;
  bool wave32;
  std::uint32_t groupSegment = 0x100;
  std::uint32_t privateSegment = 0x30;

  // Lays out 64 bytes: group segment size at offset 0, private segment size at 4, rsrc1 at 48 and
  // the code-properties halfword at 56. The test checks the two segment defaults after every
  // successful decode.
  Bytes bytes() const {
    Bytes out(64);
    writeField<std::uint32_t>(out, 0, groupSegment);
    writeField<std::uint32_t>(out, 4, privateSegment);
    writeField<std::uint32_t>(out, 48, rsrc1);
    // kernel_code_properties: bit 10 is ENABLE_WAVEFRONT_SIZE32; set a few
    // neighbours too, which must not matter.
    writeField<std::uint16_t>(out, 56, static_cast<std::uint16_t>(0x000B | (wave32 ? 1u << 10 : 0)));
    return out;
  }
};

struct Usage {
  std::uint32_t sgprs;
  std::uint32_t vgprs;
  bool wgp;
};

struct DescriptorCase {
  const char* name;
  std::uint8_t machineId;
  Descriptor descriptor;
  // Byte count passed to the decoder, which may differ from the 64 bytes actually built so that
  // the size check can be exercised.
  std::uint64_t size;
  std::variant<Usage, CodeError> expected;
};

/// G_v = 5 and 4 in bits 6-9: bits 7-9 hold 2.
constexpr std::uint32_t exampleRsrc1 = 5 | 4u << 6;

// Success rows follow one pattern. Gfx902Example has 5 in bits 0-5 and 2 in bits 7-9, and expects
// (5 + 1) × 4 = 24 VGPRs and (2 + 1) × 16 = 48 SGPRs. Rows counting in eights expect (5 + 1) × 8 =
// 48 VGPRs. The wave32 WGP rows expect 128 SGPRs whatever bits 7-9 hold. Error rows fix the order
// of checks: UnknownMachineBeforeSize is both an unknown machine and too short, and expects the
// machine error.
const DescriptorCase descriptorCases[] = {
    {"Gfx902Example", 0x2d, {exampleRsrc1, false}, 64, Usage{48, 24, false}},
    {"Gfx90aCountsVgprsInEights", 0x3f, {exampleRsrc1, false}, 64, Usage{48, 48, false}},
    {"Gfx942CountsVgprsInEights", 0x4c, {exampleRsrc1, false}, 64, Usage{48, 48, false}},
    {"Gfx909CountsVgprsInFours", 0x31, {exampleRsrc1, false}, 64, Usage{48, 24, false}},
    {"Bit6TakesNoPart", 0x2f, {1u << 6, false}, 64, Usage{16, 4, false}},
    {"AllSgprBlocks", 0x2f, {63 | 7u << 7, false}, 64, Usage{128, 256, false}},
    {"Gfx1200Wave32Wgp", 0x48, {3 | wgpBit | 7u << 7, true}, 64, Usage{128, 32, true}},
    {"Gfx1030Wave32Wgp", 0x36, {0 | wgpBit, true}, 64, Usage{128, 8, true}},
    {"Gfx1030ExampleIsWave64", 0x36, {exampleRsrc1, false}, 64,
     CodeError{200, "64-wavefront kernel mode not yet supported for this ISA."}},
    {"Gfx1100CuMode", 0x41, {exampleRsrc1, true}, 64,
     CodeError{200, "CU kernel mode not yet supported for this ISA."}},
    {"Gfx1100Wave64InWgpMode", 0x41, {exampleRsrc1 | wgpBit, false}, 64,
     CodeError{200, "64-wavefront kernel mode not yet supported for this ISA."}},
    {"Gfx906WgpMode", 0x2f, {exampleRsrc1 | wgpBit, false}, 64,
     CodeError{200, "WGP kernel mode not supported for this ISA."}},
    {"Gfx906Wave32BeforeWgp", 0x2f, {exampleRsrc1 | wgpBit, true}, 64,
     CodeError{200, "32-wavefront kernel mode not supported for this ISA."}},
    {"WrongSize", 0x3f, {exampleRsrc1, false}, 48,
     CodeError{200, "Symbol kernel.kd is the wrong size for kernel descriptor"}},
    {"UnknownMachineBeforeSize", 0x40, {exampleRsrc1, false}, 48, CodeError{3, "Unknown ELF ID"}},
};

class KernelDescriptorDecoding : public testing::TestWithParam<DescriptorCase> {};

// bytes must stay alive during the call, because the decoder receives only its pointer. Error rows
// return right after comparing, so usage is read only on success.
TEST_P(KernelDescriptorDecoding, GivesUsageOrRefuses) {
  const DescriptorCase& row = GetParam();
  Bytes bytes = row.descriptor.bytes();
  KernelResourceUsage usage{};
  // Only ErrorCodeException<cudaError> is turned into a value. Any other exception escapes and
  // fails the test.
  std::optional<CodeError> error = codeErrorOf(
      [&] { usage = readKernelResourceUsage(bytes.data(), row.size, row.machineId, "kernel.kd"); });
  if (const CodeError* expected = std::get_if<CodeError>(&row.expected)) {
    EXPECT_EQ(error, *expected);
    return;
  }
  ASSERT_EQ(error, std::nullopt);
  const Usage& expected = std::get<Usage>(row.expected);
  EXPECT_EQ(usage.sgprCount, expected.sgprs);
  EXPECT_EQ(usage.vgprCount, expected.vgprs);
  EXPECT_EQ(usage.wgpMode, expected.wgp);
  EXPECT_EQ(usage.groupSegmentSize, 0x100u);
  EXPECT_EQ(usage.privateSegmentSize, 0x30u);
}

// Each instantiation is named after its row, so row names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(Rows, KernelDescriptorDecoding, testing::ValuesIn(descriptorCases),
                         [](const testing::TestParamInfo<DescriptorCase>& info) { return info.param.name; });

/// A kernel information object at an odd address, so no field is aligned.
struct InfoObject {
  // One leading pad byte, so bytes() points at an odd address. The 8-byte header sits at storage
  // offset 1, the 4-byte count at 9 and the words from 13.
  Bytes storage;
  const std::byte* bytes() const { return storage.data() + 1; }

  // Size is 1 pad byte + 12 header-and-count bytes + 4 bytes per word + extra trailing bytes.
  InfoObject(std::uint64_t header, std::uint32_t count, std::vector<std::uint32_t> words, std::size_t extra = 0)
      : storage(1 + 12 + 4 * words.size() + extra) {
    writeField<std::uint64_t>(storage, 1, header);
    writeField<std::uint32_t>(storage, 9, count);
    for (std::size_t i = 0; i < words.size(); ++i)
      writeField<std::uint32_t>(storage, 13 + 4 * i, words[i]);
  }
};

TEST(KernelInfoDecoding, ReadsHeaderAndParameterPairs) {
  // The low 32 bits of the header (256) are expected as maxThreadsPerBlock and the high 32 bits
  // (64) as minimumGroupSegmentSize. The words pair as (offset, size), and each parameter keeps
  // the size in its high half: pair (8, 4) gives 4 << 32 | 8. The passed size, 43, includes 7
  // spare bytes, which are accepted.
  InfoObject object(std::uint64_t(64) << 32 | 256, 3, {0, 8, 8, 4, 16, 24}, 7);
  KernelInfo info = readKernelInfo(object.bytes(), 12 + 24 + 7, "kernel.ki");
  EXPECT_EQ(info.maxThreadsPerBlock(), 256u);
  EXPECT_EQ(info.minimumGroupSegmentSize(), 64u);
  ASSERT_EQ(info.parameters.size(), 3u);
  EXPECT_EQ(info.parameters[1], std::uint64_t(4) << 32 | 8);
  EXPECT_EQ(KernelInfo::parameterOffset(info.parameters[2]), 16u);
  EXPECT_EQ(KernelInfo::parameterSize(info.parameters[2]), 24u);
}

struct InfoSizeCase {
  const char* name;
  std::uint32_t count;
  std::uint64_t size;
  std::optional<std::size_t> parameters;
  const char* message;
};

// Each object holds two (offset, size) pairs, and the passed size alone decides the result. One
// parameter needs 12 + 8 = 20 bytes, so two need 28 and are refused at 20. CountNearWrapAround
// checks that a count of 0xFFFFFFFF is refused in 20 bytes. At 11 bytes even the 12-byte header
// does not fit, which gives the shorter message.
const InfoSizeCase infoSizeCases[] = {
    {"OneParameterIn20Bytes", 1, 20, 1, nullptr},
    {"NoParametersIn12Bytes", 0, 12, 0, nullptr},
    {"TwoParametersIn20Bytes", 2, 20, std::nullopt,
     "Symbol kernel.ki is too small for a kernel information object with this header"},
    {"CountNearWrapAround", 0xFFFFFFFF, 20, std::nullopt,
     "Symbol kernel.ki is too small for a kernel information object with this header"},
    {"HeaderCut", 0, 11, std::nullopt, "Symbol kernel.ki is too small for a kernel information object"},
};

class KernelInfoSize : public testing::TestWithParam<InfoSizeCase> {};

TEST_P(KernelInfoSize, FitsOrIsRefused) {
  const InfoSizeCase& row = GetParam();
  // The header is passed as plain 1024 so the test can check it is returned unchanged.
  InfoObject object(1024, row.count, {0, 8, 8, 8});
  KernelInfo info{};
  std::optional<CodeError> error = codeErrorOf([&] { info = readKernelInfo(object.bytes(), row.size, "kernel.ki"); });
  if (row.message) {
    EXPECT_EQ(error, (CodeError{200, row.message}));
    return;
  }
  ASSERT_EQ(error, std::nullopt);
  EXPECT_EQ(info.parameters.size(), *row.parameters);
  EXPECT_EQ(info.header, 1024u);
}

INSTANTIATE_TEST_SUITE_P(Rows, KernelInfoSize, testing::ValuesIn(infoSizeCases),
                         [](const testing::TestParamInfo<InfoSizeCase>& info) { return info.param.name; });

} // namespace
} // namespace quorvane::test
