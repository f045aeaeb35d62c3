// scripts/sim-run puts a program on the simulated platform.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "scratch_folder.h"

namespace qvsim::test {
namespace {

struct Result {
  std::string output;
  int status;
};

// Runs the command through the shell with popen and collects stdout in 256-byte reads until fread
// returns 0. Stderr is collected only when the command itself redirects it with 2>&1. The status
// stays -1 if popen fails; otherwise it holds pclose's wait status, which is 0 only for exit code
// 0.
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
    // The two directories come from the environment that ctest sets, so a direct run is skipped.
    if (!source || !binary) GTEST_SKIP() << "run through ctest";
    script = std::string(source) + "/scripts/sim-run ";
    // Unsets any inherited LD_PRELOAD and points QVSIM_LIB_DIR at the built libraries. The
    // trailing space lets a program and its arguments be appended.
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

TEST_F(SimRunTest, DeviceNodesFollowTheirDescription) {
  // Root may read and write anything, and search any directory, but runs
  // only what has an execute bit.
  const std::string checks = "/bin/sh -c 'test -e /dev/kfd; echo $?; test -x /dev/kfd; echo $?; "
                             "test -r /dev/dri -a -x /dev/dri; echo $?' 2>&1";
  // kfd=missing removes the node, so the first two tests print 1. dri=0000 still leaves root able
  // to read and search it, so the third prints 0. The trailing 2>&1 lies outside the quoted sh -c
  // script, so sim-run's own warnings land in the output too.
  Result missing = run("QVSIM_DEVICE_NODES='kfd=missing,dri=0000' " + prefix + checks);
  EXPECT_EQ(missing.output, "1\n1\n0\n");
  Result executable = run("QVSIM_DEVICE_NODES=kfd=0755:0 " + prefix + checks);
  EXPECT_EQ(executable.output, "0\n0\n0\n");
  // All three entries are ignored with a warning. kfd keeps its default node, which exists but has
  // no execute bit, so the first two tests print 0 and then 1.
  Result unknown = run("QVSIM_DEVICE_NODES='kfd=rw,bogus=1,dri=0755:no-such-group' " + prefix + checks);
  EXPECT_EQ(unknown.output,
            "qvsim: QVSIM_DEVICE_NODES: ignoring kfd=rw\n"
            "qvsim: QVSIM_DEVICE_NODES: ignoring bogus=1\n"
            "qvsim: QVSIM_DEVICE_NODES: ignoring dri=0755:no-such-group\n"
            "0\n1\n0\n");
}

TEST_F(SimRunTest, MissingLibrariesAndProgramAreReported) {
  const quorvane::test::ScratchFolder scratch;
  Result noLibraries = run("env -u LD_PRELOAD QVSIM_LIB_DIR=" + scratch.missing("lib") + " " + script + "true 2>&1");
  EXPECT_NE(noLibraries.status, 0);
  EXPECT_NE(noLibraries.output.find("simulated platform libraries not found"), std::string::npos);
  // prefix already ends with the script and a space, so no program follows it.
  Result noProgram = run(prefix + "2>&1");
  EXPECT_NE(noProgram.status, 0);
  EXPECT_NE(noProgram.output.find("usage:"), std::string::npos);
}

}  // namespace
}  // namespace qvsim::test
