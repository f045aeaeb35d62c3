// What a device derives from its node properties, its ISA and its sysfs
// attribute texts.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <veldo/exception.h>

#include "context/device_identity.h"
#include "foundation/isa_table.h"
#include "foundation/pci_attribute.h"

namespace {

using quorvane::getIsaByName;

// 416 compute cores over 4 SIMDs per compute unit give 104 compute units. 4 SIMDs times 8 waves
// give 32 waves per compute unit. 64 KiB of LDS gives 65536. The value-initialized node leaves the
// name's remaining code units zero, which ends the name.
HsaNodeProperties gpuNode() {
  HsaNodeProperties node{};
  node.NumFComputeCores = 416;
  node.NumSIMDPerCU = 4;
  node.MaxWavesPerSIMD = 8;
  node.WaveFrontSize = 64;
  node.LDSSizeInKB = 64;
  node.LocationId = 0x4108;
  node.Domain = 3;
  const char* name = "Card";
  // 0x4100 sets a high byte on every code unit, so "Card" results only if each unit is reduced to
  // its low byte.
  for (int i = 0; name[i]; ++i) node.MarketingName[i] = static_cast<HSAuint16>(0x4100 | name[i]);
  return node;
}

TEST(NodeMeasures, ComputeUnitsWavesAndTexts) {
  quorvane::NodeMeasures measures = quorvane::measureNode(gpuNode());
  EXPECT_EQ(measures.computeUnitCount, 104u);
  EXPECT_EQ(measures.maxWavesPerComputeUnit, 32u);
  EXPECT_EQ(measures.groupSegmentSize, 65536u);
  EXPECT_EQ(measures.productName, "Card") << "code units reduced to their low byte";
  EXPECT_EQ(measures.pciLocation, 0x4108u);
  EXPECT_EQ(measures.pciDomain, 3u);
}

// With no SIMDs, the division yields no compute units, and so no waves per compute unit, instead
// of failing.
TEST(NodeMeasures, ZeroSimdsPerComputeUnitCountsNoComputeUnits) {
  HsaNodeProperties node = gpuNode();
  node.NumSIMDPerCU = 0;
  quorvane::NodeMeasures measures = quorvane::measureNode(node);
  EXPECT_EQ(measures.computeUnitCount, 0u);
  EXPECT_EQ(measures.maxWavesPerComputeUnit, 0u);
}

// The engine version major.minor.stepping 9.0.10 maps to gfx90a. Changing only the stepping to 11
// finds no entry, and isaOfNode throws instead of returning a fallback.
TEST(NodeMeasures, EngineVersionSelectsTheIsaEntry) {
  HsaNodeProperties node = gpuNode();
  node.EngineId.ui32.Major = 9;
  node.EngineId.ui32.Minor = 0;
  node.EngineId.ui32.Stepping = 10;
  EXPECT_EQ(&quorvane::isaOfNode(node), &getIsaByName("gfx90a"));
  node.EngineId.ui32.Stepping = 11;
  try {
    quorvane::isaOfNode(node);
    ADD_FAILURE() << "9.0.11 is no known ISA";
  } catch (const veldo::ErrorCodeException<cudaError>& error) {
    EXPECT_EQ(error.code, cudaErrorInitializationError);
    EXPECT_STREQ(error.what(), "Unknown ISA");
  }
}

// value holds 5 at bit 0, 3 at bit 8, 2 at bit 15 and 6 at bit 19. Only the third field differs
// between generations 9 and 10.
TEST(NodeMeasures, TileConfigFieldsDependOnTheGeneration) {
  // Bits 0-2, 8-10, then 15-16 on gfx9 and 19-21 on later generations.
  const std::uint32_t value = 0x5 | 0x3 << 8 | 0x2 << 15 | 0x6 << 19;
  EXPECT_EQ(quorvane::tileConfigFields(value, 9), (std::array<std::uint8_t, 3>{5, 3, 2}));
  EXPECT_EQ(quorvane::tileConfigFields(value, 10), (std::array<std::uint8_t, 3>{5, 3, 6}));
}

TEST(DeviceSwitches, Defaults) {
  struct Row {
    const char* isa;
    bool sdmaMostlyDisabled;
    bool forceSystemScope;
  };
  // gfx908 follows the rule (9.0.x, stepping other than 10): on.
  const Row rows[] = {{"gfx900", true, false},  {"gfx906", true, false},  {"gfx908", true, false},
                      {"gfx90a", false, false}, {"gfx942", false, false}, {"gfx1100", false, false},
                      {"gfx1200", false, true}, {"gfx1201", false, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.isa);
    EXPECT_EQ(quorvane::sdmaMostlyDisabledByDefault(getIsaByName(row.isa)), row.sdmaMostlyDisabled);
    EXPECT_EQ(quorvane::forceSystemScopeByDefault(getIsaByName(row.isa)), row.forceSystemScope);
  }
}

// The accepted form is exactly "0x", at most eight hex digits in either case, and one line feed
// that ends the text. "0x\n" yields 0, while anything longer, shorter or with extra bytes yields
// nullopt.
TEST(PciAttribute, TextForms) {
  struct Row {
    const char* name;
    std::string text;
    std::optional<std::uint32_t> value;
  };
  const Row rows[] = {
      {"hexadecimal with line feed", "0x1002\n", 0x1002},
      {"either case", "0xAbCd\n", 0xabcd},
      {"no digits is zero", "0x\n", 0},
      {"eight digits", "0xffffffff\n", 0xffffffff},
      {"nine digits", "0x123456789\n", std::nullopt},
      {"no 0x", "1002\n", std::nullopt},
      {"no line feed", "0x1002", std::nullopt},
      {"text after the line feed", "0x1002\nx", std::nullopt},
      {"NUL after 0x", std::string("0x\0\n", 4), std::nullopt},
      {"not a digit", "0x10g2\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(quorvane::parsePciAttributeText(row.text), row.value);
  }
}

// 0xff << 8 | 31 << 3 | 7 packs bus 0xff, device 31 and function 7 the same way as the location
// fields, giving 0xffff.
TEST(PciAttribute, MissingFileIsAnInitializationError) {
  try {
    quorvane::readPciAttribute("revision", 0xff << 8 | 31 << 3 | 7, 0xfffe);
    ADD_FAILURE() << "no such PCI device";
  } catch (const veldo::ErrorCodeException<cudaError>& error) {
    EXPECT_EQ(error.code, cudaErrorInitializationError);
    EXPECT_STREQ(error.what(), "Could not read PCIe device information.");
  }
}

} // namespace
