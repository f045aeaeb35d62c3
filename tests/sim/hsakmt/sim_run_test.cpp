// scripts/sim-run puts a program on the simulated platform.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qvsim::test {
namespace {

struct Result {
  std::string output;
  int status;
};

Result run(const std::string& command) {
  Result result{"", -1};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) result.output.append(buffer, n);
  result.status = pclose(pipe);
  return result;
}

class SimRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* source = std::getenv("QUORVANE_TEST_SOURCE_DIR");
    const char* binary = std::getenv("QUORVANE_TEST_BINARY_DIR");
    if (!source || !binary) GTEST_SKIP() << "run through ctest";
    script = std::string(source) + "/scripts/sim-run ";
    prefix = std::string("env -u LD_PRELOAD QVSIM_LIB_DIR=") + binary + "/sim/lib " + script;
  }
  std::string script;
  std::string prefix;
};

TEST_F(SimRunTest, ProgramSeesTheSimulatedDevices) {
  Result result = run(prefix +
                      "/bin/sh -c 'test -r /dev/kfd -a -w /dev/kfd -a -x /dev/dri && "
                      "cat /sys/bus/pci/devices/0000:03:00.0/vendor'");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "0x1002\n");
}

TEST_F(SimRunTest, TopologyComesFromTheEnvironment) {
  Result result = run("QVSIM_TOPOLOGY='gpu; gpu device=0x7551' " + prefix +
                      "/bin/cat /sys/bus/pci/devices/0000:04:00.0/device");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "0x7551\n");
}

TEST_F(SimRunTest, MissingLibrariesAndProgramAreReported) {
  Result noLibraries = run("env -u LD_PRELOAD QVSIM_LIB_DIR=/nonexistent " + script + "true 2>&1");
  EXPECT_NE(noLibraries.status, 0);
  EXPECT_NE(noLibraries.output.find("simulated platform libraries not found"), std::string::npos);
  Result noProgram = run(prefix + "2>&1");
  EXPECT_NE(noProgram.status, 0);
  EXPECT_NE(noProgram.output.find("usage:"), std::string::npos);
}

}  // namespace
}  // namespace qvsim::test
