// The PCI bus id text and the forms accepted when looking a device up by it.
#include <array>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "device_api/pci_bus_id.h"

namespace {

struct ParseCase {
  const char* name;
  const char* text;
  std::optional<std::uint32_t> domain; ///< nullopt: refused
  std::uint16_t location = 0;
};

constexpr std::uint16_t location(unsigned bus, unsigned device, unsigned function) {
  return static_cast<std::uint16_t>(bus << 8 | device << 3 | function);
}

TEST(PciBusIdParse, AcceptedAndRefusedForms) {
  const ParseCase cases[] = {
      {"full form", "0001:0A:1F.7", 1, location(0x0a, 0x1f, 7)},
      {"lower case without leading zeros", "1:a:1f.7", 1, location(0x0a, 0x1f, 7)},
      {"domain:bus:device means function 0", "0001:0a:1f", 1, location(0x0a, 0x1f, 0)},
      {"bus:device.function means domain 0", "0a:1f.7", 0, location(0x0a, 0x1f, 7)},
      {"empty fields read as 0", ":.", 0, 0},
      {"device number taken modulo 32", "0000:01:21.0", 0, location(1, 1, 0)},
      {"function is the last digit of the fourth field", "0000:01:00.1a", 0, location(1, 0, 2)},
      {"function of the short form is taken modulo 8", "01:00.9", 0, location(1, 0, 1)},
      {"no colon", "0000", std::nullopt},
      {"trailing character after the function", "0000:01:00.0x", std::nullopt},
      {"trailing character after the device", "0000:01:00x", std::nullopt},
      {"second field ends the text", "0000:01", std::nullopt},
      {"short form with a trailing colon", "01:00.0:", std::nullopt},
      {"empty text", "", std::nullopt},
  };
  for (const ParseCase& c : cases) {
    auto parsed = quorvane::parsePciBusId(c.text);
    ASSERT_EQ(parsed.has_value(), c.domain.has_value()) << c.name;
    if (!parsed) continue;
    EXPECT_EQ(parsed->domain, *c.domain) << c.name;
    EXPECT_EQ(parsed->location, c.location) << c.name;
  }
}

TEST(PciBusIdFormat, ThirteenUpperCaseBytes) {
  auto text = quorvane::formatPciBusId(0x1abcd, location(0xfe, 0x1f, 7));
  EXPECT_EQ(std::string(text.data()), "ABCD:FE:1F.7") << "low 16 bits of the domain";
  EXPECT_EQ(text[12], 0);
  auto parsed = quorvane::parsePciBusId(quorvane::formatPciBusId(3, location(9, 2, 1)).data());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->domain, 3u);
  EXPECT_EQ(parsed->location, location(9, 2, 1));
}

} // namespace
