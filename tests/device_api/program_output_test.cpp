// Programs run as an application runs them, on the simulated platform: the
// device listing program and an application written against the published
// CUDA 12 device APIs. The platform comes from this test's environment; each
// case chooses the machine.
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_tree.h"

namespace {

using ::testing::HasSubstr;

// status stays -1 when popen fails or the program does not exit normally.
struct ProgramRun {
  int status = -1;
  std::string output;
};

/// Standard output and error of `program` on the machine `topology`.
ProgramRun run(const std::string& program, const char* topology, bool withStderr = true) {
  // The topology is overwritten on every run, so each case sees its own machine. CUDA_DEVICE_ORDER
  // is removed so that a value from the outer environment cannot reach the program.
  setenv("QVSIM_TOPOLOGY", topology, 1);
  unsetenv("CUDA_DEVICE_ORDER");
  // The path is wrapped in single quotes for the shell. Standard error is either merged into the
  // pipe or discarded, so a listing checked as a whole is not mixed with diagnostics.
  std::string command = std::string("'") + program + "'" + (withStderr ? " 2>&1" : " 2>/dev/null");
  ProgramRun result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  std::size_t size;
  while ((size = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, size);
  int status = pclose(pipe);
  // WEXITSTATUS is only meaningful after a normal exit, which is why other outcomes are mapped to
  // -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

/// One device's block as devinfo prints it; free memory depends on what the
/// runtime holds, so only its form is fixed.
std::string deviceBlock(int ordinal, const std::string& bus, const std::string& arch,
                        const std::string& memory, const std::string& threadsPerMp,
                        const std::string& mps, const std::string& clock) {
  // The result is a regular expression: parentheses and dots are escaped here, and the memory
  // argument arrives already escaped. The free-memory line accepts any value in that form.
  return "Device " + std::to_string(ordinal) + " \\(" + bus + "\\): Simulated " + arch +
         " GPU - " + arch + " \\(AMD\\) <amdgcn-amd-amdhsa--" + arch + ">\n" +
         "    Total memory: " + memory + "\n" +
         "    Free memory: [0-9]+\\.[0-9]{6} [kMG]B \\[[0-9]+ B\\]\n" +
         "    Warp size: 32\n"
         "    Maximum threads per block: 1024\n"
         "    Maximum threads per multiprocessor: " + threadsPerMp + "\n" +
         "    Multiprocessor count: " + mps + "\n" +
         "    Maximum block dimensions: 1024x1024x1024\n"
         "    Maximum grid dimensions: 2147483647x4194303x4194303\n"
         "    Global memory size: " + memory + "\n" +
         "    Shared memory size: 64\\.000000 kB \\[65536 B\\]\n"
         "    Constant memory size: 2\\.000000 GB \\[2147483647 B\\]\n"
         "    Clock rate: " + clock + " kHz\n" +
         "    Memory clock rate: 1600000 kHz\n";
}

// The first device sets mem and clock, and the second sets only pci. The expected text shows 3G as
// 3221225472 bytes and clock 2100 as 2100000 kHz. The second device shows a bus of 0A in capitals
// and takes the 16 GB and 1700000 kHz shown.
TEST(DevinfoProgram, ListsTheSimulatedDevices) {
  const char* const topology =
      "gpu name=gfx90a mem=3G clock=2100; gpu name=gfx1100 pci=0001:0a:01.2";
  ProgramRun result = run(quorvane::test::buildPath("bin/devinfo"), topology, false);
  EXPECT_EQ(result.status, 0) << result.output;
  std::string expected =
      "Found 2 CUDA devices\n" +
      deviceBlock(0, "0000:03:00\\.0", "gfx90a", "3\\.000000 GB \\[3221225472 B\\]", "2048", "32",
                  "2100000") +
      deviceBlock(1, "0001:0A:01\\.2", "gfx1100", "16\\.000000 GB \\[17179869184 B\\]", "4096", "16",
                  "1700000");
  // regex_match has to cover the whole output. That is why standard error was discarded and why no
  // extra line may appear.
  EXPECT_TRUE(std::regex_match(result.output, std::regex(expected))) << result.output;
}

// Standard error is kept here, and the error line must come first, with no device listing at all.
TEST(DevinfoProgram, FailedStart) {
  ProgramRun result = run(quorvane::test::buildPath("bin/devinfo"), "cpu");
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.output, ::testing::StartsWith("Error getting device count: "));
  EXPECT_THAT(result.output, ::testing::Not(HasSubstr("Found")));
}

TEST(CudaApplication, QueriesDevicesThroughThePublishedApi) {
  ProgramRun result =
      run(quorvane::test::buildPath("tests/device_api_cuda_application"),
          "gpu name=gfx1030 mem=4G; gpu name=gfx1200 pci=0002:10:00.0");
  EXPECT_EQ(result.status, 0) << result.output;
  const char* const lines[] = {
      "versions 12090 12090\n",
      "devices 2\n",
      "device 0 bus 0000:03:00.0 found-again 0 name-matches 1 total 4294967296 sms 16/16 "
      "cc 100300.0 warp 32 uuid-matches 1\n",
      "device 1 bus 0002:10:00.0 found-again 1 name-matches 1 total 17179869184 sms 16/16 "
      "cc 120000.0 warp 32 uuid-matches 1\n",
      "pair 0 1 atomics 0\n",
      "pair 1 0 atomics 0\n",
      "profiler 801\n",
      "unsupported 801\n",
      "last error cudaErrorNotSupported\n",
  };
  // Each line is only required to appear somewhere, so neither the order of lines nor other output
  // is checked.
  for (const char* line : lines) EXPECT_THAT(result.output, HasSubstr(line));
}

} // namespace
