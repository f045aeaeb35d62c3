// The attribute table on one simulated device of each architecture family:
// every id from 0 to 148 through both entry points, each family in a child
// process (initialization happens once per process) with its own topology.
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/library_context.h>

#include "subprocess.h"

namespace {

/// One line per id: "attr <id> <runtime code> <runtime value> <driver code>
/// <driver value>".
QUORVANE_CHILD_TEST(FamilyChild, PrintAttributes) {
  // Ids 0 through 148 give the 149 lines that EveryIdPerFamily requires. Both values start at -1,
  // so a call that leaves its output alone shows up as -1.
  for (int id = 0; id <= 148; ++id) {
    int runtimeValue = -1, driverValue = -1;
    int runtimeCode = cudaDeviceGetAttribute(&runtimeValue, static_cast<cudaDeviceAttr>(id), 0);
    int driverCode = cuDeviceGetAttribute(&driverValue, static_cast<CUdevice_attribute>(id), 0);
    std::printf("attr %d %d %d %d %d\n", id, runtimeCode, runtimeValue, driverCode, driverValue);
  }
}

// True once the library context's initialized field is nonzero.
bool runtimeStarted() { return quorvane::LibraryContext::get(false)->initialized != 0; }

QUORVANE_CHILD_TEST(FamilyChild, ChecksBeforeStart) {
  char text[16];
  int value = -1, major = 0;
  CUdevice device = -1;
  // Each malformed call here must be rejected before the runtime starts. runtimeStarted stays
  // false until the valid bus lookup below.
  EXPECT_EQ(cuDeviceGetName(nullptr, 16, 0), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cuDeviceGetName(text, 0, 0), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cuDeviceComputeCapability(&major, nullptr, 0), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cuDeviceGetPCIBusId(text, -1, 0), CUDA_ERROR_INVALID_VALUE);
  // A trailing character makes the bus text malformed, so it is an invalid value, not an unknown
  // device.
  EXPECT_EQ(cuDeviceGetByPCIBusId(&device, "0000:03:00.0x"), CUDA_ERROR_INVALID_VALUE);
  // Ordinal 7 does not exist, yet this attribute succeeds before startup.
  EXPECT_EQ(cuDeviceGetAttribute(&value, CU_DEVICE_ATTRIBUTE_VIRTUAL_MEMORY_MANAGEMENT_SUPPORTED, 7),
            CUDA_SUCCESS);
  EXPECT_EQ(cudaRuntimeGetVersion(&value), cudaSuccess);
  EXPECT_EQ(cudaProfilerStart(), cudaErrorNotSupported);
  EXPECT_FALSE(runtimeStarted());
  // The first well-formed lookup starts the runtime. The simulator's default device is at
  // 0000:03:00.0, so it is found as ordinal 0.
  EXPECT_EQ(cuDeviceGetByPCIBusId(&device, "0000:03:00.0"), CUDA_SUCCESS);
  EXPECT_TRUE(runtimeStarted());
  EXPECT_EQ(device, 0);
}

QUORVANE_CHILD_TEST(FamilyChild, AfterFailedStart) {
  int count = -1, value = -1;
  // With QVSIM_TOPOLOGY=cpu, startup finds no device. The count fails, but the version queries
  // below still succeed.
  EXPECT_EQ(cudaGetDeviceCount(&count), cudaErrorNoDevice);
  EXPECT_EQ(cudaRuntimeGetVersion(&value), cudaSuccess);
  EXPECT_EQ(value, 12090);
  EXPECT_EQ(cuDriverGetVersion(&value), CUDA_SUCCESS);
  value = -1;
  // Once startup has found no device, even the attribute answered without a device fails, and
  // value keeps its -1.
  EXPECT_EQ(cuDeviceGetAttribute(&value, CU_DEVICE_ATTRIBUTE_VIRTUAL_MEMORY_MANAGEMENT_SUPPORTED, 0),
            CUDA_ERROR_NO_DEVICE)
      << "the answer without a device still runs in the frame";
  EXPECT_EQ(value, -1);
  cudaDeviceProp prop;
  EXPECT_EQ(cudaGetDeviceProperties(&prop, 0), cudaErrorNoDevice);
}

TEST(DeviceQueries, ArgumentChecksDoNotStartTheRuntime) {
  quorvane::testing::expectChildPassed(
      quorvane::testing::runSelf("FamilyChild.ChecksBeforeStart", {}, {"QVSIM_TOPOLOGY", "QVSIM_FAIL"}));
}

TEST(DeviceQueries, VersionsAnswerAfterFailedStart) {
  quorvane::testing::expectChildPassed(
      quorvane::testing::runSelf("FamilyChild.AfterFailedStart", {{"QVSIM_TOPOLOGY", "cpu"}}, {"QVSIM_FAIL"}));
}

struct Answer {
  int runtimeCode, runtimeValue, driverCode, driverValue;
};

// Runs PrintAttributes in a child on the given topology with the test's map file, then parses each
// "attr" line into a map keyed by id.
std::map<int, Answer> attributesOf(const std::string& topology) {
  auto result = quorvane::testing::runSelf(
      "FamilyChild.PrintAttributes",
      {{"QVSIM_TOPOLOGY", topology}, {"VELDO_CCMAP", QUORVANE_TEST_CCMAP}},
      {"CUDA_DEVICE_ORDER", "QVSIM_FAIL"});
  quorvane::testing::expectChildPassed(result);
  std::map<int, Answer> answers;
  std::istringstream lines(result.output);
  std::string word;
  // Words other than "attr" are skipped one at a time, so gtest's own output in the stream is
  // passed over. For example, "attr 10 0 32 0 32" yields answers[10] = {0, 32, 0, 32}. A repeated
  // id overwrites the earlier entry.
  while (lines >> word) {
    if (word != "attr") continue;
    int id;
    Answer a;
    lines >> id >> a.runtimeCode >> a.runtimeValue >> a.driverCode >> a.driverValue;
    answers[id] = a;
  }
  return answers;
}

/// Refused by the switch; the driver entry point answers 102 to 105 and 132
/// itself.
const std::set<int> refused = {0,   38,  44,  86,  92,  93,  94,  102, 103, 104, 105, 107, 110, 122,
                               123, 124, 127, 128, 129, 132, 134, 136, 137, 141, 145, 146, 148};
// Ids the driver entry answers with CUDA_SUCCESS and the given value while the runtime refuses
// them. For example, 102 yields 1 from the driver and a refusal with value 0 from the runtime.
const std::map<int, int> driverShortcuts = {{102, 1}, {103, 0}, {104, 0}, {105, 0}, {132, 0}};

/// The same on every simulated default device (sim defaults: 64 KiB LDS,
/// 16 GiB, 4096-bit bus at 1600 MHz, 1700 MHz engine, node 1 at 0000:03:00.0,
/// PCI ids 0x1002:0x74a0, subsystem 0x1002:0x0c34).
const std::vector<std::pair<int, int>> commonAnswers = {
    {1, 1024},     {2, 1024},     {3, 1024},          {4, 1024},         {5, 2147483647},
    {6, 4194303},  {7, 4194303},  {8, 65536},         {9, 2147483647},   {10, 32},
    {11, 2147483647}, {13, 1700000}, {14, 256},       {15, 1},           {17, 0},
    {18, 0},       {30, 256},     {33, 3},            {34, 0},           {36, 1600000},
    {37, 4096},    {40, 2},       {50, 0},            {51, 256},         {87, 2},
    {97, 65536},   {131, 1},      {135, 0},           {139, 0x74a01002}, {140, 0x0c341002},
    {143, 1},      {147, 0},
};

// One architecture family under test: a label used in the trace, the topology handed to the child,
// and its family-specific answers.
struct Family {
  const char* name;
  const char* topology;
  /// Answers that depend on the family's limits, wave size and mapping.
  std::vector<std::pair<int, int>> answers;
};

TEST(DeviceAttributes, EveryIdPerFamily) {
  const Family families[] = {
      {"gfx9: 64-wide waves, R 32768, C 1, pitch 65535, not in the map", "gpu name=gfx90a",
       {{12, 32768}, {16, 32}, {39, 2048}, {81, 65536}, {82, 131072}, {106, 32}, {21, 16384},
        {26, 8192}, {29, 8192}, {52, 16384}, {54, 8190}, {69, 268435456}, {72, 65535},
        {75, 90010}, {76, 0}}},
      {"gfx10.3: C 2, pitch 16384", "gpu name=gfx1030",
       {{12, 32768}, {16, 16}, {39, 4096}, {81, 131072}, {82, 131072}, {106, 128}, {26, 8192},
        {54, 8190}, {72, 16384}, {75, 100300}, {76, 0}}},
      {"gfx11: mapped to 8.6 by the map file", "gpu name=gfx1100",
       {{12, 32768}, {16, 16}, {39, 4096}, {81, 131072}, {82, 131072}, {106, 128}, {72, 16384},
        {75, 8}, {76, 6}}},
      {"gfx12: R 49152, depth 16384, pitch 65536", "gpu name=gfx1200",
       {{12, 49152}, {16, 16}, {39, 4096}, {82, 196608}, {106, 128}, {26, 16384}, {49, 16384},
        {60, 16384}, {29, 8192}, {54, 8190}, {72, 65536}, {75, 120000}, {76, 0}}},
  };
  for (const Family& family : families) {
    SCOPED_TRACE(family.name);
    std::map<int, Answer> answers = attributesOf(family.topology);
    // 149 entries means the child printed a line for every id from 0 to 148. A crash or a lost
    // line stops the family here, before any per-id check.
    ASSERT_EQ(answers.size(), 149u);
    for (const auto& [id, a] : answers) {
      // A refused id must fail on the runtime entry and leave 0 in the value. On the driver entry
      // it either fails too or, for the five shortcut ids, succeeds with the fixed value.
      if (refused.count(id)) {
        EXPECT_EQ(a.runtimeCode, cudaErrorNotSupported) << id;
        EXPECT_EQ(a.runtimeValue, 0) << "cleared before the refusal: " << id;
        auto shortcut = driverShortcuts.find(id);
        if (shortcut != driverShortcuts.end()) {
          EXPECT_EQ(a.driverCode, CUDA_SUCCESS) << id;
          EXPECT_EQ(a.driverValue, shortcut->second) << id;
        } else {
          EXPECT_EQ(a.driverCode, CUDA_ERROR_NOT_SUPPORTED) << id;
        }
        continue;
      }
      // Every other id must succeed on both entries with equal values, so the tables below check
      // only the runtime value.
      EXPECT_EQ(a.runtimeCode, cudaSuccess) << id;
      EXPECT_EQ(a.driverCode, CUDA_SUCCESS) << id;
      EXPECT_EQ(a.driverValue, a.runtimeValue) << id;
    }
    // Shared answers are checked first, then the family's. After the size check, operator[] finds
    // every id rather than inserting one.
    for (const auto& list : {commonAnswers, family.answers})
      for (const auto& [id, value] : list) EXPECT_EQ(answers[id].runtimeValue, value) << "id " << id;
  }
}

} // namespace
