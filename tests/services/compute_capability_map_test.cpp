/*
 * Tests ComputeCapabilityMap, which translates between architecture names and compute capability
 * numbers. A map file, named by VELDO_CCMAP or found by a search of fixed places, gives
 * name-number lines and an optional fallback name. Names and numbers the file leaves out go
 * through a long form worked out from the name itself. Malformed input raises veldo
 * ErrorCodeException with cudaErrorUnknown and a fixed message.
 */
#include <quorvane/compute_capability_map.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include <veldo/exception.h>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using ApiError = veldo::ErrorCodeException<cudaError>;

/// A scratch directory, with VELDO_CCMAP and HOME restored afterwards.
class ComputeCapabilityMapTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qv-ccmap-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    // HOME is saved because the search tests point it into the scratch folder; if HOME was unset,
    // savedHome stays empty and TearDown unsets HOME again instead of setting it to an empty
    // value.
    if (const char* home = std::getenv("HOME")) savedHome = home;
    // Unset so that a value from the calling environment can't pick the file for a test that
    // relies on the search.
    unsetenv("VELDO_CCMAP");
  }
  void TearDown() override {
    unsetenv("VELDO_CCMAP");
    if (savedHome)
      setenv("HOME", savedHome->c_str(), 1);
    else
      unsetenv("HOME");
    fs::remove_all(root);
  }

  fs::path writeFile(const fs::path& relative, const std::string& text) {
    fs::path path = root / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  /// A map read from a file holding `text`, through VELDO_CCMAP.
  ComputeCapabilityMap mapOf(const std::string& text) {
    // The constructor reads the file VELDO_CCMAP names, so setting it just before construction
    // picks this text; every call overwrites the same map.conf.
    setenv("VELDO_CCMAP", writeFile("map.conf", text).c_str(), 1);
    return ComputeCapabilityMap();
  }

  fs::path root;
  std::optional<std::string> savedHome;
};

TEST_F(ComputeCapabilityMapTest, EmptyMapTranslatesLongComputeCapabilities) {
  ComputeCapabilityMap map = mapOf("");
  // With no entries, a name maps to its long form; the cases fit major*100000 + minor*1000 +
  // stepping*10, with minor and stepping read as hex digits, so gfx90a is 9, 0, 10 giving 900100.
  EXPECT_EQ(map.getComputeCapability("gfx90a"), 900100u);
  struct Case {
    unsigned computeCapability;
    const char* isa;
  };
  // Numbers that formula can't produce map to an empty name: 86 is short and unmapped, 900101 has
  // a non-zero last digit, and 936000 and 900360 would need a minor or stepping of 36.
  const Case cases[] = {
      {900100, "gfx90a"}, {1100000, "gfx1100"}, {904020, "gfx942"}, {3610000, "gfx36a0"}, {86, ""},
      {900101, ""},       {936000, ""},         {900360, ""},       {599990, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(map[c.computeCapability], c.isa) << c.computeCapability;
  EXPECT_TRUE(map.getMappedComputeCapabilities().empty());
}

TEST_F(ComputeCapabilityMapTest, FileEntriesMapBothWaysFirstMatchWinning) {
  ComputeCapabilityMap map = mapOf("gfx90a 86\n# a comment\n\n");
  EXPECT_EQ(map.getComputeCapability("gfx90a"), 86u);
  EXPECT_EQ(map[86], "gfx90a");
  EXPECT_EQ(map.getMappedComputeCapabilities(), std::vector<unsigned>{86});

  // The last line has no line end and still counts.
  ComputeCapabilityMap ordered = mapOf("gfx1100 89\ngfx1101 86\ngfx90a 86");
  // Numbers come back sorted and once each, not in file order: 89 is listed first and 86 twice.
  EXPECT_EQ(ordered.getMappedComputeCapabilities(), (std::vector<unsigned>{86, 89}));
  // For a number the first line wins (gfx1101, not gfx90a), while a name still finds its own later
  // line.
  EXPECT_EQ(ordered[86], "gfx1101");
  EXPECT_EQ(ordered.getComputeCapability("gfx90a"), 86u);
  // A name with no line gets the long form: gfx1030 is 10, 3, 0, giving 1003000.
  EXPECT_EQ(ordered.getComputeCapability("gfx1030"), 1003000u);
}

TEST_F(ComputeCapabilityMapTest, LineWithOnlyANameSetsTheFallback) {
  ComputeCapabilityMap map = mapOf("gfx1100 89\ngfx1030\n");
  EXPECT_EQ(map.getFallbackIsaName(), "gfx1030");
  EXPECT_EQ(map[89], "gfx1100");
  // A fallback answers every number without an entry, even 1100000, which would otherwise
  // translate to gfx1100.
  EXPECT_EQ(map[1100000], "gfx1030");
  EXPECT_EQ(map[12], "gfx1030");
}

TEST_F(ComputeCapabilityMapTest, MalformedLinesAreErrors) {
  const char* invalidNumber = "Invalid compute capability in compute capability map";
  const char* noNumber = "No or zero compute capability in compute capability map";
  const char* invalidName = "Invalid architecture name in compute capability map";
  struct Case {
    const char* name;
    const char* text;
    const char* message;
  };
  // A line is split at exactly one blank, and the number must be plain decimal digits that fit 32
  // bits; a trailing carriage return or tab spoils the number, and an empty or zero number has its
  // own message.
  const Case cases[] = {
      {"two blanks", "gfx90a  86", invalidNumber},
      {"letter in number", "gfx90a 8a", invalidNumber},
      {"carriage return", "gfx90a 86\r\n", invalidNumber},
      {"tab", "gfx90a 86\t", invalidNumber},
      {"number beyond 32 bits", "gfx90a 4294967296", invalidNumber},
      {"huge number", "gfx90a 99999999999999999999999", invalidNumber},
      {"zero", "gfx90a 0", noNumber},
      {"nothing after the blank", "gfx90a ", noNumber},
      {"not an architecture", "sm_86 86", invalidName},
      {"upper case", "GFX90A 86", invalidName},
      {"no major version", "gfx0a 86", invalidName},
      {"target features", "gfx90a:xnack- 86", invalidName},
      {"major beyond 32 bits", "gfx99999999900 86", invalidName},
      {"malformed fallback", "fallback", invalidName},
      {"fallback with carriage return", "gfx1030\r", invalidName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      mapOf(c.text);
      ADD_FAILURE() << "expected an exception";
    } catch (const ApiError& error) {
      EXPECT_EQ(error.code, cudaErrorUnknown);
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

TEST_F(ComputeCapabilityMapTest, VeldoCcmapMustNameAReadableFile) {
  // A well-formed file lies in the scratch tree, yet every case throws: a bad VELDO_CCMAP is an
  // error in itself, not a reason to search elsewhere.
  writeFile("share/veldo/ccmap.conf", "gfx90a 86\n");
  struct Case {
    const char* name;
    std::string value;
    std::string message;
  };
  const Case cases[] = {
      {"missing file", (root / "missing.conf").string(),
       "File pointed to by VELDO_CCMAP does not exist"},
      {"empty value", "", "File pointed to by VELDO_CCMAP does not exist"},
      {"a directory", root.string(),
       "Could not read file pointed to by VELDO_CCMAP: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("VELDO_CCMAP", c.value.c_str(), 1);
    try {
      ComputeCapabilityMap map;
      ADD_FAILURE() << "expected an exception";
    } catch (const ApiError& error) {
      EXPECT_EQ(error.code, cudaErrorUnknown);
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

TEST_F(ComputeCapabilityMapTest, FileIsSearchedInOrder) {
  fs::path library = root / "prefix" / "lib" / "libquorvane.so";
  fs::path installed = root / "prefix" / "share" / "veldo" / "ccmap.conf";
  fs::path personal = root / "home" / ".veldo" / "ccmap.conf";
  fs::path explicitFile = root / "explicit.conf";
  // The system file lies outside the scratch tree, so the first expectation accepts whichever
  // state the machine is in.
  bool systemFileExists = fs::exists("/etc/veldo/ccmap.conf");
  setenv("HOME", (root / "home").c_str(), 1);

  EXPECT_EQ(ComputeCapabilityMap::findFile(library),
            systemFileExists ? std::optional<fs::path>("/etc/veldo/ccmap.conf") : std::nullopt);
  writeFile("home/.veldo/ccmap.conf", "");
  // The personal file under HOME/.veldo wins over the system one.
  EXPECT_EQ(ComputeCapabilityMap::findFile(library), personal);
  unsetenv("HOME");
  // Without HOME the personal file is not looked for at all.
  EXPECT_NE(ComputeCapabilityMap::findFile(library), personal);
  setenv("HOME", (root / "home").c_str(), 1);
  writeFile("prefix/share/veldo/ccmap.conf", "");
  // The installed file, share/veldo beside the library's lib folder, wins over the personal one,
  // and VELDO_CCMAP wins over everything.
  EXPECT_EQ(ComputeCapabilityMap::findFile(library), installed);
  writeFile("explicit.conf", "");
  setenv("VELDO_CCMAP", explicitFile.c_str(), 1);
  EXPECT_EQ(ComputeCapabilityMap::findFile(library), explicitFile);
}

TEST_F(ComputeCapabilityMapTest, InstalledDefaultFileMapsNothing) {
  // Without VELDO_CCMAP the runtime finds BUILD/share/veldo/ccmap.conf beside
  // BUILD/lib, where the build puts the file it installs.
  setenv("HOME", root.c_str(), 1);
  // Setting HOME to the scratch root keeps a personal file out of the search.
  ComputeCapabilityMap map;
  EXPECT_TRUE(map.getEntries().empty());
  EXPECT_TRUE(map.getFallbackIsaName().empty());
  EXPECT_EQ(map[900100], "gfx90a");
}

TEST(LongComputeCapability, FollowsTheArchitectureName) {
  struct Case {
    const char* isa;
    std::uint32_t expected;
  };
  // The major is every digit before the last two characters, so gfx1151 reads as 11, 5, 1, giving
  // 1105010.
  const Case cases[] = {
      {"gfx900", 900000},   {"gfx90a", 900100},   {"gfx942", 904020},
      {"gfx1100", 1100000}, {"gfx1151", 1105010}, {"gfx1201", 1200010},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ComputeCapabilityMap::getLongComputeCapabilityForIsa(c.isa), c.expected) << c.isa;
}

TEST(LongComputeCapability, MalformedNamesAreErrors) {
  // These are refused: names too short to hold major, minor and stepping, a prefix other than gfx,
  // an upper-case stepping, a major that is not decimal, and target features after a colon.
  for (const char* isa : {"", "gf", "gfx", "gfx9", "sm_86", "gfx90A", "gfxa0a", "gfx90a:xnack-"}) {
    try {
      ComputeCapabilityMap::getLongComputeCapabilityForIsa(isa);
      ADD_FAILURE() << "expected an exception for \"" << isa << '"';
    } catch (const ApiError& error) {
      EXPECT_EQ(error.code, cudaErrorUnknown);
      EXPECT_EQ(std::string(error.what()), std::string("Invalid architecture name \"") + isa + '"');
    }
  }
}

} // namespace
} // namespace quorvane
