// The viewer program as users run it: its dump and summary of known
// profiles against golden outputs, with and without colour; its help texts;
// its exit statuses and error lines.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "profile_builder.h"
#include "sample_profiles.h"
#include "scratch_folder.h"
#include "viewer_run.h"

namespace quorvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// True only for the exact value "1"; any other value, or none, leaves every golden file untouched.
bool updating() {
  const char* update = std::getenv("QUORVANE_UPDATE_GOLDEN");
  return update && std::string(update) == "1";
}

/// The text of the file; with QUORVANE_UPDATE_GOLDEN=1 in the environment
/// `actual` is written to it first.
std::string expectedFile(const std::string& path, const std::string& actual) {
  // The temporary stream is flushed and closed at the end of this statement, so the read below
  // sees the new text and the comparison passes. A missing golden file reads as empty, so the test
  // fails and shows the actual output.
  if (updating()) std::ofstream(path, std::ios::binary) << actual;
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Golden names are resolved under the folder named by the QUORVANE_TEST_GOLDEN_DIR macro.
std::string golden(const std::string& name, const std::string& actual) {
  return expectedFile(std::string(QUORVANE_TEST_GOLDEN_DIR) + "/" + name, actual);
}

/// The reader's fuzzer starts from the sample profiles, as files and as a
/// record stream behind an odd first byte.
TEST(ViewerCorpus, FuzzerSeedsAreTheSampleProfiles) {
  // The corpus folder sits beside the golden folder, so an updating run rewrites the seeds too.
  std::string corpus = std::string(QUORVANE_TEST_GOLDEN_DIR) + "/../fuzz_corpus/";
  std::string seeds[][2] = {{"sample.profile", sampleProfile()},
                            {"summary.profile", summaryProfile()},
                            {"summary.records", "\x01" + summaryRecords()}};
  // The comparison is made with == inside EXPECT_TRUE, so a mismatch reports only the seed's name
  // and does not print the binary bytes.
  for (const auto& [name, bytes] : seeds) EXPECT_TRUE(expectedFile(corpus + name, bytes) == bytes) << name;
}

// One golden comparison: the golden file's name, the arguments placed before the profile path, and
// whether the summary profile replaces the sample one.
struct GoldenCase {
  const char* file;
  std::vector<std::string> options;
  bool summary;
};

class ViewerGolden : public ::testing::TestWithParam<GoldenCase> {};

// Standard output goes to a pipe here, so every case must exit 0, write nothing to standard error
// and produce no escape sequence.
TEST_P(ViewerGolden, PrintsTheProfileAsRecorded) {
  const GoldenCase& c = GetParam();
  TemporaryProfile profile(c.summary ? summaryProfile() : sampleProfile());
  std::vector<std::string> arguments = c.options;
  arguments.push_back(profile.path());
  ViewerRun run = runViewer(arguments);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, golden(c.file, run.out));
  EXPECT_EQ(run.out.find('\033'), std::string::npos) << "no escape sequence reaches a pipe";
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ViewerGolden,
    ::testing::Values(GoldenCase{"dump.txt", {"dump"}, false}, GoldenCase{"dump_si_demangled.txt", {"dump", "-HC"}, false},
                      GoldenCase{"summary.txt", {"summary"}, true},
                      GoldenCase{"summary_all.txt", {"summary", "-acklmpqst"}, true},
                      GoldenCase{"summary_memory_si.txt", {"summary", "-m", "--si", "-q"}, true},
                      GoldenCase{"summary_api_demangled.txt", {"--no-colour", "summary", "-aC"}, true}),
    [](const auto& info) {
      // The test name is the file name up to its first dot, with underscores dropped:
      // "dump_si_demangled.txt" becomes "dumpsidemangled".
      std::string name = info.param.file;
      name = name.substr(0, name.find('.'));
      name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
      return name;
    });

/// On a terminal the output starts with a reset and carries colours; a
/// pipe gets the same text without any escape sequence.
TEST(ViewerColour, TerminalGetsColoursAndAPipeNone) {
  TemporaryProfile profile(sampleProfile());
  // The second argument puts standard output on a pseudo-terminal.
  ViewerRun terminal = runViewer({"dump", profile.path()}, true);
  EXPECT_EQ(terminal.status, 0);
  EXPECT_EQ(terminal.out, golden("dump_colour.txt", terminal.out));
  // The three bytes "\033[m" lead the output as a reset, and the headings and values that follow
  // carry their colours.
  EXPECT_THAT(terminal.out, StartsWith("\033[m\033[33;1mAPI\033[m:\n    \033[34;1mThread\033[m: \033[1m0\033[m\n"));

  ViewerRun forced = runViewer({"--colour", "dump", profile.path()});
  // substr(3) drops that reset: with --colour, a pipe gets the terminal's text from the first
  // heading on.
  EXPECT_EQ(forced.out, terminal.out.substr(3)) << "forced colours, without the reset made before options are read";

  ViewerRun off = runViewer({"--no-colour", "dump", profile.path()}, true);
  // On a terminal, --no-colour still yields the leading reset, because it is written before the
  // options are read. The plain text a pipe gets follows it.
  EXPECT_EQ(off.out, "\033[m" + runViewer({"dump", profile.path()}).out);
  // Of the two colour options, the later one wins.
  EXPECT_EQ(runViewer({"--colour", "--no-colour", "dump", profile.path()}).out.find('\033'), std::string::npos);
}

TEST(ViewerHelp, CommandsPrintTheirUsageTexts) {
  ViewerRun help = runViewer({"help", "help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, "Usage: help <command>\n");
  ViewerRun dump = runViewer({"help", "dump"});
  EXPECT_EQ(dump.status, 0);
  EXPECT_EQ(dump.out, "Usage:\n    dump [-ChH] <profile>\n\nOptions:\n    <profile>         The profile to dump.\n"
                      "    -C, --demangle    Demangle symbol names.\n    -h, --help        Show this help message.\n"
                      "    -H, --si          Use human-readable SI suffixes instead of raw numbers.\n\n");
  // A command's --help option prints the same text as help followed by the command's name.
  EXPECT_EQ(runViewer({"summary", "--help"}).out, runViewer({"help", "summary"}).out);
  EXPECT_THAT(runViewer({"help", "summary"}).out,
              HasSubstr("    -E, --exclude=<exclude>...    Exclude kernels matching these regular expressions.\n"));
  ViewerRun program = runViewer({"-h"});
  EXPECT_EQ(program.status, 0);
  EXPECT_THAT(program.out, StartsWith("Usage:\n    quorvane_profiler [-h] [--colour] [--no-colour] <command> [<args>...]\n"));
  EXPECT_THAT(program.out, HasSubstr("\nthe VELDO_PROFILE= environment variable to a path to where to save the profile.\n"));
}

// Status 1 follows a failure after the arguments are accepted, and standard output stays empty.
// Status 255 marks unusable arguments, and usage goes to standard output. Where the expected text
// is empty, StartsWith("") holds for any standard error.
TEST(ViewerErrors, ExitStatusesAndErrorLines) {
  TemporaryProfile profile(sampleProfile());
  const quorvane::test::ScratchFolder scratch;
  const std::string missing = scratch.missing("profile");
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string err;
  } cases[] = {
      {{"frobnicate", profile.path()}, 1, "error: Unknown command: frobnicate\n"},
      {{"help", "frobnicate"}, 1, "error: Unknown command: frobnicate\n"},
      {{"summary", "-I", "(", profile.path()}, 1, "error: Invalid regex: (: "},
      {{"dump", missing}, 1, "error: Could not open " + missing + ": No such file or directory\n"},
      {{}, 255, ""},
      {{"help"}, 255, ""},
      {{"dump"}, 255, ""},
      {{"dump", "--frobnicate", profile.path()}, 255, "Unexpected argument: --frobnicate"},
  };
  for (const Case& c : cases) {
    ViewerRun run = runViewer(c.arguments);
    std::string line = ::testing::PrintToString(c.arguments);
    EXPECT_EQ(run.status, c.status) << line;
    EXPECT_THAT(run.err, StartsWith(c.err)) << line;
    if (c.status == 1) {
      EXPECT_EQ(run.out, "") << line << ": nothing is printed before the failure";
    } else if (c.status == 255) {
      EXPECT_THAT(run.out, HasSubstr("Usage:")) << line;
    }
  }
}

TEST(ViewerErrors, BadProfileKeepsWhatWasPrintedBeforeTheError) {
  // The second call names API 3, which was never declared. The first call is printed before the
  // viewer fails.
  std::string bytes = ProfileBuilder().api(0, "cuInit").apiCall(0, 1, 2).apiCall(3, 1, 2).end().bytes();
  TemporaryProfile profile(bytes);
  ViewerRun run = runViewer({"dump", profile.path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "error: Record references API that has not yet been seen.\n");
  EXPECT_THAT(run.out, StartsWith("API:\n"));
  EXPECT_THAT(run.out, HasSubstr("API call:\n"));

  // A profile cut short at 40 bytes; only the "error: " prefix of the message is fixed.
  TemporaryProfile cut(sampleProfile().substr(0, 40));
  ViewerRun summary = runViewer({"summary", "-c", cut.path()});
  EXPECT_EQ(summary.status, 1);
  EXPECT_THAT(summary.err, StartsWith("error: "));
}

/// Which sections each option turns on, by the headings they print.
TEST(ViewerSummary, OptionsChooseTheSections) {
  TemporaryProfile profile(summaryProfile());
  // With no options only kernels print. -a or -m alone replace them, and -k brings them back
  // beside -m. -c adds the API section and per-call lines to the kernels, and -t adds memory and
  // per-operation lines.
  struct Case {
    std::vector<std::string> options;
    bool kernels, memory, api, perCall, perOp;
  } cases[] = {
      {{}, true, false, false, false, false},      {{"-a"}, false, false, true, false, false},
      {{"-m"}, false, true, false, false, false},  {{"-a", "-m"}, false, true, true, false, false},
      {{"-c"}, true, false, true, true, false},    {{"-t"}, true, true, false, false, true},
      {{"-k", "-m"}, true, true, false, false, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"summary"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(profile.path());
    ViewerRun run = runViewer(arguments);
    std::string line = ::testing::PrintToString(c.options);
    EXPECT_EQ(run.status, 0) << line;
    // Each section is detected by one heading that only it prints.
    EXPECT_EQ(run.out.find("Kernel on device") != std::string::npos, c.kernels) << line;
    EXPECT_EQ(run.out.find("Device 0 copy:") != std::string::npos, c.memory) << line;
    EXPECT_EQ(run.out.find("API calls\n") != std::string::npos, c.api) << line;
    EXPECT_EQ(run.out.find("API call to") != std::string::npos, c.perCall) << line;
    EXPECT_EQ(run.out.find("Memory copy on device") != std::string::npos, c.perOp) << line;
  }
}

/// Kernels are listed per device by ascending total time, then by name; the
/// filters pass and reject them by their (demangled) names.
TEST(ViewerSummary, KernelOrderAndFilters) {
  TemporaryProfile profile(summaryProfile());
  // Collects, in output order, the text after ": " on each line that starts with "Kernel on device
  // ", so every name keeps its trailing colon.
  auto kernelsListed = [&](std::vector<std::string> options) {
    std::vector<std::string> arguments = {"summary"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(profile.path());
    ViewerRun run = runViewer(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> names;
    std::istringstream lines(run.out);
    for (std::string text; std::getline(lines, text);)
      if (text.rfind("Kernel on device ", 0) == 0) names.push_back(text.substr(text.find(": ") + 2));
    return names;
  };
  // reduce 1000 ns, zero 3000 ns, fill 8000 ns on device 0; scale on 1.
  EXPECT_THAT(kernelsListed({}), ::testing::ElementsAre("_Z6reducePKfPf:", "_Z4zeroPf:", "_Z4fillPfi:", "_Z5scalePf:"));
  // Several -I patterns act as alternatives. The kernels kept stay in time order: zero at 3000 ns
  // before fill at 8000 ns.
  EXPECT_THAT(kernelsListed({"-I", "fill", "-I", "zero"}), ::testing::ElementsAre("_Z4zeroPf:", "_Z4fillPfi:"));
  // "Pf$" matches reduce, zero and scale, whose names end in "Pf". Fill ends in "Pfi" and is the
  // only one left.
  EXPECT_THAT(kernelsListed({"-E", "Pf$"}), ::testing::ElementsAre("_Z4fillPfi:"));
  // With -C the pattern is matched against the demangled name "scale(float*)", which is also what
  // is printed. Without -C the mangled name does not match, so nothing is listed.
  EXPECT_THAT(kernelsListed({"-C", "-I", "^scale\\("}), ::testing::ElementsAre("scale(float*):"));
  EXPECT_THAT(kernelsListed({"-I", "^scale\\("}), ::testing::ElementsAre());
}

TEST(ViewerSummary, ProfileWithoutCallsPrintsNoneWithTheApiSection) {
  TemporaryProfile profile(ProfileBuilder().end(5).bytes());
  ViewerRun run = runViewer({"summary", "-a", profile.path()});
  EXPECT_EQ(run.status, 0);
  // With no calls the section still prints a zero count; the space after 0 is part of the expected
  // text.
  EXPECT_EQ(run.out, "API calls\n    Number of calls: 0 \n");
}

} // namespace
} // namespace quorvane::testing
