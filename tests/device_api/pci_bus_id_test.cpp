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
  // When `domain` is set, the parse must succeed and yield that domain and `location`.
  std::optional<std::uint32_t> domain; ///< nullopt: refused
  std::uint16_t location = 0;
};

// Packs the bus into the high 8 bits, the device into 5 bits at bit 3, and the function into the
// low 3 bits, so location(0x0a, 0x1f, 7) = 0x0a00 | 0xf8 | 7 = 0x0aff.
constexpr std::uint16_t location(unsigned bus, unsigned device, unsigned function) {
  return static_cast<std::uint16_t>(bus << 8 | device << 3 | function);
}

// Both the long and the short form are accepted, in any case, with empty fields read as 0 and with
// extra leading zeros. An out-of-range field, trailing text, or a domain past 32 bits, even one
// that would wrap to 0, is refused.
TEST(PciBusIdParse, AcceptedAndRefusedForms) {
  const ParseCase cases[] = {
      {"full form", "0001:0A:1F.7", 1, location(0x0a, 0x1f, 7)},
      {"lower case without leading zeros", "1:a:1f.7", 1, location(0x0a, 0x1f, 7)},
      {"domain:bus:device means function 0", "0001:0a:1f", 1, location(0x0a, 0x1f, 0)},
      {"bus:device.function means domain 0", "0a:1f.7", 0, location(0x0a, 0x1f, 7)},
      {"empty fields read as 0", ":.", 0, 0},
      {"largest of every field", "FFFFFFFF:ff:1f.7", 0xffffffffu, location(0xff, 0x1f, 7)},
      {"leading zeros beyond the width", "00000000001:000a:001f.0007", 1, location(0x0a, 0x1f, 7)},
      {"bus above 0xff", "0000:103:00.0", std::nullopt},
      {"device above 0x1f", "0000:03:20.0", std::nullopt},
      {"device above 0x1f without a function", "0000:03:20", std::nullopt},
      {"function above 7", "0000:01:00.8", std::nullopt},
      {"function of two digits", "0000:01:00.1a", std::nullopt},
      {"function above 7 in the short form", "03:00.8", std::nullopt},
      {"bus above 0xff in the short form", "100:00.0", std::nullopt},
      {"domain beyond 32 bits", "100000000:01:00.0", std::nullopt},
      {"overlong domain that wraps to 0", "10000000000000000:01:00.0", std::nullopt},
      {"no colon", "0000", std::nullopt},
      {"trailing character after the function", "0000:01:00.0x", std::nullopt},
      {"trailing character after the device", "0000:01:00x", std::nullopt},
      {"second field ends the text", "0000:01", std::nullopt},
      {"short form with a trailing colon", "01:00.0:", std::nullopt},
      {"empty text", "", std::nullopt},
  };
  for (const ParseCase& c : cases) {
    auto parsed = quorvane::parsePciBusId(c.text);
    // Comparing has_value first stops refused cases before `parsed` is dereferenced.
    ASSERT_EQ(parsed.has_value(), c.domain.has_value()) << c.name;
    if (!parsed) continue;
    EXPECT_EQ(parsed->domain, *c.domain) << c.name;
    EXPECT_EQ(parsed->location, c.location) << c.name;
  }
}

TEST(PciBusIdFormat, ThirteenUpperCaseBytes) {
  // The domain 0x1abcd is cut to its low 16 bits and printed as ABCD.
  auto text = quorvane::formatPciBusId(0x1abcd, location(0xfe, 0x1f, 7));
  EXPECT_EQ(std::string(text.data()), "ABCD:FE:1F.7") << "low 16 bits of the domain";
  // The 12 text characters are followed by a null at index 12.
  EXPECT_EQ(text[12], 0);
  // Formatting and then parsing gives back the same domain and location.
  auto parsed = quorvane::parsePciBusId(quorvane::formatPciBusId(3, location(9, 2, 1)).data());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->domain, 3u);
  EXPECT_EQ(parsed->location, location(9, 2, 1));
}

} // namespace
