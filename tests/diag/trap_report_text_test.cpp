// What a crash report reads from a filled trap buffer alone.
#include "diag/trap_report_text.h"
#include "diag/trap_register_fields.h"

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(TrapCause, NamesTheTrapOrItsExceptions) {
  struct Case {
    const char* name;
    std::uint32_t ttmp1;
    std::uint32_t trapStatus;
    const char* text;
  };
  // The trap id sits from bit 16 up, so 7u << 16 is trap id 7; bit 24 marks a host-initiated trap.
  constexpr std::uint32_t trapId7 = 7u << 16;
  constexpr std::uint32_t host = 1u << 24;
  // One named exception prints "Cause:", and several print a list. No bits, or only bits outside
  // the mask such as bit 20, give an empty list. Bit 27 has no name and is printed by number, and
  // a trap instruction lists its exceptions under its own cause.
  const Case cases[] = {
      {"memory violation alone", 0, 1u << 8, "    Cause: memory violation\n"},
      {"two exceptions", 0, (1u << 2) | (1u << 10),
       "    Caused by exceptions:\n        - divide by zero\n        - illegal instruction\n"},
      {"no exception", 0, 0, "    Caused by exceptions:\n"},
      {"bits outside the mask", 0, 1u << 20, "    Caused by exceptions:\n"},
      {"bit 27 has no name", 0, 1u << 27, "    Cause: exception bit 27\n"},
      {"trap instruction", trapId7, 0, "    Cause: Trap instruction executed in kernel\n"},
      {"trap instruction with an exception", trapId7, 1u << 14,
       "    Cause: Trap instruction executed in kernel\n    Exceptions:\n        - buffer access out of range\n"},
      {"host", host, 0, "    Cause: Host-initiated\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(describeTrapCause(c.ttmp1, c.trapStatus), c.text) << c.name;
}

// The low 32 bits come from ttmp0 and the high ones from ttmp1's low bits. A 7-bit word count from
// bit 25 up is subtracted times four, so 0x100 − 2·4 = 0xf8. Likewise (0x12 << 32 | 0x1000) −
// 100·4.
TEST(TrapProgramCounter, RewindsBySevenBitsOfWords) {
  TrapReport report{};
  report.ttmp0 = 0x100;
  report.ttmp1 = 2u << 25;
  EXPECT_EQ(trapProgramCounter(report), 0xf8u);
  report.ttmp0 = 0x1000;
  report.ttmp1 = (100u << 25) | 0x12;
  EXPECT_EQ(trapProgramCounter(report), 0x1200001000u - 400);
}

/// The allocation register is the device's word: a corrupted one must not
/// make the report read past the buffer.
TEST(TrapRegisters, CountsComeFromTheAllocationHeldToTheBuffer) {
  auto report = std::make_unique<TrapReport>();
  // The same allocation word gives different counts by major version: 16 SGPRs on 9, 106 on 10,
  // and 256 VGPRs on 11.
  report->hwregs[5] = (1u << 24) | (1u << 8);
  EXPECT_EQ(trapSgprCount(*report, 9), 16u);
  EXPECT_EQ(trapVgprCount(*report, 9), 8u);
  EXPECT_EQ(trapSgprCount(*report, 10), 106u);
  EXPECT_EQ(trapVgprCount(*report, 10), 8u);
  EXPECT_EQ(trapVgprCount(*report, 11), 256u);
  // All ones: the SGPR count is clamped to the 106 stored although 128 are allocated, and the VGPR
  // count to 256.
  report->hwregs[5] = 0xFFFFFFFF;
  EXPECT_EQ(trapSgprCount(*report, 9), 106u) << "128 allocated, 106 stored";
  EXPECT_EQ(trapVgprCount(*report, 9), 256u);
}

TEST(TrapRegisters, EveryRegisterOfEveryLaneIsPrinted) {
  auto report = std::make_unique<TrapReport>();
  report->exec = 0xFFFFFFFFFFFFFFFF;
  report->m0 = 0x10;
  report->hwregs[5] = 0; // 8 SGPRs, 4 VGPRs below major 10
  report->sgprs[7] = 0xFFFFFFFF;
  report->vgprs[31 * 256 + 3] = 5;
  // Asks for 32 lanes, so each VGPR prints 32 lane lines.
  std::string text = describeTrapRegisters(*report, 9, 32);
  EXPECT_EQ(text.rfind("    exec: 0xffffffffffffffff\n    vcc: 0x0000000000000000\n    m0: 0x00000010\n", 0), 0u);
  EXPECT_NE(text.find("        hwreg 31: 0x00000000\n    SGPRs\n"), std::string::npos);
  EXPECT_NE(text.find("        s7: 0xffffffff (4294967295, -1)\n    VGPRs\n"), std::string::npos);
  EXPECT_EQ(text.find("        s8:"), std::string::npos);
  EXPECT_NE(text.find("        v3:\n"), std::string::npos);
  EXPECT_EQ(text.find("        v4:"), std::string::npos);
  EXPECT_TRUE(text.ends_with("            Lane 31: 0x00000005 (5, 5)\n"));
  // The 9 leading lines, the hwreg title with 32 hwregs, the SGPR title with 8 SGPRs, the VGPR
  // title, then 4 VGPRs of one name line and 32 lanes each.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9 + 1 + 32 + 1 + 8 + 1 + 4 * (1 + 32));
}

TEST(TrapRegisters, LanesBeyondTheBufferAreNotRead) {
  auto report = std::make_unique<TrapReport>();
  // 1000 lanes are asked on major 11, but printing stops at lane 63, the last the buffer holds.
  std::string text = describeTrapRegisters(*report, 11, 1000);
  EXPECT_NE(text.find("            Lane 63:"), std::string::npos);
  EXPECT_EQ(text.find("            Lane 64:"), std::string::npos);
}

TEST(DecodedRegisters, FieldsPrintTheirNamesOrSayTheValueIsUnknown) {
  auto report = std::make_unique<TrapReport>();
  // Conditional debug holds 3 where only 0 and 1 have names; no enabled
  // exception; the denormal modes by name.
  report->hwregs[2] = 3u << 20;
  report->hwregs[1] = 0x30;
  std::string text = describeDecodedRegisters(*report, 9, 0);
  EXPECT_NE(text.find("    Status: 0x00300000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("        Conditional debug: unknown\n"), std::string::npos);
  EXPECT_NE(text.find("        Single precision denormal mode: allow\n"
                      "        Double precision denormal mode: Flusn input and output\n"),
            std::string::npos);
  // With no bit set the list of names is empty and only the raw value is shown.
  EXPECT_NE(text.find("        Enabled exceptions: (0x0)\n"), std::string::npos) << "no bit, no names";
  EXPECT_NE(text.find("    ttmp[0:1]: 0x0000000000000000\n"), std::string::npos) << "a 64-bit title";
  // Major 12 gets no decoded block at all.
  EXPECT_EQ(describeDecodedRegisters(*report, 12, 0), "") << "gfx12 registers are not decoded";
}

} // namespace
} // namespace quorvane
