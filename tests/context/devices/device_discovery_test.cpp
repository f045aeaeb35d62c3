// Device discovery on simulated machines: each case initializes the runtime
// in a child process with its own topology and settings and checks what the
// child reports (result codes, stored failure, devices with their peers).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/library_context.h>

#include "build_tree.h"
#include "discovery_report.h"
#include "subprocess.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Environment = std::vector<std::pair<std::string, std::string>>;
using quorvane::test::buildPath;

// report is the text between the child's markers. output is everything the child printed, which
// tests search for warnings printed outside the report.
struct Outcome {
  std::string report;
  std::string output;
};

// Each call starts a fresh child process, so every case initializes the runtime from nothing. A
// child that did not pass fails the test through expectChildPassed before its report is read.
// discover({}) is the baseline run on the default simulated machine.
Outcome discover(Environment environment) {
  auto result = quorvane::testing::runSelf("DiscoveryChild.Report", environment,
                                           {"CUDA_DEVICE_ORDER", "QVSIM_FAIL", "VELDO_AMD_XNACK"});
  quorvane::testing::expectChildPassed(result);
  return {quorvane::testing::discoveryReport(result.output), result.output};
}

// The body only prints. The parent reads the outcome from the markers rather than from assertions
// in the child.
QUORVANE_CHILD_TEST(DiscoveryChild, Report) {
  quorvane::testing::printDiscoveryReport();
}

/// Calls that act on the calling thread's context, by name: each can be the
/// one that runs the initialization.
const std::map<std::string, std::function<int()>>& contextCalls() {
  // The map is built once, on first use. Being ordered by name, FailedBindingFailsTheCallThatRanIt
  // visits the calls alphabetically. Each lambda casts its enum result to int, so driver and
  // runtime codes compare as plain numbers.
  static const std::map<std::string, std::function<int()>> calls = {
      {"cudaGetDevice", [] { int device = -1; return static_cast<int>(cudaGetDevice(&device)); }},
      {"cuCtxGetDevice", [] { CUdevice device = -1; return static_cast<int>(cuCtxGetDevice(&device)); }},
      {"cudaDeviceGetLimit",
       [] { size_t size = 0; return static_cast<int>(cudaDeviceGetLimit(&size, cudaLimitPrintfFifoSize)); }},
      {"cuCtxSynchronize", [] { return static_cast<int>(cuCtxSynchronize()); }},
      {"cudaGetDeviceFlags", [] { unsigned flags = 0; return static_cast<int>(cudaGetDeviceFlags(&flags)); }},
      {"cudaMemGetInfo", [] { size_t free = 0, total = 0; return static_cast<int>(cudaMemGetInfo(&free, &total)); }},
  };
  return calls;
}

// The parent names the call through QUORVANE_FIRST_CALL; at() throws std::out_of_range for a name
// not in the map. The first call runs the initialization and the second meets its stored outcome.
// Both codes are printed inside the same markers, so the report reads "codes X Y\n".
QUORVANE_CHILD_TEST(DiscoveryChild, FirstCallRunsInitialization) {
  const char* name = std::getenv("QUORVANE_FIRST_CALL");
  ASSERT_NE(name, nullptr) << "the parent names the call";
  const std::function<int()>& call = contextCalls().at(name);
  int first = call();
  int again = call();
  std::printf("<<report\ncodes %d %d\nreport>>\n", first, again);
  std::fflush(stdout);
}

// Null pointers, a negative ordinal and a nonzero cuInit flag are refused before anything starts,
// and cuInit(0) succeeds without starting either. Ordinal 1 can only be judged against the device
// count, so that call initializes. The default machine has one device, so the call fails. device
// keeps -1 because the failed calls do not write it.
QUORVANE_CHILD_TEST(DiscoveryChild, ArgumentChecksComeFirst) {
  CUdevice device = -1;
  EXPECT_EQ(cuDeviceGetCount(nullptr), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cudaGetDeviceCount(nullptr), cudaErrorInvalidValue);
  EXPECT_EQ(cuDeviceGet(nullptr, 0), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cuDeviceGet(&device, -1), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cuInit(1), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cuInit(0), CUDA_SUCCESS);
  EXPECT_EQ(quorvane::LibraryContext::get(false)->initialized, 0) << "nothing started the runtime";
  EXPECT_EQ(cuDeviceGet(&device, 1), CUDA_ERROR_INVALID_VALUE) << "ordinal >= device count";
  EXPECT_EQ(quorvane::LibraryContext::get(false)->initialized, 1);
  EXPECT_EQ(device, -1);
}

// This runs in a fresh child, so the initialized flag is read in a process that has made no
// earlier calls.
TEST(DeviceDiscovery, ArgumentChecksDoNotInitialize) {
  quorvane::testing::expectChildPassed(quorvane::testing::runSelf("DiscoveryChild.ArgumentChecksComeFirst", {}));
}

struct Case {
  const char* name;
  Environment environment;
  /// Each must appear in the report, in this order.
  std::vector<std::string> expected;
  /// Must not appear in the report.
  std::vector<std::string> absent = {};
};

// The expected lines are matched in order. Each one is searched for only after the end of the
// previous match, so "device 1 node=2" listed after "device 0 node=3" must also appear after it. A
// missing line leaves position unchanged, so the lines after it are still checked.
void check(const Case& c) {
  SCOPED_TRACE(c.name);
  Outcome outcome = discover(c.environment);
  std::size_t position = 0;
  for (const std::string& line : c.expected) {
    std::size_t found = outcome.report.find(line, position);
    EXPECT_NE(found, std::string::npos) << "missing in order: " << line << "\nreport:\n"
                                        << outcome.report;
    if (found != std::string::npos) position = found + line.size();
  }
  for (const std::string& text : c.absent) EXPECT_THAT(outcome.report, Not(HasSubstr(text)));
}

// The listed GPUs become nodes 1 to 4 in this order. The default order puts node 3, the integrated
// one, first. Then come the gfx90a nodes 4 (32 compute units) and 1 (64 compute units), and last
// node 2 (gfx1100).
const char* const mixedTopology = "gpu name=gfx90a cus=64; gpu name=gfx1100; "
                                  "gpu name=gfx1103 integrated=1; gpu name=gfx90a cus=32";
// location packs bus << 8 | device << 3 | function. For example, 0000:05:01.0 gives 0x508 and
// 0000:05:00.1 gives 0x501. So the PCI_BUS_ID order is node 4, node 3, node 2 (0x900), then node
// 1, whose domain is 1.
const char* const pciTopology =
    "gpu name=gfx1100 pci=0001:03:00.0; gpu name=gfx90a pci=0000:09:00.0; "
    "gpu name=gfx1103 integrated=1 pci=0000:05:01.0; gpu name=gfx90a pci=0000:05:00.1";

TEST(DeviceDiscovery, OrdersDevices) {
  const Case cases[] = {
      {"integrated first, then ISA version, then fewer compute units",
       {{"QVSIM_TOPOLOGY", mixedTopology}},
       {"codes 0 0 0 count 4", "device 0 node=3 gfx1103", "device 1 node=4 gfx90a",
        "device 2 node=1 gfx90a", "device 3 node=2 gfx1100"}},
      {"PCI_BUS_ID: by domain, bus, device, function",
       {{"QVSIM_TOPOLOGY", pciTopology}, {"CUDA_DEVICE_ORDER", "PCI_BUS_ID"}},
       {"device 0 node=4 gfx90a domain=0 location=501", "device 1 node=3 gfx1103 domain=0 location=508",
        "device 2 node=2", "device 3 node=1 gfx1100 domain=1 location=300"}},
      {"lower-case pci_bus_id keeps the default order; equal keys keep enumeration order",
       {{"QVSIM_TOPOLOGY", pciTopology}, {"CUDA_DEVICE_ORDER", "pci_bus_id"}},
       {"device 0 node=3", "device 1 node=2", "device 2 node=4", "device 3 node=1"}},
  };
  // In the lower-case case, the default order applies to pciTopology. That puts integrated node 3
  // first, then gfx90a nodes 2 and 4 in enumeration order, then node 1.
  for (const Case& c : cases) check(c);
}

// When initialization is refused, all three calls print the same code, and count keeps its
// starting -1. This shows that the failure is stored and returned again, not recomputed per call.
TEST(DeviceDiscovery, CountsAndRefusals) {
  const Case cases[] = {
      {"48 GPUs are accepted",
       {{"QVSIM_TOPOLOGY", "gpu name=gfx90a count=48"}},
       {"codes 0 0 0 count 48", "device 47 node=48"}},
      {"49 GPUs are refused, and every call returns the failure",
       {{"QVSIM_TOPOLOGY", "gpu name=gfx90a count=49"}},
       {"codes 3 3 3 count -1", "failure 3 [Too many GPUs found.]"}},
      {"a machine without GPU agents",
       {{"QVSIM_TOPOLOGY", "cpu"}},
       {"codes 100 100 100", "failure 100 [No GPUs found]"}},
      {"a GPU without a device library is listed",
       {{"QVSIM_TOPOLOGY", "gpu name=gfx904 marketing=\"Old Card\"; gpu name=gfx90c"}},
       {"codes 100 100 100",
        "failure 100 [No supported GPUs found. The following unsupported GPUs were found:\n\n"
        "Old Card: Unsupported architecture: gfx904\n"
        "Simulated gfx90c GPU: Unsupported architecture: gfx90c\n]"}},
      {"a GPU without a device library is skipped beside a usable one",
       {{"QVSIM_TOPOLOGY", "gpu name=gfx904; gpu name=gfx90a"}},
       {"codes 0 0 0 count 1", "device 0 node=2 gfx90a"}},
      {"an HSA platform without a CPU agent",
       {{"QVSIM_TOPOLOGY", "cpu agent=0; gpu name=gfx90a"}},
       {"codes 3 3 3 count -1", "failure 3 [Could not find any host agent]"}},
      {"an HSAKMT topology without a CPU node",
       {{"QVSIM_TOPOLOGY", "cpu cores=0; gpu name=gfx90a"}},
       {"codes 3 3 3 count -1", "failure 3 [Could not find HSAKMT CPU node.]"}},
  };
  for (const Case& c : cases) check(c);
}

// The expected texts stop at "HSAKMT Status: ", so the status that follows is not part of the
// match.
TEST(DeviceDiscovery, PlatformFailuresAndWarnings) {
  const Case cases[] = {
      {"XNACK that the GPUs cannot enable",
       {{"QVSIM_TOPOLOGY", "gpu name=gfx1100"}, {"VELDO_AMD_XNACK", "1"}},
       {"codes 3 3 3",
        "failure 3 [Could not enable XNACK as requested with the VELDO_AMD_XNACK environment "
        "variable. Possible reasons include:\n - The system contains a GPU that does not support "
        "XNACK.\n - The Linux kernel is too old.\n - The AMDGPU DKMS Linux kernel module is too "
        "old.\n - SVM or HMM are not supported.\n\nHSAKMT Status: "}},
      {"XNACK on GPUs that support it",
       {{"QVSIM_TOPOLOGY", "gpu name=gfx90a"}, {"VELDO_AMD_XNACK", "1"}},
       {"codes 0 0 0 count 1"}},
      {"HSA that does not start",
       {{"QVSIM_FAIL", "hsa_init:1:4096"}},
       {"codes 3 3 3", "failure 3 [Could not initialize HSA library]"}},
      // hsa_init takes the first snapshot; the runtime's own is the second.
      {"no HSAKMT system properties",
       {{"QVSIM_FAIL", "hsaKmtAcquireSystemProperties:2:1"}},
       {"codes 3 3 3", "failure 3 [Could not get HSAKMT system properties\nHSAKMT Status: "}},
  };
  for (const Case& c : cases) check(c);
}

// The warning appears in the child's output outside the report, yet initialization still succeeds
// with one device. The baseline run shows the warning comes only from the injected failure.
TEST(DeviceDiscovery, DebugTrapFailureOnlyWarns) {
  Outcome outcome = discover({{"QVSIM_FAIL", "hsaKmtDbgEnable:1:1"}});
  EXPECT_THAT(outcome.output,
              HasSubstr("Warning: Could not enable debug trap: GPU crashes might behave weirdly.\n"));
  EXPECT_THAT(outcome.report, HasSubstr("codes 0 0 0 count 1"));
  EXPECT_THAT(discover({}).output, Not(HasSubstr("Warning")));
}

// A link listed once becomes a peer relation on both of its ends. In the first case, node 2 lists
// 1x and 3. Node 1 lists only 2x, because its link to node 3 has no peer DMA.
TEST(DeviceDiscovery, IoLinksBecomePeers) {
  const Case cases[] = {
      {"XGMI and PCIe links; a link without peer DMA is no peer relation",
       {{"QVSIM_TOPOLOGY", "gpu name=gfx90a count=3; link 1 2 type=xgmi; link 2 3; link 1 3 nop2p"}},
       {"device 0 node=1", "peers=2x, library=bound", "device 1 node=2", "peers=1x,3, library=bound",
        "device 2 node=3", "peers=2, library=bound"}},
      {"a link to a node beyond the last device's is ignored",
       {{"QVSIM_TOPOLOGY", "gpu name=gfx90a; gpu name=gfx904; link 1 2 type=xgmi"}},
       {"codes 0 0 0 count 1", "device 0 node=1 gfx90a", "peers= library=bound"}},
      {"a link to a GPU without device library is ignored",
       {{"QVSIM_TOPOLOGY", "gpu name=gfx904; gpu name=gfx90a; gpu name=gfx90a; link 1 2; link 2 3"}},
       {"device 0 node=2", "peers=3, library=bound", "device 1 node=3", "peers=2, library=bound"}},
  };
  for (const Case& c : cases) check(c);
}

// The address 0002:41:03.5 gives domain 2 and location 0x41 << 8 | 3 << 3 | 5 = 0x411d. The
// revision and subsystem IDs print in hex without their 0x.
TEST(DeviceDiscovery, ReadsIdentification) {
  check({"node properties and sysfs PCI attributes",
         {{"QVSIM_TOPOLOGY", "gpu name=gfx90a cus=104 pci=0002:41:03.5 revision=0xc1 "
                             "subvendor=0x1234 subdevice=0xabcd marketing=\"Card X\""}},
         {"device 0 node=1 gfx90a domain=2 location=411d cus=104 revision=c1 subvendor=1234 "
          "subdevice=abcd product=Card X hostvisible=1"}});
}

TEST(DeviceDiscovery, ConstructionOutcomes) {
  const Case cases[] = {
      {"no host-accessible device memory is an answer, not an error",
       {{"QVSIM_TOPOLOGY", "gpu name=gfx90a largebar=0"}},
       {"codes 0 0 0 count 1", "hostvisible=0"}},
      {"a frame buffer of size 0 is no global memory",
       {{"QVSIM_TOPOLOGY", "gpu name=gfx90a mem=0"}},
       {"codes 3 3 3", "failure 3 [Could not find device global memory]"}},
      {"an agent whose only ISA is generic has no candidate",
       {{"QVSIM_TOPOLOGY", "gpu name=gfx90a isa=amdgcn-amd-amdhsa--gfx9-generic"}},
       {"codes 3 3 3", "failure 3 [Expected one candidate HSA ISA, not 0:\n]"}},
      {"a generic ISA beside the agent's own is not a candidate",
       {{"QVSIM_TOPOLOGY", "gpu name=gfx1100"}},
       {"codes 0 0 0 count 1", "gfx1100"}},
  };
  for (const Case& c : cases) check(c);
}

/// A library that loads but lacks the device library object
/// (devlib_without_object.cpp).
std::string libraryWithoutObject() {
  return buildPath("tests/context/devices/libquorvane_test_devlib_without_object.so");
}

/// A directory that the child's libquorvane is loaded from, so that the
/// device libraries beside it are the test's.
class LibraryDirectory {
public:
  // path is copied from the array that mkdtemp filled in, before that array goes out of scope. The
  // link to libquorvane.so makes the child load the runtime from this directory.
  LibraryDirectory() {
    char pattern[] = "/tmp/quorvane-devices-XXXXXX";
    path = mkdtemp(pattern);
    link(buildPath("lib/libquorvane.so"), "libquorvane.so");
  }
  // remove_all deletes the links themselves, not the build files they point to.
  ~LibraryDirectory() { std::filesystem::remove_all(path); }

  void link(const std::string& target, const std::string& name) {
    std::filesystem::create_symlink(target, path / name);
  }
  void write(const std::string& name, const std::string& text) {
    FILE* file = std::fopen((path / name).c_str(), "w");
    std::fputs(text.c_str(), file);
    std::fclose(file);
  }
  // The directory goes first in LD_LIBRARY_PATH, so its libraries are found before any inherited
  // ones.
  Environment environment(const char* topology) const {
    const char* inherited = std::getenv("LD_LIBRARY_PATH");
    std::string libraryPath = path.string() + ":" + (inherited ? inherited : "");
    return {{"LD_LIBRARY_PATH", libraryPath}, {"QVSIM_TOPOLOGY", topology}};
  }

  std::filesystem::path path;
};

// Each block has its own directory, which is deleted when the block ends, so no case sees
// another's files. A text file fails to load, and its full path appears in the message. A link
// into a missing subdirectory dangles, which is treated as having no device library: the device is
// unsupported and the code is 100.
TEST(DeviceDiscovery, DeviceLibraryBinding) {
  {
    LibraryDirectory directory;
    directory.link(buildPath("lib/libquorvane_gfx90a.so"), "libquorvane_gfx90a.so");
    check({"a library directory of the test's own", directory.environment("gpu name=gfx90a"),
           {"codes 0 0 0 count 1", "library=bound"}});
  }
  {
    LibraryDirectory directory;
    directory.link(libraryWithoutObject(), "libquorvane_gfx90a.so");
    check({"a library without the device library object", directory.environment("gpu name=gfx90a"),
           {"codes 3 3 3",
            "failure 3 [Could not load device library for gfx90a: Could not find symbol in "
            "shared object: __quorvane_device_library_object]"}});
  }
  {
    LibraryDirectory directory;
    directory.write("libquorvane_gfx90a.so", "not a library\n");
    check({"a library file that does not load", directory.environment("gpu name=gfx90a"),
           {"codes 3 3 3", "failure 3 [Could not load device library for gfx90a: Cannot load "
                           "shared object: " + (directory.path / "libquorvane_gfx90a.so").string()}});
  }
  {
    LibraryDirectory directory;
    directory.link((directory.path / "missing" / "libquorvane_gfx90a.so").string(), "libquorvane_gfx90a.so");
    check({"a dangling link counts as missing", directory.environment("gpu name=gfx90a"),
           {"codes 100 100 100", "Unsupported architecture: gfx90a\n"}});
  }
}

// Each call in the map gets a fresh child, and that call is the first one the child makes. "codes
// 3 3\n" requires both the call that ran the binding and its repeat to fail.
TEST(DeviceDiscovery, FailedBindingFailsTheCallThatRanIt) {
  // The devices exist when the binding fails: a call that resolves the
  // thread's context could otherwise build one on them.
  LibraryDirectory directory;
  directory.link(libraryWithoutObject(), "libquorvane_gfx90a.so");
  for (const auto& [name, call] : contextCalls()) {
    SCOPED_TRACE(name);
    Environment environment = directory.environment("gpu name=gfx90a");
    environment.emplace_back("QUORVANE_FIRST_CALL", name);
    auto result = quorvane::testing::runSelf("DiscoveryChild.FirstCallRunsInitialization", environment,
                                             {"CUDA_DEVICE_ORDER", "QVSIM_FAIL", "VELDO_AMD_XNACK"});
    quorvane::testing::expectChildPassed(result);
    EXPECT_EQ(quorvane::testing::discoveryReport(result.output), "codes 3 3\n");
  }
}

} // namespace
