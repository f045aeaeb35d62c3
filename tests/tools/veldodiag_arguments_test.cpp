// veldodiag's command line and the device library names it looks for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checks.h"
#include "command_line.h"

namespace veldodiag {
namespace {

// Each row parses its arguments and compares three results: the help flag, the first unrecognised
// argument (an empty string when every argument was recognised), and which checks are set to run.
TEST(VeldodiagArguments, NamedChecksInvertAndHelp) {
  struct Case {
    const char* name;
    std::vector<const char*> arguments;
    bool help;
    const char* unknown;
    const char* runs;  ///< one letter per check: d p g f 2, '-' for a check that does not run
  };
  const Case cases[] = {
      {"no argument", {}, false, "", "dpgf2"},
      {"one check", {"p2p"}, false, "", "----2"},
      {"a check twice", {"p2p", "p2p"}, false, "", "----2"},
      {"order does not matter", {"p2p", "driver"}, false, "", "d---2"},
      {"invert alone", {"--invert"}, false, "", "dpgf2"},
      {"invert one", {"p2p", "--invert"}, false, "", "dpgf-"},
      {"help wins over a check", {"--help", "p2p"}, true, "", "----2"},
      {"help wins over a bad argument", {"bogus", "-h"}, true, "bogus", "-----"},
      {"the first unknown argument", {"driver", "bogus", "-x"}, false, "bogus", "d----"},
      {"no prefixes", {"--inv"}, false, "--inv", "-----"},
      {"no end of options", {"--", "p2p"}, false, "--", "----2"},
      {"names are exact", {"P2P"}, false, "P2P", "-----"},
  };
  const char letters[] = "dpgf2";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Arguments parsed = parseArguments(c.arguments);
    EXPECT_EQ(parsed.help, c.help);
    EXPECT_EQ(parsed.unknown, c.unknown);
    std::string runs;
    // Entry i of parsed.run picks letters[i], so run = {true, false, false, false, true} prints
    // "d---2". The five-letter rows assume checkCount is 5.
    for (std::size_t i = 0; i < checkCount; ++i) runs += parsed.run[i] ? letters[i] : '-';
    EXPECT_EQ(runs, c.runs);
  }
}

// The expectations show the first number in decimal and each of the other two as one character: 0
// to 9 as digits, 10 as a, 35 as z, and 36 or more as '-'.
TEST(VeldodiagDeviceLibraries, NamedByGfxVersionDigits) {
  EXPECT_EQ(deviceLibraryFileName(9, 0, 10), "libquorvane_gfx90a.so");
  EXPECT_EQ(deviceLibraryFileName(11, 0, 0), "libquorvane_gfx1100.so");
  EXPECT_EQ(deviceLibraryFileName(12, 35, 36), "libquorvane_gfx12z-.so");
  EXPECT_EQ(deviceLibraryFileName(63, 255, 255), "libquorvane_gfx63--.so");
}

} // namespace
} // namespace veldodiag
