// topoinfo's whole report on simulated machines, compared with the texts in
// golden/ (QUORVANE_WRITE_GOLDEN=1 rewrites them): one GPU, several GPUs
// joined by IO links, an APU, a GPU of every architecture family, counter
// blocks and names of every kind, and HSAKMT failures inside and outside
// the sections that catch them.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "build_tree.h"
#include "program_run.h"

namespace {

using quorvane::testing::ProgramRun;
using quorvane::testing::runProgram;

std::string topoinfo() { return quorvane::test::buildPath("bin/topoinfo"); }

struct TopologyCase {
  const char* name;      ///< golden/topoinfo_<name>.txt holds the report
  const char* topology;  ///< QVSIM_TOPOLOGY
  const char* failures = "";  ///< QVSIM_FAIL
  int status = 0;
  const char* error = "";  ///< standard error
};

const TopologyCase topologyCases[] = {
    {"one_gpu", "cpu cores=16 mem=64G; gpu name=gfx90a"},
    {"linked_gpus",
     "cpu cores=64 mem=512G; gpu name=gfx942 count=2 pci=0000:c1:00.0 marketing=\"Accelerator\"; "
     "gpu name=gfx1100 pci=0001:41:00.0; link 1 2 type=xgmi; link 2 3 weight=60 nop2p"},
    {"apu", "cpu cores=8 mem=32G; gpu name=gfx1103 integrated=1 mem=512M cus=12 largebar=0 "
            "marketing=\"Radeon 780M \xc3\xbcnic\xc3\xb6" "de \xf0\x9d\x94\xbe\""},
    {"families",
     "cpu cores=24 mem=128G; gpu name=gfx906; gpu name=gfx1030; gpu name=gfx1100; gpu name=gfx1201; "
     "gpu name=gfx950 pci=0002:81:00.0"},
    {"cpu_only", "cpu cores=4 mem=8G"},
    {"counters",
     "cpu cores=2 mem=4G; gpu; gpu; gpu; "
     // The CB block: runs with gaps, an unsorted pair, groups that differ
     // in mask, type and flags (bits beyond 3 take no part).
     "block node=1 uuid=9ba429c6-af2d-4b38-b349-157271beac6a concurrent=3; "
     "counter node=1 ids=\"0-2,5,7-8\"; counter node=1 ids=\"10-12,20\" mask=0xff; "
     "counter node=1 ids=\"5,4\" type=7 flags=0x1e; counter node=1 ids=30 flags=0x3f index=9; "
     "counter node=1 ids=\"3,18446744073709551615\" type=3 size=32; counter node=1 ids=0 type=3 size=32; "
     // Blocks without a name, one of them without counters.
     "block node=1 uuid=00010203-0405-0607-0809-0a0b0c0d0e0f concurrent=1; counter node=1 ids=1 type=1; "
     "block node=1 uuid=ffffffff-0000-0000-0000-000000000000 concurrent=0; "
     // A description without blocks, and none at all.
     "counters node=2 concurrent=5; counters node=3 none"},
    // A name of 64 units without an end, and one that is not UTF-16 on a
    // node before others.
    {"names",
     "cpu cores=2 mem=4G; gpu marketing16=" "0041:0042:0043:0044:0045:0046:0047:0048:0049:004a:004b:004c:004d:004e:004f:0050:"
     "0051:0052:0053:0054:0055:0056:0057:0058:0059:005a:0061:0062:0063:0064:0065:0066:0067:0068:0069:006a:006b:006c:"
     "006d:006e:006f:0070:0071:0072:0073:0074:0075:0076:0077:0078:0079:007a:0030:0031:0032:0033:0034:0035:0036:0037:"
     "0038:0039:00e9:20ac; "
     "gpu marketing16=0041:d800:0042; gpu marketing16=dc00:0041; gpu marketing16=d835:dd3e:0021"},
    // Failures the sections catch: the report goes on.
    {"clock_failure", "cpu cores=2 mem=4G; gpu", "hsaKmtGetClockCounters:2:1"},
    {"memory_failure", "cpu cores=2 mem=4G; gpu", "hsaKmtGetNodeMemoryProperties:2:3"},
    {"io_link_failure", "cpu cores=2 mem=4G; gpu; gpu; link 1 2", "hsaKmtGetNodeIoLinkProperties:1:3"},
    {"counter_failure", "cpu cores=2 mem=4G; gpu", "hsaKmtPmcGetCounterProperties:1:20"},
    // Failures that end the report.
    {"open_failure", "gpu", "hsaKmtOpenKFD:1:1", 2, "topoinfo: HSAKMT Error 1: Could not open KFD\n"},
    {"system_failure", "gpu", "hsaKmtAcquireSystemProperties:1:4", 2,
     "topoinfo: HSAKMT Error 4: Could not acquire system properties\n"},
    {"node_failure", "cpu cores=2 mem=4G; gpu", "hsaKmtGetNodeProperties:2:1", 2,
     "topoinfo: HSAKMT Error 1: Could not get node properties\n"},
    {"close_failure", "cpu cores=2 mem=4G", "hsaKmtCloseKFD:1:1", 2, "topoinfo: HSAKMT Error 1: Could not close KFD\n"},
};

std::string goldenPath(const char* name) {
  return std::string(QUORVANE_TEST_GOLDEN_DIR) + "/topoinfo_" + name + ".txt";
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

ProgramRun runTopoinfo(const TopologyCase& c) {
  quorvane::testing::ProgramStart start;
  start.program = topoinfo();
  start.environment = {{"QVSIM_TOPOLOGY", c.topology}, {"QVSIM_FAIL", c.failures}};
  return runProgram(start);
}

TEST(TopoinfoProgram, ReportsMatchTheGoldenTexts) {
  bool write = std::getenv("QUORVANE_WRITE_GOLDEN") != nullptr;
  for (const TopologyCase& c : topologyCases) {
    SCOPED_TRACE(c.name);
    ProgramRun run = runTopoinfo(c);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.error, c.error);
    if (write) std::ofstream(goldenPath(c.name), std::ios::binary) << run.output;
    EXPECT_EQ(run.output, readFile(goldenPath(c.name)));
  }
}

TEST(TopoinfoProgram, AnyArgumentIsRefused) {
  for (const char* argument : {"-h", "--help", "0"}) {
    SCOPED_TRACE(argument);
    quorvane::testing::ProgramStart start;
    start.program = topoinfo();
    start.arguments = {argument};
    ProgramRun run = runProgram(start);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.error, "No arguments expected!\n");
  }
}

} // namespace
