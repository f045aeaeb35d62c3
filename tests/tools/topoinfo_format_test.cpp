// topoinfo's printer and the texts it builds from raw fields and records.
#include <cstring>
#include <sstream>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "counter_groups.h"
#include "hsakmt_status.h"
#include "name_tables.h"
#include "sections.h"
#include "text_formats.h"

namespace topoinfo {
namespace {

using ::testing::HasSubstr;

// These are the markers the printer writes: bold before a section title and plain after it.
// errorMark begins each error text.
const std::string bold = "\033[1m", plain = "\033[0m", errorMark = "\033[31;1mError\033[m: ";

/// The printer over a string, for the lines one record gives.
struct PrintedText {
  // Declared before the printer, so the stream exists when the printer is built on it.
  std::ostringstream output;
  TopologyPrinter printer{output};
  std::string text() const { return output.str(); }
};

TEST(TopologyPrinter, IndentsEachLineByItsScopeWhenItsFirstCharacterIsWritten) {
  PrintedText printed;
  TopologyPrinter& printer = printed.printer;
  {
    SectionScope node(printer, "Node 1");
    printer << "Field: " << std::uint32_t{7} << "\n";
    printer << "Split ";
    {
      SectionScope inner(printer, "Memory 0");  // a title in mid-line keeps the line's level
      printer << "\n" << "Deeper\n";
    }
    printer << "\n";
  }
  printer << "Top\n";
  // Traced: each line gets four spaces per open scope, written with its first character, so even
  // an empty line gets them (eight spaces before the newline at level 2). The inner title, written
  // after "Split ", adds no indent of its own.
  EXPECT_EQ(printed.text(), bold + "Node 1" + plain + "\n" + "    Field: 7\n" + "    Split " + bold + "Memory 0" + plain +
                                "\n        \n        Deeper\n    \nTop\n");
  EXPECT_EQ(printer.level(), 0);
}

TEST(TopologyPrinter, AnErrorLeavesEveryScopeAndPrintsAtTheEnteringLevel) {
  PrintedText printed;
  TopologyPrinter& printer = printed.printer;
  SectionScope node(printer, "Node 1");
  // checkHsakmtStatus throws for status 3. printCaught catches it, the memory scope closes during
  // unwinding, and the error text follows "Type: " on the same line and ends with a newline.
  printCaught(printer, [&] {
    SectionScope memory(printer, "Memory 2");
    printer << "Type: ";
    checkHsakmtStatus(3, "get node memory properties");
  });
  EXPECT_EQ(printer.level(), 1);
  // Back at level 1, the empty line gets four spaces and Next: 1 is indented as under Node 1.
  printer << "\nNext: 1\n";
  EXPECT_EQ(printed.text(), bold + "Node 1" + plain + "\n    " + bold + "Memory 2" + plain + "\n        Type: " +
                                errorMark + "HSAKMT Error 3: Could not get node memory properties\n    \n    Next: 1\n");
}

TEST(TopologyPrinter, NumbersFollowTheSharedBaseAndSmallFieldsAreNumbers) {
  PrintedText printed;
  TopologyPrinter& printer = printed.printer;
  printer << std::uint8_t{65} << " " << std::int32_t{-1} << " " << std::uint64_t{255} << " ";
  printer.hexadecimal();
  // In hexadecimal the digits have no 0x prefix, and a uint8_t prints as a number (10 gives a),
  // just as 65 gave 65 and not A.
  printer << std::uint64_t{0xABCDEF} << " " << std::uint16_t{0x1002} << " " << std::uint8_t{10} << " ";
  printer.decimal();
  // decimal() restores the base; bools print as yes and no.
  printer << std::uint32_t{10} << " " << true << " " << false;
  EXPECT_EQ(printed.text(), "65 -1 255 abcdef 1002 a 10 yes no");
}

TEST(HsakmtStatusCheck, FailureTextNamesStatusAndAction) {
  EXPECT_NO_THROW(checkHsakmtStatus(0, "open KFD"));
  struct Case {
    std::int32_t status;
    const char* action;
    const char* text;
  };
  // A nonzero status throws runtime_error with the status and "Could not" plus the action; an
  // empty action leaves only the status. ADD_FAILURE is reached only when nothing was thrown.
  for (const Case& c : {Case{1, "open KFD", "HSAKMT Error 1: Could not open KFD"}, Case{-5, "", "HSAKMT Error -5"}}) {
    try {
      checkHsakmtStatus(c.status, c.action);
      ADD_FAILURE() << c.text;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.text);
    }
  }
}

TEST(NameTables, ValuesWithoutEntriesFallBack) {
  EXPECT_EQ(lookupEnumName(1, heapTypeNames), "Public framebuffer");
  // Values a table has no entry for, negative ones too, give "unknown (N)"; 11 has no link-type
  // entry while 16 does.
  EXPECT_EQ(lookupEnumName(8, heapTypeNames), "unknown (8)");
  EXPECT_EQ(lookupEnumName(11, ioLinkTypeNames), "unknown (11)");
  EXPECT_EQ(lookupEnumName(16, ioLinkTypeNames), "Other");
  EXPECT_EQ(lookupEnumName(-3, profileTypeNames), "unknown (-3)");
  EXPECT_EQ(lookupEnumName(1, doorbellTypeNames), "post-1.0");
  HSA_UUID sq{0xb5c396b6, 0xd310, 0x47e4, {0x86, 0xfc, 0x5c, 0xc3, 0x04, 0x3a, 0xf5, 0x08}};
  EXPECT_EQ(lookupUuidName(sq), "SQ");
  HSA_UUID wd{0x0e176789, 0x46ed, 0x4b02, {0x97, 0x2a, 0x91, 0x6d, 0x2f, 0xac, 0x24, 0x4a}};
  EXPECT_EQ(lookupUuidName(wd), "WD");
  HSA_UUID unknown;
  // The bytes are 0 to 15 in order, and the unknown text spells them as hex pairs with dashes
  // after the 4th, 6th, 8th and 10th byte.
  for (std::uint8_t i = 0; i < 16; ++i) reinterpret_cast<std::uint8_t*>(&unknown)[i] = i;
  EXPECT_EQ(lookupUuidName(unknown), "unknown (00010203-0405-0607-0809-0a0b0c0d0e0f)");
}

TEST(TextFormats, PciLocations) {
  EXPECT_EQ(formatPciLocation(0x0300), "03:00.0");
  // The bus comes from the high byte, the device from bits 3 to 7 and the function from the low
  // three. For 0x1c3 that gives bus 01, 0xc3 >> 3 = 0x18 and 0xc3 & 7 = 3; for 0xfffa it gives ff,
  // 1f and 2.
  EXPECT_EQ(formatPciLocation(0x1c3), "01:18.3");
  EXPECT_EQ(formatPciLocation(0xfffa), "ff:1f.2");
  // A value above 16 bits prints the location of its low 16 bits, followed by the full value in
  // eight hex digits.
  EXPECT_EQ(formatPciLocation(0x10300), "03:00.0 [0x00010300]");
}

TEST(TextFormats, Utf16NamesBecomeUtf8) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> units;
    const char* text;
  };
  const Case cases[] = {
      {"ascii up to the first 0", {'A', 'b', 0, 'c'}, "Ab"},
      {"two- and three-byte forms", {0xe9, 0x20ac}, "\xc3\xa9\xe2\x82\xac"},
      {"surrogate pair", {0xd835, 0xdd3e, '!'}, "\xf0\x9d\x94\xbe!"},
      {"highest code point", {0xdbff, 0xdfff}, "\xf4\x8f\xbf\xbf"},
      {"empty", {0, 'x'}, ""},
  };
  // Conversion stops at the first 0 unit. The pair 0xd835 0xdd3e is ((0x35 << 10) | 0x13e) +
  // 0x10000 = 0x1d53e, which takes the four-byte form.
  for (const Case& c : cases) EXPECT_EQ(utf16ToUtf8(c.units), c.text) << c.name;
  std::vector<std::uint16_t> full(64, 'z');
  EXPECT_EQ(utf16ToUtf8(full), std::string(64, 'z'));
  struct Bad {
    std::vector<std::uint16_t> units;
    const char* message;
  };
  // A high surrogate followed by something other than a low one, a lone low surrogate, and a high
  // one followed by the ending 0 all throw range_error naming the unit and its index.
  for (const Bad& b : {Bad{{'A', 0xd800, 'B'}, "unpaired surrogate 0xd800 at unit 1"},
                       Bad{{0xdc00}, "unpaired surrogate 0xdc00 at unit 0"},
                       Bad{{'x', 0xdbff, 0}, "unpaired surrogate 0xdbff at unit 1"}}) {
    try {
      utf16ToUtf8(b.units);
      ADD_FAILURE() << b.message;
    } catch (const std::range_error& error) {
      EXPECT_THAT(error.what(), HasSubstr(b.message));
    }
  }
}

TEST(TextFormats, IdRunsKeepListOrder) {
  struct Case {
    std::vector<std::uint64_t> ids;
    const char* text;
  };
  // Consecutive ascending IDs fold into "first - last" runs in list order, with no sorting, so 5
  // followed by 4 stays apart; an empty list gives an empty text.
  const Case cases[] = {
      {{0, 1, 2, 5, 7, 8}, "0 - 2, 5, 7 - 8"},
      {{5, 4}, "5, 4"},
      {{10, 11, 12, 20}, "10 - 12, 20"},
      {{}, ""},
      {{3}, "3"},
      // The largest ID ends its run: the next ID does not follow it.
      {{UINT64_MAX - 1, UINT64_MAX, 0, 1}, "18446744073709551614 - 18446744073709551615, 0 - 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatIdRuns(c.ids), c.text);
}

// Builds a 64-bit counter with the given ID, mask, flags and type, and every other field zero.
HsaCounter counter(std::uint64_t id, std::uint64_t mask, std::uint32_t flags = 1, std::uint32_t type = 0) {
  HsaCounter c{};
  c.CounterId = id;
  c.CounterMask = mask;
  c.Flags.Value = flags;
  c.Type = type;
  c.CounterSizeInBits = 64;
  return c;
}

TEST(CounterGroups, GroupsFoldEqualPropertiesInKeyOrder) {
  const HsaCounter counters[] = {counter(7, 0xff), counter(1, 0xf), counter(2, 0xff), counter(3, 0xf, 0x11),
                                 counter(4, 0xf, 0x3), counter(5, 0xf, 1, 2)};
  // Traced: 3 has flags 0x11 and joins 1, 4 with flags 0x3 forms the resettable group, 7 and 2
  // share mask 0xff in input order, and 5 with type 2 comes last under the key's ordering.
  CounterGroups groups = groupCounters(counters);
  ASSERT_EQ(groups.size(), 4u);
  auto group = groups.begin();
  EXPECT_EQ(group->first.mask, 0xfu);  // flag bits beyond 3 take no part
  EXPECT_EQ(group->second, (std::vector<std::uint64_t>{1, 3}));
  ++group;
  EXPECT_TRUE(group->first.resettable);
  EXPECT_EQ(group->second, (std::vector<std::uint64_t>{4}));
  ++group;
  EXPECT_EQ(group->first.mask, 0xffu);
  EXPECT_EQ(group->second, (std::vector<std::uint64_t>{7, 2}));
  ++group;
  EXPECT_EQ(group->first.type, 2u);
}

TEST(RecordLines, NodeFieldsAndTheirFormats) {
  HsaNodeProperties node{};
  // The capability fields at bits 8, 12 and 22 hold 4, 3 and 5. They print as 16 watchpoints, as
  // an unknown doorbell type 3 and as ASIC revision 5.
  node.Capability.Value = 4u << 8 | 3u << 12 | 5u << 22 | 1u << 29;
  node.MaxSlotsScratchCU = 0;
  // The low byte 0x80 prints as microcode version 128, and the fields at bits 10, 16 and 24 print
  // as 9.4.2.
  node.EngineId.Value = 0x80 | 9u << 10 | 4u << 16 | 2u << 24;
  node.DrmRenderMinor = -1;
  node.Domain = 0x1f;
  node.UniqueID = 0xfedcba9876543210;
  node.VGPRSizePerCU = 31;
  node.NumSdmaQueuesPerEngine = 65;
  node.LocationId = 0x10300;
  // Mask bits 6 and 48 print as the run "6 - 48".
  node.DebugProperties.Value = 6 | 48u << 4 | 1u << 10;
  // AMDName gets six bytes and no terminator, relying on the node's zeroed rest; the marketing
  // name copy includes its ending 0.
  std::memcpy(node.AMDName, "gfx942", 6);
  const char16_t name[] = u"Board";
  std::memcpy(node.MarketingName, name, sizeof name);
  PrintedText printed;
  printNodeLines(printed.printer, node);
  const char* const lines[] = {
      "\nMaximum watchpoints: 16\n",
      "\nDoorbell type: unknown (3)\n",
      "\nASIC revision: 5\n",
      "\nDebug supported firmware: yes\n",
      "\nHot pluggable: no\n",
      "\nMaximum scratch wave slots per CU: unlimited\n",
      "\nEngine ID microcode packet processor version: 128\n",
      "\nEngine ID GFXIP version: 9.4.2\n",
      "\nLocation ID: 03:00.0 [0x00010300]\n",
      "\nDRM render device ID: -1\n",
      "\nMarketing name: Board\nCAL name: gfx942\n",
      "\nWatch address mask bits: 6 - 48\n",
      "\nDispatch info always valid: yes\n",
      "\nAddress watchpoint share kind: shared/unsupported\n",
      "\nSDMA queues per engine: 65\n",
      // A hexadecimal line leaves the base at decimal for the next.
      "\nPCIe domain: 0x1f\nUnique ID: 0xfedcba9876543210\nVGPR size per CU: 31 B\n",
      "\nFamily ID: 0x0\n",
  };
  for (const char* line : lines) EXPECT_THAT(printed.text(), HasSubstr(line));
  EXPECT_THAT(printed.text(), ::testing::StartsWith("CPU threads: 0\nGPU SIMDs: 0\n"));
}

TEST(RecordLines, InvalidMarketingNameGivesAnErrorAndTheNodeGoesOn) {
  HsaNodeProperties node{};
  node.MarketingName[0] = 0xd800;
  std::memcpy(node.AMDName, "gfx90a", 6);
  PrintedText printed;
  printNodeLines(printed.printer, node);
  // The conversion error is printed in place of the name, and the CAL name line still follows.
  EXPECT_THAT(printed.text(), HasSubstr("\nMarketing name: " + errorMark +
                                        "Invalid UTF-16 name: unpaired surrogate 0xd800 at unit 0\nCAL name: gfx90a\n"));
}

TEST(RecordLines, BanksAndLinks) {
  HsaMemoryProperties bank{};
  bank.HeapType = 8;
  bank.SizeInBytes = 1ull << 34;
  bank.Flags.MemoryProperty = 2;
  bank.VirtualBaseAddress = 0x7f0000001000;
  PrintedText printedBank;
  printBank(printedBank.printer, bank);
  // 2^34 prints in decimal as 17179869184 B, MemoryProperty 2 reads as non-volatile but not hot
  // pluggable, and the virtual base prints in hexadecimal with 0x.
  EXPECT_EQ(printedBank.text(), "Type: unknown (8)\nSize: 17179869184 B\nHot pluggable: no\nNon-volatile: yes\n"
                                "Width: 0 bits\nMaximum clock frequency: 0 MHz\nVirtual base address: 0x7f0000001000\n");
  struct LinkCase {
    std::uint32_t type, flags;
    const char* tail;
  };
  // Before '|', each tail holds the type line the output must start with; after it comes the text
  // the output must end with. With flags 0x1 every property reads yes, 0x3 turns Coherent to no,
  // and 0x1d turns the atomics and peer DMA to no.
  const LinkCase links[] = {
      {11, 0x1, "Type: unknown (11)|Coherent: yes\n32-bit atomics: yes\n64-bit atomics: yes\nPeer DMA: yes\n"},
      {16, 0x3, "Type: Other|Coherent: no\n32-bit atomics: yes\n64-bit atomics: yes\nPeer DMA: yes\n"},
      {2, 0x1d, "Type: PCIe|Coherent: yes\n32-bit atomics: no\n64-bit atomics: no\nPeer DMA: no\n"},
      {2, 0x1e, "Type: PCIe|Recommended transfer size: 0 B\n"},
  };
  for (const LinkCase& c : links) {
    HsaIoLinkProperties link{};
    link.IoLinkType = c.type;
    link.Flags.LinkProperty = c.flags;
    link.NodeFrom = 0;
    link.NodeTo = 1;
    link.VersionMajor = 3;
    PrintedText printed;
    printLink(printed.printer, link);
    std::string tail = c.tail;
    std::string type = tail.substr(0, tail.find('|'));
    EXPECT_THAT(printed.text(), ::testing::StartsWith(type + "\nVersion: 3.0\nLinks: 0 -> 1\n"));
    EXPECT_THAT(printed.text(), ::testing::EndsWith(tail.substr(tail.find('|') + 1)));
  }
}

TEST(MemorySection, CountsBeyondTheSignedRangeAreRefusedBeforeAnyQuery) {
  PrintedText printed;
  dumpMemoryBanks(printed.printer, 1, 0x80000000u);
  // 0x80000000 is 2147483648, one past the largest int32, and only the error line is printed.
  EXPECT_EQ(printed.text(), errorMark + "Too many memory banks: 2147483648\n");
}

} // namespace
} // namespace topoinfo
